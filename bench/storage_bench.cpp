// Storage throughput: messages delivered to the mail base, one commit each (the counter
// adds one per block of numbers), durable and not, and get-equal lookups in a record file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "host/storage.h"

namespace {

// A data directory opened for one benchmark, removed afterwards.
class BenchDir {
 public:
  explicit BenchDir(bool durable) {
    // A string of its own, since mkdtemp replaces the X's in place.
    std::string pattern = (std::filesystem::temp_directory_path() / "torva-bench-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    host::Settings settings;
    settings.data_dir = dir_;
    settings.durable = durable;
    std::string error;
    ok_ = host::open_storage(settings, &error);
  }
  ~BenchDir() {
    // Storage is closed first, so that no file of it is still open when the directory is removed.
    host::close_storage();
    std::filesystem::remove_all(dir_);
  }
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  bool ok_ = false;
};

void MailDelivery(benchmark::State& state) {
  BenchDir dir(state.range(0) != 0);
  // The recipient needs an account before the mail base will take messages for it.
  AccountRecord account{};
  std::strcpy(account.user_id, "RECIPIENT");
  if (!dir.ok() || !host::write_account(account)) {
    state.SkipWithError("storage did not open");
    return;
  }
  std::string text(1500, 'x');
  // Laid out as deliver_form_mail does it: the header, the text, then two zero bytes that end the
  // text. The block is never resized, so header stays valid.
  std::vector<char> block(sizeof(MailHeader) + text.size() + 2, 0);
  auto* header = reinterpret_cast<MailHeader*>(block.data());
  std::strcpy(header->recipient, "RECIPIENT");
  std::strcpy(header->recipient2, "RECIPIENT");
  std::strcpy(header->sender, "SENDER");
  std::strcpy(header->topic, "A form");
  std::memcpy(block.data() + sizeof(MailHeader), text.data(), text.size());
  for (auto _ : state) {
    // Every message takes a fresh number, and drawing it is part of the measured time.
    header->number = host_mail_counter();
    if (!host_write_mail(block.data(), header->recipient2)) {
      state.SkipWithError("delivery failed");
      break;
    }
  }
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
// Wall-clock time, because a durable commit may spend much of its time waiting for the disk, which
// CPU time would not show.
BENCHMARK(MailDelivery)->ArgName("durable")->Arg(1)->Arg(0)->UseRealTime();

void GetEqual(benchmark::State& state) {
  BenchDir dir(true);
  RecordFile* file = dir.ok() ? host_open_file("BENCH.DAT", 300) : nullptr;
  if (!file) {
    state.SkipWithError("record file did not open");
    return;
  }
  // The insert and acquire calls below name no file; they work on the selected one.
  host_select_file(file);
  const int count = static_cast<int>(state.range(0));
  std::vector<std::string> keys;
  std::string record(200, 'r');
  for (int i = 0; i < count; ++i) {
    // Multiplying by 7919 scatters the insertion order without repeating a key: i = 13 gives
    // 102947, hence FORM2947. 7919 shares no factor with 100000, so keys stay distinct for counts
    // up to 100000.
    keys.push_back("FORM" + std::to_string(i * 7919 % 100000));
    std::memcpy(record.data(), keys.back().c_str(), keys.back().size() + 1);
    host_insert_record(record.data(), static_cast<uint16_t>(record.size()));
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(host_acquire(nullptr, keys[i].c_str(), 0, kGetEqual));
    // Goes round the keys in insertion order, so every lookup is for a record that was inserted.
    i = (i + 1) % keys.size();
  }
  state.counters["lookups/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
  host_restore_file();
  host_close_file(file);
}
BENCHMARK(GetEqual)->ArgName("records")->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
