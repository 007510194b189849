// The dialogue runtime end to end, on a null host (the recording host with recording
// off): a line delivered to a waiting dialogue through dialogue_input_routine, which
// prints a reply and waits again, the reply sent to nowhere; and setting up 10,000
// channels with a dialogue waiting on each, for the time and the resident memory per
// channel (stack pages touched, scratch areas, the host's per-channel records).
// Anchors from the same run: the line beside a bare round trip of the context switch (two
// contexts kept hot), the set-up beside as many bare stack mappings with guard pages
// (bare_mappings_ms).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/anchor_reporter.h"
#include "host/host_api.h"
#include "runtime/dialogue.h"
#include "runtime/switch_context.h"
#include "tests/support/runtime_test_host.h"

namespace {

constexpr int16_t kChannels = 10000;
constexpr uint16_t kScratchSize = 8192 + 157;   // one form record of the default text size

struct World {
  double bare_mappings_ms;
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

// What the host's record and output services do on a dialogue's stack: SQLite
// statements prepared, bound, stepped and finalised, and formatted output.
void record_and_format_work() {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE forms(name TEXT PRIMARY KEY COLLATE NOCASE, body BLOB)", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO forms VALUES(?1, ?2)", -1, &insert, nullptr);
  static char body[8192];
  for (int i = 0; i < 50; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "FORM%d", i);
    sqlite3_bind_text(insert, 1, name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, body, sizeof body, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, length(body) FROM forms WHERE name >= ?1 ORDER BY name", -1, &select,
                     nullptr);
  sqlite3_bind_text(select, 1, "form2", -1, SQLITE_STATIC);
  while (sqlite3_step(select) == SQLITE_ROW) {
    char line[128];
    std::snprintf(line, sizeof line, "%-12s %6d %8.2f\r", sqlite3_column_text(select, 0),
                  sqlite3_column_int(select, 1), sqlite3_column_int(select, 1) / 1024.0);
    test_host::print(line);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
}

void prompt_and_wait() {
  for (;;) {
    test_host::print("ok\r");
    dialogue_wait_line();
    if (std::strcmp(host_input(), "records") == 0) record_and_format_work();
  }
}

// What the runtime's set-up costs at least: a 64 KiB stack with a guard page under it per
// channel, mapped, guarded and unmapped again.
double bare_mappings_ms() {
  using Clock = std::chrono::steady_clock;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t bytes = page + 64 * 1024;
  std::vector<void*> blocks(kChannels);
  const auto t0 = Clock::now();
  for (void*& block : blocks) {
    block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (block == MAP_FAILED || mprotect(block, page, PROT_NONE) != 0) std::abort();
  }
  const auto t1 = Clock::now();
  for (void* block : blocks) munmap(block, bytes);
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

World build_world() {
  using Clock = std::chrono::steady_clock;
  const double bare_ms = bare_mappings_ms();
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
  return World{bare_ms, std::chrono::duration<double, std::milli>(t1 - t0).count(),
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
  state.counters["bare_mappings_ms"] = world().bare_mappings_ms;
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

// The anchor of a line: the bare switch there and back that carries it.
runtime::SwitchContext g_main;
runtime::SwitchContext g_other;

void bounce(void*) {
  for (;;) runtime::torva_switch(&g_other, &g_main, nullptr);
}

void BM_SwitchRoundTrip(benchmark::State& state) {
  static const bool started = [] {
    static std::vector<char> stack(64 * 1024);
    runtime::switch_prepare(&g_other, stack.data() + stack.size(), bounce, [] { std::abort(); });
    runtime::torva_switch(&g_main, &g_other, nullptr);
    return true;
  }();
  benchmark::DoNotOptimize(started);
  for (auto _ : state) runtime::torva_switch(&g_main, &g_other, nullptr);
}
BENCHMARK(BM_SwitchRoundTrip);

}  // namespace

// Stack reached by a dialogue doing the host-like work above, for sizing the stacks.
void BM_StackHighWaterOfRecordAndFormatWork(benchmark::State& state) {
  world();
  const int16_t channel = kChannels - 1;
  for (auto _ : state) benchmark::DoNotOptimize(test_host::type_line(channel, "records"));
  state.counters["stack_high_water_KiB"] = double(dialogue_stack_high_water(channel)) / 1024.0;
}
BENCHMARK(BM_StackHighWaterOfRecordAndFormatWork)->Iterations(1);

int main(int argc, char** argv) {
  return bench::run_with_anchors(argc, argv, {{"BM_LineToAWaitingDialogueAndBack", "BM_SwitchRoundTrip"}});
}
