/*
 * Puts a board under load with one thread per simulated caller, plus hostile callers on request,
 * and gathers the outcome in one Result. prepare() creates the form and the accounts the callers
 * use, named by caller_name(); run() needs a started board that has them. Ordinary callers keep
 * their own counts and merge them under the mutex in Shared when they finish, while the logged_in
 * counter is read during the run to learn when the login phase is over. run() samples the board's
 * memory at that point and then joins all threads.
 */
#include "tests/support/load_run.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "host/host_records.h"
#include "host/storage.h"
#include "tests/crash/crash_board.h"

namespace load {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Read until text arrives (consumed with everything before it); false on the deadline or
// a closed connection.
bool wait_for(e2e::TelnetClient& client, const std::string& text, std::chrono::milliseconds deadline = 15s) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    const auto at = client.buffer().find(text);
    if (at != std::string::npos) {
      // Dropping the matched text keeps an old prompt from answering a later wait: several steps
      // in a row in caller() expect "<34>".
      client.buffer().erase(0, at + text.size());
      return true;
    }
    if (Clock::now() >= until || !client.connected()) return false;
    const std::size_t before = client.buffer().size();
    client.read_some(20ms);
    // The end of the connection counts only when the read brought nothing new, so text that came
    // just before it is still searched. closed_by_peer(0ms) reads nothing itself.
    if (client.buffer().size() == before && client.closed_by_peer(0ms)) return false;
  }
}

// The mutex guards result; callers is set before the threads start and only read by them.
struct Shared {
  std::mutex mutex;
  Result result;
  std::atomic<int> logged_in{0};
  int callers = 0;
};

