// The execution-context switch under the dialogue runtime.
//
// A SwitchContext holds what resuming a stopped piece of code needs: its stack
// pointer and the address to continue at (on x86-64 the return address the call left
// on that stack), the callee-saved registers of the platform's
// calling convention and the floating-point control state. torva_switch saves the
// caller into one context and resumes another; torva_resume only resumes. Neither
// makes a system call, allocates, or copies a stack; both leave through an indirect
// jump. The byte layout below is the frame map at the top of the matching assembly
// file (runtime/switch_<arch>_<abi>.S); the static_asserts keep the two in step.
//
// Guarantees:
//  - torva_switch(from, to, value) returns, in the code that saved `from`, the value
//    handed to the torva_switch or torva_resume that later resumed `from`.
//  - A context made by switch_prepare starts `entry(value)` at the top of the given
//    stack, 16-byte aligned, with the caller's floating-point control state. Its first
//    frame is a trampoline: should `entry` return, the trampoline calls `on_return`,
//    which must not return.
#pragma once

#include <cstddef>
#include <cstdint>

namespace runtime {

#if defined(__x86_64__)
// 0x00 rsp (at the resume address) | 0x08 rbx | 0x10 rbp | 0x18 r12 | 0x20 r13 | 0x28 r14
// 0x30 r15 | 0x38 mxcsr (32 bits) | 0x3c x87 control word (16 bits) | 0x3e padding | size 0x40
struct alignas(64) SwitchContext {
  uint64_t rsp;
  uint64_t rbx;
  uint64_t rbp;
  uint64_t r12;   // fresh context: the entry routine
  uint64_t r13;   // fresh context: the routine the trampoline calls when entry returns
  uint64_t r14;
  uint64_t r15;
  uint32_t mxcsr;
  uint16_t x87_control;
  uint16_t padding;
};
static_assert(offsetof(SwitchContext, rsp) == 0x00);
static_assert(offsetof(SwitchContext, rbx) == 0x08);
static_assert(offsetof(SwitchContext, rbp) == 0x10);
static_assert(offsetof(SwitchContext, r12) == 0x18);
static_assert(offsetof(SwitchContext, r13) == 0x20);
static_assert(offsetof(SwitchContext, r14) == 0x28);
static_assert(offsetof(SwitchContext, r15) == 0x30);
static_assert(offsetof(SwitchContext, mxcsr) == 0x38);
static_assert(offsetof(SwitchContext, x87_control) == 0x3c);
static_assert(sizeof(SwitchContext) == 0x40);
#elif defined(__aarch64__)
// 0x00 sp | 0x08 pc | 0x10 x19 | 0x18 x20 | 0x20 x21 | 0x28 x22 | 0x30 x23 | 0x38 x24
// 0x40 x25 | 0x48 x26 | 0x50 x27 | 0x58 x28 | 0x60 x29 (fp) | 0x68 fpcr
// 0x70 d8 | 0x78 d9 | 0x80 d10 | 0x88 d11 | 0x90 d12 | 0x98 d13 | 0xa0 d14 | 0xa8 d15 | size 0xb0
struct alignas(16) SwitchContext {
  uint64_t sp;
  uint64_t pc;
  uint64_t x19;   // fresh context: the entry routine
  uint64_t x20;   // fresh context: the routine the trampoline calls when entry returns
  uint64_t x21_x28[8];
  uint64_t x29;
  uint64_t fpcr;
  uint64_t d8_d15[8];
};
static_assert(offsetof(SwitchContext, sp) == 0x00);
static_assert(offsetof(SwitchContext, pc) == 0x08);
static_assert(offsetof(SwitchContext, x19) == 0x10);
static_assert(offsetof(SwitchContext, x20) == 0x18);
static_assert(offsetof(SwitchContext, x21_x28) == 0x20);
static_assert(offsetof(SwitchContext, x29) == 0x60);
static_assert(offsetof(SwitchContext, fpcr) == 0x68);
static_assert(offsetof(SwitchContext, d8_d15) == 0x70);
static_assert(sizeof(SwitchContext) == 0xb0);
#else
#error "no context switch for this architecture"
#endif

// Hidden: each module that embeds the runtime calls its own copy directly, not
// through the dynamic linker.
extern "C" {
#pragma GCC visibility push(hidden)
// Save the caller in *from, resume *to handing it `value`; returns the value given by
// whoever resumes *from later.
void* torva_switch(SwitchContext* from, const SwitchContext* to, void* value);
// Resume *to handing it `value`; the caller is not saved.
[[noreturn]] void torva_resume(const SwitchContext* to, void* value);
// The first frame of a fresh stack (never called directly).
void torva_switch_trampoline();
#pragma GCC visibility pop
}

using SwitchEntry = void (*)(void* value);
using SwitchOnReturn = void (*)();

// Make *context start entry(value) on the stack whose highest address is stack_top.
inline void switch_prepare(SwitchContext* context, void* stack_top, SwitchEntry entry,
                           SwitchOnReturn on_return) {
  *context = SwitchContext{};
  const uint64_t top = reinterpret_cast<uint64_t>(stack_top) & ~uint64_t{15};
#if defined(__x86_64__)
  // The resume address sits just below the top, as a call would have left it.
  auto* resume_address = reinterpret_cast<uint64_t*>(top) - 1;
  *resume_address = reinterpret_cast<uint64_t>(&torva_switch_trampoline);
  context->rsp = reinterpret_cast<uint64_t>(resume_address);
  context->r12 = reinterpret_cast<uint64_t>(entry);
  context->r13 = reinterpret_cast<uint64_t>(on_return);
  __asm__ volatile("stmxcsr %0" : "=m"(context->mxcsr));
  __asm__ volatile("fnstcw %0" : "=m"(context->x87_control));
#else
  context->sp = top;
  context->pc = reinterpret_cast<uint64_t>(&torva_switch_trampoline);
  context->x19 = reinterpret_cast<uint64_t>(entry);
  context->x20 = reinterpret_cast<uint64_t>(on_return);
  uint64_t fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  context->fpcr = fpcr;
#endif
}

}  // namespace runtime
