// The dialogue runtime end to end, on a null host (the recording host with recording
// off): a line delivered to a waiting dialogue through dialogue_input_routine, which
// prints a reply and waits again, the reply sent to nowhere; and setting up 10,000
// channels with a dialogue waiting on each, for the time and the resident memory per
// channel (stack pages touched, scratch areas, the host's per-channel records).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "host/host_api.h"
#include "runtime/dialogue.h"
#include "tests/support/runtime_test_host.h"

namespace {

constexpr int16_t kChannels = 10000;
constexpr uint16_t kScratchSize = 8192 + 157;   // one form record of the default text size

struct World {
  double setup_ms;
  double start_ms;
  double resident_per_channel_kib;
  double stack_high_water_kib;
};

long resident_bytes() {
  long pages_total = 0, pages_resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
  std::fclose(statm);
  return pages_resident * 4096;
}

void context_restore() {}

void prompt_and_wait() {
  for (;;) {
    test_host::print("ok\r");
    dialogue_wait_line();
  }
}

World build_world() {
  using Clock = std::chrono::steady_clock;
  test_host::set_recording(false);
  const long before = resident_bytes();
  test_host::reset(kChannels, kScratchSize);
  const auto t0 = Clock::now();
  dialogue_setup(context_restore, prompt_and_wait, nullptr, nullptr);
  const auto t1 = Clock::now();
  for (int16_t channel = 0; channel < kChannels; ++channel) test_host::type_line(channel, "enter");
  const auto t2 = Clock::now();
  const long after = resident_bytes();
  double high_water = 0;
  for (int16_t channel = 0; channel < kChannels; ++channel) high_water += double(dialogue_stack_high_water(channel));
  return World{std::chrono::duration<double, std::milli>(t1 - t0).count(),
               std::chrono::duration<double, std::milli>(t2 - t1).count(),
               double(after - before) / kChannels / 1024.0, high_water / kChannels / 1024.0};
}

World& world() {
  static World built = build_world();
  return built;
}

void BM_SetUp10000ChannelsWithADialogueWaitingOnEach(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(world());
  state.counters["setup_ms"] = world().setup_ms;
  state.counters["start_all_ms"] = world().start_ms;
  state.counters["resident_KiB_per_channel"] = world().resident_per_channel_kib;
  state.counters["stack_high_water_KiB"] = world().stack_high_water_kib;
}
BENCHMARK(BM_SetUp10000ChannelsWithADialogueWaitingOnEach)->Iterations(1);

void BM_LineToAWaitingDialogueAndBack(benchmark::State& state) {
  world();
  for (auto _ : state) benchmark::DoNotOptimize(test_host::type_line(0, "hello world"));
}
BENCHMARK(BM_LineToAWaitingDialogueAndBack);

}  // namespace

BENCHMARK_MAIN();
