// One caller's long send does not hold up the board: while a bulk send to 20,000
// accounts runs, another caller is answered at once and the sender sees the send's
// progress as it happens. (The board once ran a whole bulk send inside one round of its
// event loop: nobody else was read until the last recipient.)
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/crash/crash_board.h"
#include "tests/support/board_process.h"

namespace {

using namespace std::chrono_literals;

TEST(Fairness, AnotherCallerIsAnsweredWhileABulkSendToTwentyThousandRuns) {
  e2e::BoardProcess board;
  crash::import_form(board, "Name: NEWS\nDescription: News\nKey:\n\nNews for @@TOUSERID.\n");
  crash::add_user(board, "SENDER", "sender-pw", "1000");
  crash::add_members(board, 19998);
  if (HasFatalFailure()) return;
  board.start();

  e2e::TelnetClient other(board.port());
  other.expect("User-ID (or NEW to register): ");
  e2e::TelnetClient sender(board.port());
  crash::log_in(sender, "SENDER", "sender-pw");
  sender.line("F NEWS");
  sender.expect("<34>");
  sender.line("AN");
  sender.expect("<61|");   // the send has begun and its progress reaches the sender

  other.line("SYSOP");
  other.expect("Password: ", 2000ms);
  // Most of the send is still to come: its end arrives well after the other answer.
  const auto answered = std::chrono::steady_clock::now();
  sender.expect("<64|20000>", 120s);   // every account, the sender's own and SYSOP's too
  EXPECT_GT(std::chrono::steady_clock::now() - answered, 200ms)
      << "the other caller was answered only when the send was over";
}

}  // namespace
