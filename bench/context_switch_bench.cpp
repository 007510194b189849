// The context switch against Boost.Context's fcontext and glibc's swapcontext: a round
// trip between two contexts kept hot, and round robin over 10,000 contexts each on a
// stack of its own. Every figure is per round trip (two switches); the "switch"
// counter is the time of one save and resume. Ours is printed beside fcontext (the anchor
// it is held against, when Boost.Context is installed) and swapcontext.
//
// `context_switch_bench --count-round-trips N` runs N round trips of our switch and
// nothing else, for counting instructions with callgrind.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(TORVA_BENCH_FCONTEXT)
#include <boost/context/detail/fcontext.hpp>
#endif

#include "bench/anchor_reporter.h"
#include "runtime/switch_context.h"

namespace {

constexpr std::size_t kStackSize = 64 * 1024;
constexpr int kManyContexts = 10000;

void* new_stack() {
  void* block = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) {
    std::perror("mmap");
    std::exit(1);
  }
  return block;
}
void* top_of(void* stack) { return static_cast<char*>(stack) + kStackSize; }

void count_round_trips(benchmark::State& state) {
  state.counters["switch"] = benchmark::Counter(double(state.iterations()) * 2,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- Ours

runtime::SwitchContext g_main;

struct OurContext {
  runtime::SwitchContext self;
};

void our_loop(void* value) {
  auto* self = static_cast<OurContext*>(value);
  for (;;) runtime::torva_switch(&self->self, &g_main, nullptr);
}

// Prepare *context on a fresh stack and run it up to its first switch.
void start_ours(OurContext* context) {
  runtime::switch_prepare(&context->self, top_of(new_stack()), our_loop, [] { std::abort(); });
  runtime::torva_switch(&g_main, &context->self, context);
}

OurContext* make_ours() {
  auto* context = new OurContext{};
  start_ours(context);
  return context;
}

void BM_Ours_Hot(benchmark::State& state) {
  static OurContext* context = make_ours();
  for (auto _ : state) runtime::torva_switch(&g_main, &context->self, nullptr);
  count_round_trips(state);
}
BENCHMARK(BM_Ours_Hot);

void BM_Ours_RoundRobin10000(benchmark::State& state) {
  // One array of contexts, as the runtime keeps them.
  static std::vector<OurContext> contexts = [] {
    std::vector<OurContext> made(kManyContexts);
    for (OurContext& context : made) start_ours(&context);
    return made;
  }();
  std::size_t next = 0;
  for (auto _ : state) {
    runtime::torva_switch(&g_main, &contexts[next].self, nullptr);
    if (++next == contexts.size()) next = 0;
  }
  count_round_trips(state);
}
BENCHMARK(BM_Ours_RoundRobin10000);

// ---- Boost.Context fcontext

#if defined(TORVA_BENCH_FCONTEXT)
namespace bcd = boost::context::detail;

void fcontext_loop(bcd::transfer_t from) {
  for (;;) from = bcd::jump_fcontext(from.fctx, nullptr);
}

bcd::fcontext_t make_fcontext_started() {
  bcd::fcontext_t context = bcd::make_fcontext(top_of(new_stack()), kStackSize, fcontext_loop);
  return bcd::jump_fcontext(context, nullptr).fctx;
}

void BM_Fcontext_Hot(benchmark::State& state) {
  bcd::fcontext_t context = make_fcontext_started();
  for (auto _ : state) context = bcd::jump_fcontext(context, nullptr).fctx;
  count_round_trips(state);
}
BENCHMARK(BM_Fcontext_Hot);

void BM_Fcontext_RoundRobin10000(benchmark::State& state) {
  static std::vector<bcd::fcontext_t> contexts = [] {
    std::vector<bcd::fcontext_t> made;
    for (int i = 0; i < kManyContexts; ++i) made.push_back(make_fcontext_started());
    return made;
  }();
  std::size_t next = 0;
  for (auto _ : state) {
    contexts[next] = bcd::jump_fcontext(contexts[next], nullptr).fctx;
    if (++next == contexts.size()) next = 0;
  }
  count_round_trips(state);
}
BENCHMARK(BM_Fcontext_RoundRobin10000);
#endif

// ---- glibc swapcontext (saves and restores the signal mask: a system call each way)

ucontext_t g_ucontext_main;

struct UContext {
  ucontext_t self;
};

void ucontext_loop(unsigned high, unsigned low) {
  auto* self = reinterpret_cast<UContext*>((uintptr_t(high) << 32) | uintptr_t(low));
  for (;;) swapcontext(&self->self, &g_ucontext_main);
}

UContext* make_ucontext() {
  auto* context = new UContext{};
  getcontext(&context->self);
  context->self.uc_stack.ss_sp = new_stack();
  context->self.uc_stack.ss_size = kStackSize;
  context->self.uc_link = nullptr;
  const uintptr_t address = reinterpret_cast<uintptr_t>(context);
  makecontext(&context->self, reinterpret_cast<void (*)()>(ucontext_loop), 2, unsigned(address >> 32),
              unsigned(address & 0xffffffffu));
  swapcontext(&g_ucontext_main, &context->self);
  return context;
}

void BM_Swapcontext_Hot(benchmark::State& state) {
  static UContext* context = make_ucontext();
  for (auto _ : state) swapcontext(&g_ucontext_main, &context->self);
  count_round_trips(state);
}
BENCHMARK(BM_Swapcontext_Hot);

void BM_Swapcontext_RoundRobin10000(benchmark::State& state) {
  static std::vector<UContext*> contexts = [] {
    std::vector<UContext*> made;
    for (int i = 0; i < kManyContexts; ++i) made.push_back(make_ucontext());
    return made;
  }();
  std::size_t next = 0;
  for (auto _ : state) {
    swapcontext(&g_ucontext_main, &contexts[next]->self);
    if (++next == contexts.size()) next = 0;
  }
  count_round_trips(state);
}
BENCHMARK(BM_Swapcontext_RoundRobin10000);

// ---- Instruction counting

__attribute__((noinline)) void run_round_trips(OurContext* context, long count) {
  for (long i = 0; i < count; ++i) runtime::torva_switch(&g_main, &context->self, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--count-round-trips") == 0) {
    OurContext* context = make_ours();
    run_round_trips(context, std::atol(argv[2]));
    return 0;
  }
  return bench::run_with_anchors(argc, argv,
                                 {{"BM_Ours_Hot", "BM_Fcontext_Hot", "at most 1.0"},
                                  {"BM_Ours_RoundRobin10000", "BM_Fcontext_RoundRobin10000", "at most 1.0"},
                                  {"BM_Ours_Hot", "BM_Swapcontext_Hot"},
                                  {"BM_Ours_RoundRobin10000", "BM_Swapcontext_RoundRobin10000"}});
}
