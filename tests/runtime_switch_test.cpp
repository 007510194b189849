// The context switch on its own: a fresh context, values both ways, registers and
// floating-point control state kept on each side, and the trampoline.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/fiber_sanitizer.h"
#include "runtime/switch_context.h"

namespace {

using runtime::SwitchContext;

// A context on a stack of its own, with the switches announced to the sanitizer the
// way the runtime announces them.
struct Fiber {
  std::vector<unsigned char> stack = std::vector<unsigned char>(256 * 1024);
  SwitchContext self{};
  SwitchContext main{};
  void* main_fake = nullptr;
  void* self_fake = nullptr;
  const void* main_bottom = nullptr;
  std::size_t main_size = 0;
  void* top() { return stack.data() + stack.size(); }
};

Fiber* g_fiber;

void* run_fiber(void* value) {
  Fiber& f = *g_fiber;
  runtime::fiber_switch_start(&f.main_fake, f.stack.data(), f.stack.size());
  void* back = runtime::torva_switch(&f.main, &f.self, value);
  runtime::fiber_switch_finish(f.main_fake, nullptr, nullptr);
  return back;
}

void landed_on_fresh_stack() { runtime::fiber_switch_finish(nullptr, &g_fiber->main_bottom, &g_fiber->main_size); }

void* yield_to_main(void* value) {
  Fiber& f = *g_fiber;
  runtime::fiber_switch_start(&f.self_fake, f.main_bottom, f.main_size);
  void* back = runtime::torva_switch(&f.self, &f.main, value);
  runtime::fiber_switch_finish(f.self_fake, &f.main_bottom, &f.main_size);
  return back;
}

TEST(ContextSwitch, FreshContextStartsEntryWithTheValueOnAnAlignedStack) {
  Fiber fiber;
  g_fiber = &fiber;
  static void* received;
  static char formatted[32];
  static unsigned char* local_address;
  runtime::switch_prepare(&fiber.self, fiber.top(), [](void* value) {
    landed_on_fresh_stack();
    received = value;
    unsigned char local = 0;
    local_address = &local;
    // printf of a double uses aligned SSE stores on x86-64: a misaligned stack faults.
    std::snprintf(formatted, sizeof formatted, "%.2f", 2.5);
    yield_to_main(nullptr);
  }, [] { std::abort(); });
  int token = 7;
  run_fiber(&token);
  EXPECT_EQ(received, &token);
  EXPECT_STREQ(formatted, "2.50");
  EXPECT_GE(local_address, fiber.stack.data());
  EXPECT_LT(local_address, fiber.stack.data() + fiber.stack.size());
}

TEST(ContextSwitch, PingPongTransfersValuesBothWaysAndKeepsLocals) {
  Fiber fiber;
  g_fiber = &fiber;
  runtime::switch_prepare(&fiber.self, fiber.top(), [](void* value) {
    landed_on_fresh_stack();
    // Many live values across each switch: they sit in callee-saved registers or in
    // this frame, and both must survive.
    long a = reinterpret_cast<long>(value), b = a * 3, c = a + 11, d = a ^ 0x5a5a;
    double x = double(a) / 4.0, y = x * 1.5, z = y - 0.25;
    for (;;) {
      long next = reinterpret_cast<long>(yield_to_main(reinterpret_cast<void*>(a + b + c + d)));
      EXPECT_DOUBLE_EQ(x + y + z, double(a) - 0.25);
      a = next, b = a * 3, c = a + 11, d = a ^ 0x5a5a;
      x = double(a) / 4.0, y = x * 1.5, z = y - 0.25;
    }
  }, [] { std::abort(); });
  for (long sent = 1; sent <= 1000; ++sent) {
    // More values live across the switch than there are callee-saved registers, so
    // every one of them is in use on this side too.
    long live[8];
    for (int i = 0; i < 8; ++i) live[i] = sent * (i + 2) + i;
    long r0 = live[0], r1 = live[1], r2 = live[2], r3 = live[3], r4 = live[4], r5 = live[5],
         r6 = live[6], r7 = live[7];
    long got = reinterpret_cast<long>(run_fiber(reinterpret_cast<void*>(sent)));
    ASSERT_EQ(got, sent + sent * 3 + (sent + 11) + (sent ^ 0x5a5a)) << "round " << sent;
    const long after[8] = {r0, r1, r2, r3, r4, r5, r6, r7};
    for (int i = 0; i < 8; ++i) ASSERT_EQ(after[i], sent * (i + 2) + i) << "value " << i << " round " << sent;
  }
}

struct FloatingControl {
  int rounding;
#if defined(__x86_64__)
  uint32_t mxcsr;
  uint16_t x87;
#endif
  bool operator==(const FloatingControl&) const = default;
};

FloatingControl read_floating_control() {
  FloatingControl state{};
  state.rounding = std::fegetround();
#if defined(__x86_64__)
  __asm__ volatile("stmxcsr %0" : "=m"(state.mxcsr));
  __asm__ volatile("fnstcw %0" : "=m"(state.x87));
  state.mxcsr &= ~0x3fu;   // exception flags are status, not control
#endif
  return state;
}

TEST(ContextSwitch, FloatingPointControlStaysWithEachSide) {
  Fiber fiber;
  g_fiber = &fiber;
  std::fesetround(FE_TONEAREST);
  static FloatingControl inside_before, inside_after;
  runtime::switch_prepare(&fiber.self, fiber.top(), [](void*) {
    landed_on_fresh_stack();
    std::fesetround(FE_TOWARDZERO);
    inside_before = read_floating_control();
    yield_to_main(nullptr);
    inside_after = read_floating_control();
    yield_to_main(nullptr);
  }, [] { std::abort(); });
  const FloatingControl outside = read_floating_control();
  run_fiber(nullptr);
  EXPECT_EQ(read_floating_control(), outside) << "the host's rounding mode leaked into the switch";
  std::fesetround(FE_UPWARD);
  const FloatingControl outside_changed = read_floating_control();
  run_fiber(nullptr);
  EXPECT_EQ(inside_before.rounding, FE_TOWARDZERO);
  EXPECT_EQ(inside_after, inside_before) << "the dialogue lost its rounding mode";
  EXPECT_EQ(read_floating_control(), outside_changed);
  std::fesetround(FE_TONEAREST);
}

TEST(ContextSwitch, EntryThatReturnsRunsTheOnReturnRoutine) {
  Fiber fiber;
  g_fiber = &fiber;
  static int entry_ran = 0;
  runtime::switch_prepare(
      &fiber.self, fiber.top(),
      [](void*) {
        landed_on_fresh_stack();
        ++entry_ran;
      },
      [] {
        runtime::fiber_switch_start(nullptr, g_fiber->main_bottom, g_fiber->main_size);
        runtime::torva_resume(&g_fiber->main, reinterpret_cast<void*>(42));
      });
  void* value = run_fiber(nullptr);
  EXPECT_EQ(entry_ran, 1);
  EXPECT_EQ(value, reinterpret_cast<void*>(42));
}

}  // namespace
