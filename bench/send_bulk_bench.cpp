// Bulk sending on a board with many accounts, and what it costs the other channels.
//
//  BM_BulkSendAllUsers: a form with 5 blanks (asked once) sent to every account, through
//    the host, the dialogue runtime and the module, in messages per second. After the send
//    reports, every message it counted is checked to be in the mail base.
//  BM_BulkSendAllUsersWithFiles: the same send with a reference to the form's default file
//    going with every message: a file per message (EMAIL/<number>.ATT). The program ends
//    with the ratio of its rate to the send without files, both from this run.
//  BM_BareMailInserts: the same number of messages written straight into the mail base
//    with the host's services (host_mail_counter, which commits once per block of numbers,
//    and host_write_mail, one commit per message): what the module and the runtime add
//    shows in the ratio of the two rates, printed after the table (the bare loop is the
//    bulk send's anchor).
//  BM_FairnessDuringBulkSend: while one channel sends to every account, another channel
//    types a line every 10 ms; the time from the moment each line is typed until its
//    answer is sent (p50, p99, max), and the p99 of the host steps that answer a line and
//    of those that deliver one recipient's message.
//
// The board is built once per process: --accounts=N (default 100000), --durable=0|1
// (default 1, every commit synchronous) and --mail-batch=N (the board's
// mail_batch_messages, default its own default; 1 commits every message alone) come
// before the benchmark's own flags.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/anchor_reporter.h"
#include "forms/form_file.h"
#include "forms/module.h"
#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/storage.h"

