// The board under load, CI-sized: 100 callers for 30 seconds running the scripted mix
// (list, view, send to another caller, read mail), with four hostile callers beside them.
// No prompt may fail to come, no message may be lost or doubled, every hostile caller is
// hung up, and the board serves a new caller afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/storage.h"
#include "tests/crash/crash_board.h"
#include "tests/support/board_process.h"
#include "tests/support/load_run.h"

namespace {

TEST(Load, HundredCallersForThirtySecondsLoseNothingBesideHostileCallers) {
  e2e::BoardProcess board;
  load::Options options;
  if (const char* s = std::getenv("TORVA_LOAD_SECONDS")) options.duration = std::chrono::seconds(std::atoi(s));
  load::prepare(board, options.callers);
  board.start(load::board_options(options, 5));

  const load::Result result = load::run(board, options);
  load::print_result("load", options, result);

  EXPECT_EQ(result.errors, 0);
  EXPECT_EQ(result.sessions, options.callers);
  EXPECT_GT(result.rounds, 0);
  EXPECT_TRUE(result.hostile_hung_up);
  {
    e2e::TelnetClient late(board.port());
    crash::log_in(late, load::caller_name(0), load::kCallerPassword);
  }
  ASSERT_EQ(board.stop(), 0);

  // Every message a caller was told was sent is in the mail base, once.
  host::Settings settings;
  settings.data_dir = board.dir();
  std::string error;
  ASSERT_TRUE(host::open_storage(settings, &error)) << error;
  for (const auto& [recipient, count] : result.sent) {
    EXPECT_EQ(static_cast<int>(host::list_mail(recipient).size()), count) << recipient;
  }
  host::close_storage();
  crash::expect_whole_databases(board);
}

}  // namespace
