// Storage throughput: messages delivered to the mail base, one commit each (the counter
// adds one per block of numbers), durable and not, and get-equal lookups in a record file.
// Their anchors, in the same run: SQLite alone on the same disk with the same journal
// (WAL, synchronous FULL or OFF), one insert of the same text per commit, and one lookup
// by a NOCASE text key in a table of the same records.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/anchor_reporter.h"
#include "host/host_api.h"
#include "host/storage.h"

namespace {

// A data directory opened for one benchmark, removed afterwards.
class BenchDir {
 public:
  explicit BenchDir(bool durable) {
    std::string pattern = (std::filesystem::temp_directory_path() / "torva-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's in the buffer it is given, so pattern has to
    // be a writable string; dir_ keeps a copy, since pattern ends with the constructor.
    dir_ = mkdtemp(pattern.data());
    host::Settings settings;
    settings.data_dir = dir_;
    settings.durable = durable;
    std::string error;
    ok_ = host::open_storage(settings, &error);
  }
  // The storage is closed before its directory is deleted, so the host has let go of its files by
  // then.
  ~BenchDir() {
    host::close_storage();
    std::filesystem::remove_all(dir_);
  }
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  bool ok_ = false;
};

void MailDelivery(benchmark::State& state) {
  // The argument is 1 for durable commits and 0 for the others.
  BenchDir dir(state.range(0) != 0);
  AccountRecord account{};
  std::strcpy(account.user_id, "RECIPIENT");
  // The account is written only if the storage opened, because || stops at the first failure. It
  // carries the same user-ID the messages below are addressed to.
  if (!dir.ok() || !host::write_account(account)) {
    state.SkipWithError("storage did not open");
    return;
  }
  std::string text(1500, 'x');
  // The block is zeroed and two bytes longer than header and text. The 1500 characters are copied
  // without a terminator, so those zero bytes end the text; this is the layout MailBlock builds
  // for a real delivery.
  std::vector<char> block(sizeof(MailHeader) + text.size() + 2, 0);
  auto* header = reinterpret_cast<MailHeader*>(block.data());
  std::strcpy(header->recipient, "RECIPIENT");
  std::strcpy(header->recipient2, "RECIPIENT");
  std::strcpy(header->sender, "SENDER");
  std::strcpy(header->topic, "A form");
  std::memcpy(block.data() + sizeof(MailHeader), text.data(), text.size());
  for (auto _ : state) {
    // One block serves every message, and only its number changes. Taking the number inside the
    // loop makes the counter's cost part of the measured time.
    header->number = host_mail_counter();
    if (!host_write_mail(block.data(), header->recipient2)) {
      state.SkipWithError("delivery failed");
      break;
    }
  }
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
// A commit may wait for the disk, which CPU time would not show; with UseRealTime the messages/s
// rate is also worked out over elapsed time.
BENCHMARK(MailDelivery)->ArgName("durable")->Arg(1)->Arg(0)->UseRealTime();

void GetEqual(benchmark::State& state) {
  BenchDir dir(true);
  RecordFile* file = dir.ok() ? host_open_file("BENCH.DAT", 300) : nullptr;
  if (!file) {
    state.SkipWithError("record file did not open");
    return;
  }
  // The inserts and lookups below name no file: they work on the one selected here, until
  // host_restore_file.
  host_select_file(file);
  const int count = static_cast<int>(state.range(0));
  std::vector<std::string> keys;
  std::string record(200, 'r');
  for (int i = 0; i < count; ++i) {
    // 7919 shares no factor with 100000, so the keys stay distinct for any count up to 100000, and
    // they do not arrive in sorted order: i = 1 gives FORM7919, i = 13 gives 102947 % 100000, so
    // FORM2947.
    keys.push_back("FORM" + std::to_string(i * 7919 % 100000));
    // The key goes to the start of the record with its terminator; the rest stays filler.
    std::memcpy(record.data(), keys.back().c_str(), keys.back().size() + 1);
    host_insert_record(record.data(), static_cast<uint16_t>(record.size()));
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(host_acquire(nullptr, keys[i].c_str(), 0, kGetEqual));
    // Lookups go round the inserted keys in insertion order, starting again at 0 after the last.
    i = (i + 1) % keys.size();
  }
  state.counters["lookups/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
  host_restore_file();
  host_close_file(file);
}
BENCHMARK(GetEqual)->ArgName("records")->Arg(1000)->Arg(10000);

// ---- Anchors: SQLite alone

// A database in a directory of its own, with the journal the host's databases use.
class BareDatabase {
 public:
  BareDatabase(bool durable, const char* schema) {
    std::string pattern = (std::filesystem::temp_directory_path() / "torva-bench-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    // The chain stops at the first failure, so the table is created only once the journal and
    // synchronous settings have been accepted.
    ok_ = sqlite3_open((dir_ + "/BARE.DB").c_str(), &db_) == SQLITE_OK &&
          sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
          sqlite3_exec(db_, durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF", nullptr, nullptr,
                       nullptr) == SQLITE_OK &&
          sqlite3_exec(db_, schema, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~BareDatabase() {
    sqlite3_close(db_);
    std::filesystem::remove_all(dir_);
  }
  bool ok() const { return ok_; }
  // A failure clears ok_ for good, so a caller can prepare several statements and test ok() once.
  // The caller finalizes what it gets.
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) ok_ = false;
    return statement;
  }

 private:
  std::string dir_;
  sqlite3* db_ = nullptr;
  bool ok_ = false;
};

void BareInsert(benchmark::State& state) {
  BareDatabase db(state.range(0) != 0, "CREATE TABLE mail(number INTEGER PRIMARY KEY, recipient TEXT, body BLOB)");
  sqlite3_stmt* insert = db.prepare("INSERT INTO mail(recipient, body) VALUES('RECIPIENT', ?1)");
  if (!db.ok()) {
    state.SkipWithError("the bare database did not open");
    return;
  }
  // The body is as long as header and text together, so both sides of the comparison write about
  // the same number of bytes.
  const std::string text(1500 + sizeof(MailHeader), 'x');
  for (auto _ : state) {
    // SQLITE_STATIC makes SQLite read text in place instead of copying it; text outlives the
    // statement. With no BEGIN, each step is a transaction of its own.
    sqlite3_bind_blob(insert, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) {
      state.SkipWithError("insert failed");
      break;
    }
    // A statement that has been stepped must be reset before it can take a new binding.
    sqlite3_reset(insert);
  }
  // sqlite3_close refuses a connection that still has statements, so this comes before db is
  // destroyed.
  sqlite3_finalize(insert);
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BareInsert)->ArgName("durable")->Arg(1)->Arg(0)->UseRealTime();

void BareLookup(benchmark::State& state) {
  BareDatabase db(true, "CREATE TABLE records(name TEXT PRIMARY KEY COLLATE NOCASE, body BLOB)");
  sqlite3_stmt* insert = db.prepare("INSERT INTO records VALUES(?1, ?2)");
  sqlite3_stmt* lookup = db.prepare("SELECT body FROM records WHERE name = ?1");
  if (!db.ok()) {
    state.SkipWithError("the bare database did not open");
    return;
  }
  const int count = static_cast<int>(state.range(0));
  std::vector<std::string> keys;
  const std::string record(200, 'r');
  for (int i = 0; i < count; ++i) {
    // The same formula as in GetEqual, so both benchmarks look up the same keys.
    keys.push_back("FORM" + std::to_string(i * 7919 % 100000));
    // The bound pointer is needed only until the step and reset below; a later push_back may move
    // the string, but the next turn binds afresh.
    sqlite3_bind_text(insert, 1, keys.back().c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_blob(insert, 2, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  std::size_t i = 0;
  for (auto _ : state) {
    sqlite3_bind_text(lookup, 1, keys[i].c_str(), -1, SQLITE_STATIC);
    // One step finds the row; the body is never fetched with a column call.
    benchmark::DoNotOptimize(sqlite3_step(lookup));
    sqlite3_reset(lookup);
    i = (i + 1) % keys.size();
  }
  sqlite3_finalize(lookup);
  state.counters["lookups/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BareLookup)->ArgName("records")->Arg(1000)->Arg(10000);

}  // namespace

int main(int argc, char** argv) {
  // Each pair names a benchmark and then its anchor, spelled from the function, ArgName and Arg
  // above; a change there has to be repeated here.
  return bench::run_with_anchors(argc, argv,
                                 {{"MailDelivery/durable:1", "BareInsert/durable:1"},
                                  {"MailDelivery/durable:0", "BareInsert/durable:0"},
                                  {"GetEqual/records:1000", "BareLookup/records:1000"},
                                  {"GetEqual/records:10000", "BareLookup/records:10000"}});
}
