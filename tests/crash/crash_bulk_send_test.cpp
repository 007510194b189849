// A bulk send to a board of 20,000 accounts over telnet, the server killed with SIGKILL
// at random points and started again, again and again on the same data directory. After
// every kill: each message the sender had been shown as sent is in the mail base once and
// whole with its attachment reference; no recipient has two messages from one send; the
// databases are whole, the counter is above every number, and EMAIL/ holds no orphan.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/host_records.h"
#include "host/storage.h"
#include "tests/crash/crash_board.h"
#include "tests/support/board_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kAccounts = 20000;
constexpr int kRuns = 20;
constexpr int kLongestRunMs = 400;   // a run's send is killed within this time
constexpr const char* kSender = "SENDER";
constexpr const char* kSenderPassword = "sender-pw";

std::string expected_text(const std::string& recipient) { return "Crash test for " + recipient + ".\r"; }

// The board: the form CRASH with a default file (sent by reference), SENDER with credits,
// and 20,000 accounts in all.
void set_up(e2e::BoardProcess& board) {
  board.write_file("FILES/PRICES.TXT", "prices\r\n");
  crash::import_form(board, "Name: CRASH\nDescription: Crash test\nDefault-File: FILES\\PRICES.TXT\nKey:\n\n"
                            "Crash test for @@TOUSERID.\n");
  crash::add_user(board, kSender, kSenderPassword, "1000000");
  crash::add_members(board, kAccounts - 2);   // with SYSOP and SENDER
}

struct Seen {
  std::vector<std::string> preparing;   // the recipients of message 61, in order
  bool finished = false;                // message 64 came
};

Seen parse(const std::string& data) {
  return {crash::prepared_recipients(data), data.find("<64|") != std::string::npos};
}

// Start a bulk send of CRASH to everyone, read what the board sends for `wait`, kill the
// board, and read what it had sent before it died.
Seen send_and_kill(e2e::BoardProcess& board, std::chrono::microseconds wait) {
  e2e::TelnetClient client(board.port());
  crash::log_in(client, kSender, kSenderPassword);
  crash::start_bulk_send(client, "CRASH");
  const auto kill_at = Clock::now() + wait;
  while (Clock::now() < kill_at && !parse(client.buffer()).finished) client.read_some(1ms);
  board.kill_now();
  EXPECT_TRUE(client.closed_by_peer());
  return parse(client.buffer());
}

TEST(CrashDuringBulkSend, EveryMessageShownAsSentIsStoredOnceAndWholeAfterEveryKill) {
  e2e::BoardProcess board;
  set_up(board);
  if (HasFatalFailure()) return;
  std::mt19937 random(crash::seed());
  SCOPED_TRACE("TORVA_CRASH_SEED=" + std::to_string(crash::seed()));
  std::uniform_int_distribution<int> wait_us(0, kLongestRunMs * 1000);

  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const int64_t before = crash::query_number(board.path("MAIL.DB"), "SELECT value FROM counter WHERE id = 1");
    board.start();
    const Seen seen = send_and_kill(board, std::chrono::microseconds(wait_us(random)));

    // Started again, the board answers and cleans up; then it is stopped for the checks.
    board.start();
    {
      e2e::TelnetClient client(board.port());
      client.expect("User-ID (or NEW to register): ");
    }
    ASSERT_EQ(board.stop(), 0);
    crash::expect_whole_databases(board);

    // Shown as sent: every recipient before the last one seen (all of them once 64 came).
    std::set<std::string> shown(seen.preparing.begin(), seen.preparing.end());
    if (!seen.finished && !seen.preparing.empty()) shown.erase(seen.preparing.back());

    host::Settings settings;
    settings.data_dir = board.dir();
    settings.durable = false;
    std::string error;
    ASSERT_TRUE(host::open_storage(settings, &error)) << error;
    std::map<std::string, int> sent;   // messages of this run per recipient
    const int64_t highest = host::current_mail_counter();
    for (int64_t number = before + 1; number <= highest; ++number) {
      MailHeader header{};
      std::string text;
      if (!host::read_mail(static_cast<int32_t>(number), &header, &text)) continue;
      const std::string recipient(header.recipient, strnlen(header.recipient, sizeof header.recipient));
      ++sent[recipient];
      EXPECT_STREQ(header.sender, kSender) << number;
      EXPECT_STREQ(header.topic, "Crash test") << number;
      EXPECT_EQ(text, expected_text(recipient)) << number;
      if ((header.flags & kMailAttachment) == kMailAttachment) {
        EXPECT_EQ(std::filesystem::file_size(board.path("EMAIL/" + std::to_string(number) + ".ATT")),
                  kAttachmentReferenceSize)
            << number;
      } else {
        ADD_FAILURE() << "message " << number << " lost its reference";
      }
    }
    host::close_storage();
    for (const auto& [recipient, count] : sent) EXPECT_EQ(count, 1) << recipient << " got it twice";
    for (const std::string& recipient : shown) EXPECT_EQ(sent.count(recipient), 1u) << recipient << " was shown as sent";
    if (HasFailure()) return;
  }
}

}  // namespace
