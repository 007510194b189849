// The board under full load: 1,000 telnet callers on loopback for a bounded time, each
// logged in and running the scripted mix (list the forms, view one, send it to another
// caller, read mail) in a loop, with four hostile callers beside them. Prints sessions
// completed, mixes, errors (must be 0), the median and 99th percentile from a line sent to
// its prompt, and the board's resident memory with every caller connected; fails when a
// prompt did not come, a message was lost, or a hostile caller was not hung up.
//
//   build/bench/soak_bench                     (1,000 callers, 60 seconds)
//   TORVA_SOAK_CALLERS=N TORVA_SOAK_SECONDS=S TORVA_SOAK_RAMP_MS=M build/bench/soak_bench
// (callers start M milliseconds apart, 40 by default: each login checks a password on the
// board's password workers; TORVA_SOAK_RAMP_MS=0 shows a thousand logins at once)
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/storage.h"
#include "tests/crash/crash_board.h"
#include "tests/support/board_process.h"
#include "tests/support/load_run.h"

namespace {

int from_env(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

TEST(Soak, ThousandCallersLoseNothing) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;   // a socket per caller, here and in the board
  setrlimit(RLIMIT_NOFILE, &files);

  load::Options options;
  options.callers = from_env("TORVA_SOAK_CALLERS", 1000);
  options.duration = std::chrono::seconds(from_env("TORVA_SOAK_SECONDS", 60));
  options.ramp = std::chrono::milliseconds(from_env("TORVA_SOAK_RAMP_MS", 40));
  e2e::BoardProcess board;
  load::prepare(board, options.callers);
  board.start(load::board_options(options, 10));
  const load::Result result = load::run(board, options);
  load::print_result("soak", options, result);
  EXPECT_EQ(result.errors, 0);
  EXPECT_EQ(result.sessions, options.callers);
  EXPECT_TRUE(result.hostile_hung_up);
  ASSERT_EQ(board.stop(), 0);

  host::Settings settings;
  settings.data_dir = board.dir();
  std::string error;
  ASSERT_TRUE(host::open_storage(settings, &error)) << error;
  long lost = 0;
  for (const auto& [recipient, count] : result.sent) {
    lost += std::abs(static_cast<long>(host::list_mail(recipient).size()) - count);
  }
  host::close_storage();
  std::printf("soak: messages lost or doubled: %ld\n", lost);
  EXPECT_EQ(lost, 0);
  crash::expect_whole_databases(board);
}

}  // namespace