namespace {

using Clock = std::chrono::steady_clock;

int g_accounts = 100000;
bool g_durable = true;
int g_mail_batch = 0;       // 0: the board's default
double g_rate_without = 0, g_rate_with = 0;   // messages per second of the two bulk sends

constexpr const char* kSender = "SENDER";
constexpr const char* kWatcher = "WATCHER";
const char* const kBlanks[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo"};

std::string account_id(int i) {
  char id[32];
  std::snprintf(id, sizeof id, "USER%06d", i);
  return id;
}

void put_account(const std::string& id) {
  AccountRecord record{};
  std::snprintf(record.user_id, sizeof record.user_id, "%s", id.c_str());
  std::snprintf(record.real_name, sizeof record.real_name, "Real %s", id.c_str());
  std::snprintf(record.class_name, sizeof record.class_name, "USER");
  record.screen_width = 80;
  record.credits = 1000000;
  host::write_account(record);
}

// The board: accounts written once without waiting for the disk, then the host started
// again as the run asks, the module loaded, the form stored, sender and watcher logged in.
struct Board {
  std::string dir;
  int16_t sender = -1;
  int16_t watcher = -1;
  std::vector<std::string> watcher_output;
  std::string form_text;

  Board() {
    dir = (std::filesystem::temp_directory_path() / ("torva_bulk_bench_" + std::to_string(getpid())))
              .string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string source = TORVA_SOURCE_DIR;
    std::filesystem::copy_file(source + "/data/TORVA.MDF", dir + "/TORVA.MDF");
    host::Settings settings;
    settings.data_dir = dir;
    settings.channel_count = 4;
    settings.message_source = source + "/data/TORVA.MSG";
    std::string error;
    settings.durable = false;
    if (!host::start_host(settings, &error)) fail(error);
    for (int i = 0; i < g_accounts - 2; ++i) put_account(account_id(i));
    put_account(kSender);
    put_account(kWatcher);
    host::stop_host();

    settings.durable = g_durable;
    if (g_mail_batch > 0) settings.mail_batch_messages = g_mail_batch;
    if (!host::start_host(settings, &error)) fail(error);
    host::load_module(&_INIT__QX);
    host::set_account_keys(kSender, {g_forms.command_key});
    host::set_account_keys(kWatcher, {g_forms.command_key});

    // A form of five paragraphs, each with one blank and recipient macros.
    form_text.clear();
    for (const char* blank : {"ONE", "TWO", "THREE", "FOUR", "FIVE"}) {
      form_text += "Dear @@TOREALNAME, this is about @@";
      form_text += blank;
      form_text += " and the account @@TOUSERID, which has @@TOCREDS credits left today.\r\r";
    }
    std::vector<char> record(kFormFixedPart + form_text.size() + 1, '\0');
    std::memcpy(record.data(), "BULK", 4);
    std::memcpy(record.data() + offsetof(FormRecord, description), "Bulk bench", 10);
    {
      std::filesystem::create_directories(dir + "/FILES");
      std::FILE* prices = std::fopen((dir + "/FILES/PRICES.TXT").c_str(), "wb");
      if (prices == nullptr) fail("FILES/PRICES.TXT cannot be made");
      std::fputs("prices\r\n", prices);
      std::fclose(prices);
      std::memcpy(record.data() + offsetof(FormRecord, default_file), "FILES\\PRICES.TXT", 16);
    }
    std::memcpy(record.data() + kFormFixedPart, form_text.c_str(), form_text.size() + 1);
    host_select_file(g_forms.forms);
    host_insert_record(record.data(), static_cast<uint16_t>(record.size()));
    host_restore_file();

    host::set_output_sink([this](int16_t channel, std::string_view bytes) {
      if (channel == watcher) watcher_output.emplace_back(bytes);
    });
    sender = host::connect_channel();
    host::login_channel(sender, kSender);
    watcher = host::connect_channel();
    host::login_channel(watcher, kWatcher);
  }
  ~Board() {
    host::stop_host();
    std::filesystem::remove_all(dir);
  }
  [[noreturn]] static void fail(const std::string& why) {
    std::fprintf(stderr, "send_bulk_bench: %s\n", why.c_str());
    std::exit(2);
  }
  void line(int16_t channel, const std::string& text) {
    host::deliver_line(channel, text);
    host::run_until_idle();
  }
  // The sender at the form, its five blanks answered but the last; the send starts with
  // the next line, the fifth answer. with_files: a reference to the default file goes
  // with every message.
  void ready_to_send(bool with_files = false) {
    host::enter_module(sender, g_forms.module_number, "F");
    host::run_until_idle();
    line(sender, "BULK");
    line(sender, "AN");
    line(sender, with_files ? "Y" : "N");   // the question of the default file
    for (int i = 0; i < 4; ++i) line(sender, kBlanks[i]);
  }
  // Every account has as many messages as sends that reached it.
  void check_mail(size_t sends) {
    for (int i = 0; i < g_accounts - 2; ++i) {
      if (host::list_mail(account_id(i)).size() != sends) fail("a counted message is missing: " + account_id(i));
    }
  }
};

Board& board() {
  static Board b;
  return b;
}

size_t g_sends = 0;

double quantile(std::vector<double>& values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
}

void bulk_send_all_users(benchmark::State& state, bool with_files) {
  Board& b = board();
  for (auto _ : state) {
    b.ready_to_send(with_files);
    int32_t before = host::current_mail_counter();
    auto start = Clock::now();
    b.line(b.sender, kBlanks[4]);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    ++g_sends;
    int32_t sent = host::current_mail_counter() - before;
    if (sent != g_accounts) Board::fail("the send counted " + std::to_string(sent) + " messages");
    b.check_mail(g_sends);
    b.line(b.sender, "X");   // leave the form menu
    b.line(b.sender, "X");   // and the module
    state.counters["messages_per_s"] = sent / seconds;
    (with_files ? g_rate_with : g_rate_without) = sent / seconds;
  }
  state.counters["accounts"] = g_accounts;
  state.counters["durable"] = g_durable;
  state.counters["files"] = with_files;
}

void BM_BulkSendAllUsers(benchmark::State& state) { bulk_send_all_users(state, false); }

void BM_BulkSendAllUsersWithFiles(benchmark::State& state) { bulk_send_all_users(state, true); }

void BM_BareMailInserts(benchmark::State& state) {
  Board& b = board();
  std::string text = b.form_text;   // about the size of an expanded message
  std::vector<char> block(sizeof(MailHeader) + text.size() + 2, '\0');
  auto* header = reinterpret_cast<MailHeader*>(block.data());
  std::memcpy(block.data() + sizeof(MailHeader), text.c_str(), text.size() + 1);
  std::snprintf(header->sender, sizeof header->sender, "%s", kSender);
  std::snprintf(header->topic, sizeof header->topic, "Bare insert");
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < g_accounts; ++i) {
      std::string id = account_id(i % (g_accounts - 2));
      header->number = host_mail_counter();
      std::snprintf(header->recipient, sizeof header->recipient, "%s", id.c_str());
      std::snprintf(header->recipient2, sizeof header->recipient2, "%s", id.c_str());
      header->date = host_today();
      header->time = host_now();
      host_write_mail(block.data(), header->recipient2);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["messages_per_s"] = g_accounts / seconds;
  }
  state.counters["durable"] = g_durable;
}

void BM_FairnessDuringBulkSend(benchmark::State& state) {
  Board& b = board();
  const std::string probe = std::string(1, g_forms.command_char) + "F ? X";   // answered by message 13
  for (auto _ : state) {
    b.ready_to_send();
    std::vector<double> waits, probe_steps, send_steps;
    b.watcher_output.clear();
    host::deliver_line(b.sender, kBlanks[4]);
    auto start = Clock::now();
    auto next = start + std::chrono::milliseconds(10);
    Clock::time_point typed_at{};
    bool waiting = false;
    for (;;) {
      auto now = Clock::now();
      if (!waiting && now >= next) {
        host::deliver_line(b.watcher, probe);
        typed_at = next;   // the line was typed when it was due, even if the host was busy
        next += std::chrono::milliseconds(10);
        waiting = true;
      }
      size_t answered = b.watcher_output.size();
      auto step_start = Clock::now();
      bool idle = host::run_until_idle(1);
      auto step_end = Clock::now();
      double step_ms = std::chrono::duration<double, std::milli>(step_end - step_start).count();
      if (waiting && b.watcher_output.size() > answered) {
        waits.push_back(std::chrono::duration<double, std::milli>(step_end - typed_at).count());
        waiting = false;
        probe_steps.push_back(step_ms);
      } else {
        send_steps.push_back(step_ms);
      }
      if (idle && !waiting) break;
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    ++g_sends;
    b.line(b.sender, "X");
    b.line(b.sender, "X");
    state.counters["lines"] = static_cast<double>(waits.size());
    state.counters["p50_ms"] = quantile(waits, 0.50);
    state.counters["p99_ms"] = quantile(waits, 0.99);
    state.counters["max_ms"] = quantile(waits, 1.0);
    // Where the wait goes: answering the line itself, and the one recipient's delivery
    // (one host step) that was running when the line arrived.
    state.counters["line_step_p99_ms"] = quantile(probe_steps, 0.99);
    state.counters["send_step_p99_ms"] = quantile(send_steps, 0.99);
    state.counters["send_step_max_ms"] = quantile(send_steps, 1.0);
  }
  state.counters["accounts"] = g_accounts;
  state.counters["durable"] = g_durable;
}

BENCHMARK(BM_BulkSendAllUsers)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkSendAllUsersWithFiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareMailInserts)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FairnessDuringBulkSend)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--accounts=", 11) == 0) {
      g_accounts = std::max(3, std::atoi(argv[i] + 11));
    } else if (std::strncmp(argv[i], "--durable=", 10) == 0) {
      g_durable = std::atoi(argv[i] + 10) != 0;
    } else if (std::strncmp(argv[i], "--mail-batch=", 13) == 0) {
      g_mail_batch = std::max(1, std::atoi(argv[i] + 13));
    } else {
      rest.push_back(argv[i]);
    }
  }
  const int status = bench::run_with_anchors(static_cast<int>(rest.size()), rest.data(),
                                             {{"BM_BulkSendAllUsers", "BM_BareMailInserts", "at least 0.70", true}});
  if (g_rate_without > 0 && g_rate_with > 0)
    std::printf("bulk send with a file per message / without, this run: %.0f / %.0f messages/s = %.2fx\n",
                g_rate_with, g_rate_without, g_rate_with / g_rate_without);
  return status;
}
