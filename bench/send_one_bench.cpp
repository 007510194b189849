// A single send of an 8 KiB form with 20 blanks, from the W command to the message stored
// in the mail base; and, for its share, the mail base's write of one such message alone.
// The Durable runs wait for the disk (synchronous=FULL, attachment files and their names
// synced): without a file, with a copy of a 64 KiB default file, and the bare durable write.
// Each send is printed beside the mail base's write of its kind, its anchor.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/anchor_reporter.h"
#include "host/host_api.h"
#include "tests/support/scripted_host.h"

namespace {

constexpr int kBlanks = 20;
constexpr std::size_t kFormBytes = 8192;

std::string form_text() {
  std::string text;
  for (int b = 1; b <= kBlanks; ++b) text += "Field @@BLANK" + std::to_string(b) + " here.\r";
  std::string line = "A line of the form that stays as the author laid it out, word by word.\r";
  while (text.size() + line.size() < kFormBytes - 1) text += line;
  return text;
}

scripted::Options bench_options(bool durable = false) {
  scripted::Options options;
  options.text_size = 16384;
  options.channels = 2;
  options.durable = durable;
  return options;
}

// Sends BIGFORM again and again; with_copy attaches a copy of its 64 KiB default file.
void send_one(benchmark::State& state, bool durable, bool with_copy) {
  scripted::ScriptedHost host(bench_options(durable));
  host.add_user("ALICE");
  host.add_user("BOB");
  std::string file;
  while (file.size() < 65536) file += "A line of the attached price list, as the board keeps it.\r\n";
  host.write_file("FILES/PRICES.TXT", file);
  host.add_form("BIGFORM", "Benchmark form", form_text(), "", "FILES\\PRICES.TXT");
  host.login(0, "ALICE");
  host.enter_module(0);
  host.type(0, "BIGFORM");
  host.output(0);
  std::vector<std::string> answers = {"W", "BOB", ""};
  if (with_copy) answers.insert(answers.end(), {"Y", "C", "N"});
  else answers.insert(answers.end(), {"N", "N"});
  for (int b = 1; b <= kBlanks; ++b) answers.push_back("Answer number " + std::to_string(b));
  for (auto _ : state) {
    for (const std::string& line : answers) host.type(0, line);
    state.PauseTiming();
    host.output(0);
    state.ResumeTiming();
  }
  state.counters["messages/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SendOneWithBlanks(benchmark::State& state) { send_one(state, false, false); }
BENCHMARK(BM_SendOneWithBlanks)->Unit(benchmark::kMicrosecond);
void BM_SendOneDurable(benchmark::State& state) { send_one(state, true, false); }
BENCHMARK(BM_SendOneDurable)->Unit(benchmark::kMicrosecond)->UseRealTime();
void BM_SendOneDurableWithCopy(benchmark::State& state) { send_one(state, true, true); }
BENCHMARK(BM_SendOneDurableWithCopy)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The mail base's part of one send: host_write_mail of a block of the same size.
void mail_base_write(benchmark::State& state, bool durable) {
  scripted::ScriptedHost host(bench_options(durable));
  host.add_user("ALICE");
  host.add_user("BOB");
  std::string text = form_text();
  std::vector<char> block(sizeof(MailHeader) + text.size() + 2, 0);
  auto* header = reinterpret_cast<MailHeader*>(block.data());
  std::strcpy(header->recipient, "BOB");
  std::strcpy(header->recipient2, "BOB");
  std::strcpy(header->sender, "ALICE");
  std::strcpy(header->topic, "Benchmark form");
  std::memcpy(block.data() + sizeof(MailHeader), text.data(), text.size());
  for (auto _ : state) {
    header->number = host_mail_counter();
    host_write_mail(block.data(), header->recipient2);
  }
  state.counters["messages/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_MailBaseWriteOfOneMessage(benchmark::State& state) { mail_base_write(state, false); }
BENCHMARK(BM_MailBaseWriteOfOneMessage)->Unit(benchmark::kMicrosecond);
void BM_MailBaseWriteOfOneMessageDurable(benchmark::State& state) { mail_base_write(state, true); }
BENCHMARK(BM_MailBaseWriteOfOneMessageDurable)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::run_with_anchors(argc, argv,
                                 {{"BM_SendOneWithBlanks", "BM_MailBaseWriteOfOneMessage"},
                                  {"BM_SendOneDurable", "BM_MailBaseWriteOfOneMessageDurable"},
                                  {"BM_SendOneDurableWithCopy", "BM_MailBaseWriteOfOneMessageDurable"}});
}
