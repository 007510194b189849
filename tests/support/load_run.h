// The board under load: N telnet callers at once for a bounded time, each logged in and
// running a scripted mix in a loop (list the forms, view one, send it to another caller,
// read mail), optionally with hostile callers beside them (one that never sends, one that
// sends a 100 KiB line without an end, one that sends random bytes and telnet commands,
// one that drops in the middle of an upload, one that sends and never reads, one that
// types a byte a second at the user-ID prompt, one that guesses a password, one that opens
// many connections at once). Used by the CI-sized load test and by the
// full-size soak program.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/support/board_process.h"

namespace load {

struct Options {
  int callers = 100;
  std::chrono::seconds duration{30};
  bool hostile = true;
  // Callers start one after the other this far apart: a login hashes its password on the
  // board's one thread, so a thousand logins at once hold everyone up for seconds.
  std::chrono::milliseconds ramp{0};
};

struct Result {
  int sessions = 0;                     // callers that logged in, ran their loop and logged off
  long rounds = 0;                      // scripted mixes completed
  long errors = 0;                      // prompts that did not come in time, closed connections
  std::vector<std::string> first_errors;   // what the first few errors waited for, and what came
  std::map<std::string, int> sent;      // messages each caller was told were sent to it
  std::vector<double> latencies_ms;     // line sent to prompt received, over the mixes
  long server_rss_kb = 0;               // resident memory of the board with every caller on
  std::vector<std::string> hostile_outcomes;   // one line per hostile caller
  bool hostile_hung_up = true;          // every hostile caller was hung up by the board
};

// Prepare the board's data (the form NOTE, the callers' accounts CALLER 0001...), while
// it is not running.
void prepare(e2e::BoardProcess& board, int callers);
// The board must be running; returns when every caller is done.
Result run(e2e::BoardProcess& board, const Options& options);

double percentile(std::vector<double> values, double p);   // p in [0, 100]
// Print a run's figures under label ("load", "soak"), its first errors and what became of
// each hostile caller.
void print_result(const char* label, const Options& options, const Result& result);
std::string caller_name(int i);
inline constexpr const char* kCallerPassword = "caller-pw";
inline constexpr int kHostileCallers = 8;
// The board's limits for a run: lines for every caller and hostile caller, and time-outs
// short enough that the hostile callers are hung up within it.
std::vector<std::string> board_options(const Options& options, int idle_timeout);

}  // namespace load