void caller(int index, const Options& options, int port, Shared* shared) {
  // Spreads the logins: with a ramp of 20 ms, caller 10 starts after 200 ms.
  std::this_thread::sleep_for(options.ramp * index);
  e2e::TelnetClient client(port);
  const std::string me = caller_name(index);
  // The callers form a ring, so each name has one sender: of three callers, 0 writes to 1, 1 to 2
  // and 2 to 0. A single caller writes to itself.
  const std::string to = caller_name((index + 1) % options.callers);
  long errors = 0, rounds = 0;
  std::vector<double> latencies;
  std::vector<std::string> failures;
  int sent_to_next = 0;
  // Sends a line and times it until the prompt is found. A step that fails adds an error and a
  // description but no latency, so timeouts do not enter the percentiles.
  auto step = [&](const std::string& line, const std::string& prompt) {
    const auto t0 = Clock::now();
    client.line(line);
    if (!wait_for(client, prompt)) {
      ++errors;
      const std::string& got = client.buffer();
      // Only the last 300 bytes of what came instead are quoted.
      failures.push_back(me + ": \"" + line + "\" got no \"" + prompt + "\" but \"" +
                         got.substr(got.size() > 300 ? got.size() - 300 : 0) + "\"");
      return false;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    return true;
  };
  bool ok = wait_for(client, "User-ID (or NEW to register): ");
  if (!ok) {
    ++errors;
    failures.push_back(me + ": no login prompt");
  }
  ok = ok && step(me, "Password: ") && step(kCallerPassword, "Your choice: ");
  // Counted even when the login failed; otherwise run() would wait out its deadline and the
  // hostile caller of kind 7 would wait for a count that is never reached.
  ++shared->logged_in;
  const auto until = Clock::now() + options.duration;
  // The time is checked only between rounds, so a round that has begun is completed and a session
  // can outlast the duration.
  while (ok && Clock::now() < until) {
    // The expected "<N>" texts are the numbered messages of the test message source. The first
    // step that fails skips the rest of the round and ends the session.
    ok = step("F LIST", "<8>") && step("NOTE", "<34>") && step("V", "<34>") && step("W", "<38>") &&
         step(to, "<74>") && step("", "<73>") && step("N", "<75>");
    if (ok) {
      // The confirmation must name the recipient, as in "<47|CALLER 0001>", before the note counts
      // as sent.
      ok = step("N", "<47|" + to + ">");
      if (ok) ++sent_to_next;
    }
    // The first wait sends nothing: "<34>" has to follow the confirmation unasked. The steps after
    // it lead back to where the next round starts.
    ok = ok && wait_for(client, "<34>") && step("X", "<8>") && step("X", "Your choice: ") &&
         step("M", "X back: ") && step("X", "Your choice: ");
    if (ok) ++rounds;
  }
  if (ok) {
    client.line("G");
    // Either the farewell or a closed connection counts as a proper end.
    ok = wait_for(client, "Call again!") || client.closed_by_peer(5s);
    if (!ok) ++errors;
  }
  std::lock_guard<std::mutex> lock(shared->mutex);
  shared->result.errors += errors;
  for (std::string& f : failures) {
    // At most five descriptions are kept over all callers, while errors counts them all.
    if (shared->result.first_errors.size() < 5) shared->result.first_errors.push_back(std::move(f));
  }
  shared->result.rounds += rounds;
  if (ok) ++shared->result.sessions;
  shared->result.sent[to] += sent_to_next;
  shared->result.latencies_ms.insert(shared->result.latencies_ms.end(), latencies.begin(), latencies.end());
}

// The hostile callers: each must be hung up by the board in the end.
void hostile(int kind, int port, std::chrono::seconds patience, Shared* shared) {
  e2e::TelnetClient client(port);
  std::string what;
  // Kinds 4 and 7 record their own outcome and return, as they use connections other than client.
  // The others break out to the common check at the end; kind 3 has no case and takes the default.
  switch (kind) {
    case 0:
      what = "never sends";
      break;
    case 1:
      what = "a 100 KiB line without an end";
      wait_for(client, "register): ");
      client.send_raw(std::string(100 * 1024, 'A'));
      break;
    case 2: {
      what = "random bytes and telnet commands";
      // The same seed gives the same bytes, so a run can be repeated.
      std::mt19937 random(crash::seed());
      std::string bytes;
      const char* commands[] = {"\xff\xfd\x01", "\xff\xfb\x18", "\xff\xfa\x1f\x00", "\xff\xf0", "\xff\xf4",
                                "\xff\xfa\x56\xff\xf0", "\xff\xff", "\r\n", "\x1b[", "\x18"};
      while (bytes.size() < 64 * 1024) {
        // About one draw in eight appends a whole command, the others a single random byte, until
        // 64 KiB are reached.
        if (random() % 8 == 0) bytes += commands[random() % 10];
        else bytes.push_back(static_cast<char>(random() & 0xFF));
      }
      client.send_raw(bytes);
      break;
    }
    case 4: {
      what = "logs in, then sends lines and never reads what comes";
      client.close();
      e2e::UnreadingCaller flood(port);
      // Both login lines go out at once without waiting for prompts, since this caller never
      // reads.
      flood.send_once("DROPPER\r\n" + std::string(kCallerPassword) + "\r\n");
      std::this_thread::sleep_for(1s);   // the login
      const bool hung_up = flood.send_until_hung_up(std::string(512, '?') + "\r\n", patience);
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->result.hostile_outcomes.push_back(what + (hung_up ? ": hung up" : ": still connected"));
      shared->result.hostile_hung_up = shared->result.hostile_hung_up && hung_up;
      return;
    }
    case 5: {
      what = "a byte a second at the user-ID prompt";
      wait_for(client, "register): ");
      // The loop below uses closed_by_peer(1s) as both pace and check: it waits up to a second for
      // a hang-up, then sends one more byte.
      const auto until = Clock::now() + patience;
      while (client.connected() && !client.closed_by_peer(1s) && Clock::now() < until) client.send_raw("a");
      break;
    }
    case 6:
      what = "guesses the sysop's password";
      // The waits' results are ignored, so a hang-up before the third guess does no harm: the
      // remaining sends just return.
      for (int i = 0; i < 3; ++i) {
        wait_for(client, "register): ");
        client.line("SYSOP");
        wait_for(client, "Password: ");
        client.line("guess-" + std::to_string(i));
      }
      break;
    case 7: {
      // Once every caller is in: many connections at once; each is answered (the greeting,
      // or a line saying why not) and closed again.
      what = "opens 40 connections at once";
      while (shared->logged_in.load() < shared->callers && client.connected()) std::this_thread::sleep_for(50ms);
      // Held by pointer because a TelnetClient can be neither copied nor moved. All 40 are opened
      // before the first is read, so they are connected together.
      std::vector<std::unique_ptr<e2e::TelnetClient>> flood;
      for (int i = 0; i < 40; ++i) flood.push_back(std::make_unique<e2e::TelnetClient>(port));
      int answered = 0;
      for (auto& c : flood) {
        const auto until = Clock::now() + 15s;
        while (Clock::now() < until && c->buffer().find("register): ") == std::string::npos &&
               c->buffer().find("call again later") == std::string::npos && !c->closed_by_peer(0ms)) {
          c->read_some(20ms);
        }
        const std::string& got = c->buffer();
        // The bool adds 1 or 0; a greeting and a refusal both count as answers.
        answered += got.find("register): ") != std::string::npos || got.find("call again later") != std::string::npos;
      }
      flood.clear();
      what += ": " + std::to_string(answered) + " of 40 answered";
      client.close();
      const bool all = answered == 40;
      std::lock_guard<std::mutex> lock(shared->mutex);
      // In this case "hung up" stands for all 40 having been answered; the connections are closed
      // from this side.
      shared->result.hostile_outcomes.push_back(what + (all ? ": hung up" : ": still connected"));
      shared->result.hostile_hung_up = shared->result.hostile_hung_up && all;
      return;
    }
    default:
      what = "drops in the middle of an upload";
      wait_for(client, "register): ");
      client.line("DROPPER");
      wait_for(client, "Password: ");
      client.line(kCallerPassword);
      wait_for(client, "Your choice: ");
      // Each pair is a line to send and the text to wait for. The last one starts the upload,
      // which the 50 lines below continue until the connection is dropped.
      for (const auto& [line, prompt] : std::vector<std::pair<std::string, std::string>>{
               {"F NOTE", "<34>"}, {"W", "<38>"}, {"SYSOP", "<74>"}, {"", "<73>"}, {"Y", "X cancel: "},
               {"A", "only a dot"}}) {
        client.line(line);
        wait_for(client, prompt);
      }
      for (int i = 0; i < 50; ++i) client.line("a line of an upload that never ends");
      client.close();
      break;
  }
  // A kind that closed its own connection passes at once; the others get up to patience for the
  // board to hang up.
  const bool hung_up = !client.connected() || client.closed_by_peer(patience);
  std::lock_guard<std::mutex> lock(shared->mutex);
  shared->result.hostile_outcomes.push_back(what + (hung_up ? ": hung up" : ": still connected"));
  shared->result.hostile_hung_up = shared->result.hostile_hung_up && hung_up;
}

long resident_kb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // The line looks like "VmRSS:   5120 kB"; 6 skips the label and atol the blanks, giving 5120.
    // The result is 0 when the process is gone.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

}  // namespace

std::vector<std::string> board_options(const Options& options, int idle_timeout) {
  // One channel for each ordinary caller and two for each hostile one. The limit per address has
  // to be as high, because every connection comes from 127.0.0.1.
  const std::string lines = std::to_string(options.callers + 2 * kHostileCallers);
  return {"--idle-timeout", std::to_string(idle_timeout), "--channels", lines, "--connections-per-address", lines,
          "--login-timeout", std::to_string(idle_timeout * 2), "--output-stall-timeout", std::to_string(idle_timeout)};
}

std::string caller_name(int i) {
  char text[32];
  // 7 gives "CALLER 0007". prepare() and caller() both build names here, so the accounts and the
  // logins agree.
  std::snprintf(text, sizeof text, "CALLER %04d", i);
  return text;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Rounds to the nearest position in the sorted values: for 100 values and p 99, 0.99 * 99 + 0.5
  // is 98.51, so index 98, the 99th smallest. The min below keeps a p above 100 inside the vector.
  const auto at = static_cast<std::size_t>(p / 100.0 * double(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

void print_result(const char* label, const Options& options, const Result& result) {
  std::printf("%s: %d callers, %lld s: %d sessions, %ld mixes, %ld errors, p50 %.2f ms, p99 %.2f ms, "
              "board RSS %ld KiB\n",
              label, options.callers, static_cast<long long>(options.duration.count()), result.sessions,
              result.rounds, result.errors, percentile(result.latencies_ms, 50),
              percentile(result.latencies_ms, 99), result.server_rss_kb);
  for (const std::string& e : result.first_errors) std::printf("error: %s\n", e.c_str());
  for (const std::string& outcome : result.hostile_outcomes) std::printf("hostile caller: %s\n", outcome.c_str());
}

void prepare(e2e::BoardProcess& board, int callers) {
  crash::import_form(board, "Name: NOTE\nDescription: A note\nKey:\n\nA note for @@TOUSERID.\n");
  // The account used by the hostile callers that log in, kind 4 and the default.
  crash::add_user(board, "DROPPER", kCallerPassword);
  host::Settings settings;
  settings.data_dir = board.dir();
  settings.durable = false;
  std::string error;
  if (!host::open_storage(settings, &error)) return;
  for (int i = 0; i < callers; ++i) {
    // Starts zeroed, so the names copied below without a terminator are followed by zero bytes.
    AccountRecord a{};
    const std::string id = caller_name(i);
    std::memcpy(a.user_id, id.data(), id.size());
    std::memcpy(a.class_name, "USER", 4);
    a.screen_width = 80;
    a.credits = 100;
    host::write_account(a);
    host::set_password(id, kCallerPassword);
  }
  host::close_storage();
}

Result run(e2e::BoardProcess& board, const Options& options) {
  Shared shared;
  shared.callers = options.callers;
  std::vector<std::thread> threads;
  for (int i = 0; i < options.callers; ++i) {
    // A thread copies its arguments, so options goes by cref and shared by pointer. Both must
    // outlive the threads, which the joins below ensure.
    threads.emplace_back(caller, i, std::cref(options), board.port(), &shared);
  }
  if (options.hostile) {
    for (int kind = 0; kind < kHostileCallers; ++kind) {
      threads.emplace_back(hostile, kind, board.port(), options.duration + 30s, &shared);
    }
  }
  // Allows 60 seconds beyond the whole ramp: 100 callers at 20 ms give 62 seconds. When it passes,
  // the run goes on with whoever is in.
  const auto until = Clock::now() + 60s + options.ramp * options.callers;
  while (shared.logged_in.load() < options.callers && Clock::now() < until) std::this_thread::sleep_for(50ms);
  // Taken before the joins, because afterwards the callers' sessions are over.
  const long rss = resident_kb(board.pid());
  for (std::thread& t : threads) t.join();
  // No lock is needed here: every thread that writes to result has been joined.
  shared.result.server_rss_kb = rss;
  return shared.result;
}

}  // namespace load
