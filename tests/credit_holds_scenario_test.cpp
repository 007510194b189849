// The credits of a bulk send on the scripted host: the check holds the cost until the send
// is settled, so two sessions of one user cannot spend the same credits, and every end of
// the send (finishing, X, a hang-up) settles what was delivered, never below zero.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/storage.h"
#include "tests/support/message_sequence.h"
#include "tests/support/scripted_host.h"

namespace {

using scripted::any_starts;
using scripted::in_order;
using scripted::joined;

constexpr int kFirst = 0;    // ALICE's first session
constexpr int kSecond = 1;   // ALICE again, on another channel

// ALICE (holding SALES) with the credits given, BOB and CAROL; the form MEMO asks one blank.
struct Board {
  explicit Board(int32_t credits) {
    host.add_user("ALICE", {"SALES"}, credits);
    host.add_user("BOB");
    host.add_user("CAROL");
    host.add_form("MEMO", "Memo", "Dept @@DEPT.\r");
    host.write_file("LISTS/SALES.DIS", "Key=SALES\nCost=5\nBOB\nCAROL\n");
  }
  // ALICE logged in on channel, at the form menu of MEMO.
  void at_form_menu(int channel) {
    host.login(channel, "ALICE");
    host.enter_module(channel);
    host.type(channel, "MEMO");
    host.messages(channel);
  }
  std::vector<std::string> type(int channel, const std::string& line) {
    host.type(channel, line);
    return host.messages(channel);
  }
  int32_t credits() { return host.account("ALICE").credits; }
  size_t mails() {
    size_t n = 0;
    for (const char* id : {"ALICE", "BOB", "CAROL"}) n += host.mail_for(id).size();
    return n;
  }
  scripted::ScriptedHost host;
};

struct RaceCase {
  const char* name;
  int32_t credits;
  const char* first;    // what the first session starts (it then waits at its first blank)
  const char* second;   // what the second session tries meanwhile
  int32_t after;        // ALICE's credits once the first send has finished
};

class TwoSessions : public ::testing::TestWithParam<RaceCase> {};

TEST_P(TwoSessions, CannotSpendTheSameCreditsTwice) {
  const RaceCase& c = GetParam();
  Board b(c.credits);
  b.at_form_menu(kFirst);
  b.at_form_menu(kSecond);
  EXPECT_TRUE(any_starts(b.type(kFirst, c.first), "<42|DEPT>"));

  std::vector<std::string> refused = b.type(kSecond, c.second);
  EXPECT_TRUE(in_order(refused, {"<57>"})) << joined(refused);
  EXPECT_FALSE(any_starts(refused, "<42|")) << joined(refused);

  std::vector<std::string> done;
  for (int answers = 0; answers < 3 && !any_starts(done, "<64|"); ++answers) done = b.type(kFirst, "Sales");
  EXPECT_TRUE(any_starts(done, "<64|")) << joined(done);
  EXPECT_EQ(b.credits(), c.after);
  EXPECT_TRUE(in_order(b.type(kSecond, c.second), {"<57>"}));   // nothing left for another send
  EXPECT_GE(b.credits(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sends, TwoSessions,
                         ::testing::Values(RaceCase{"AllUsersTwice", 5, "AY", "AY", 0},
                                           RaceCase{"ListThenAllUsers", 8, "DYSALES", "AN", 3},
                                           RaceCase{"AllUsersThenList", 9, "AY", "DNSALES", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CreditHolds, AbandoningOrFinishingASendReleasesWhatItHeld) {
  Board b(10);
  b.at_form_menu(kFirst);
  b.at_form_menu(kSecond);
  b.type(kFirst, "AN");   // holds 5 while the blanks are asked once
  EXPECT_TRUE(in_order(b.type(kFirst, "X"), {"<45>"}));
  EXPECT_TRUE(in_order(b.type(kFirst, "Y"), {"<46>"}));
  EXPECT_EQ(b.credits(), 10);

  b.type(kFirst, "AY");   // holds 5 again; X at BOB's blank ends it after ALICE's message
  b.type(kFirst, "Sales");
  b.type(kFirst, "X");
  std::vector<std::string> ended = b.type(kFirst, "Y");
  EXPECT_TRUE(in_order(ended, {"<46>", "<64|1>"})) << joined(ended);
  EXPECT_EQ(b.credits(), 5);

  // Both holds were settled: the other session may spend the remaining 5.
  EXPECT_TRUE(in_order(b.type(kSecond, "AY"), {"<63>", "<61|ALICE>", "<42|DEPT>"}));
}

struct HangUpCase {
  const char* name;
  int answered;       // blanks answered before the hang-up, one per recipient
  size_t delivered;
  int32_t after;
};

class HangUpMidSend : public ::testing::TestWithParam<HangUpCase> {};

TEST_P(HangUpMidSend, WithBlanksPerRecipientChargesWhatWasDelivered) {
  const HangUpCase& c = GetParam();
  Board b(100);
  b.at_form_menu(kFirst);
  b.type(kFirst, "AY");
  for (int i = 0; i < c.answered; ++i) b.type(kFirst, "Sales");
  b.host.hangup(kFirst);
  EXPECT_EQ(b.mails(), c.delivered);
  EXPECT_EQ(b.credits(), c.after);

  b.at_form_menu(kSecond);   // nothing stays held for the hung-up channel
  EXPECT_TRUE(in_order(b.type(kSecond, "AY"), {"<63>", "<61|ALICE>"}));
}

INSTANTIATE_TEST_SUITE_P(Points, HangUpMidSend,
                         ::testing::Values(HangUpCase{"AtTheFirstBlank", 0, 0, 100},
                                           HangUpCase{"AtTheLastBlank", 2, 2, 95}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CreditHolds, ABalanceLoweredDuringTheSendIsChargedDownToZeroOnly) {
  Board b(5);
  b.at_form_menu(kFirst);
  b.type(kFirst, "AY");
  AccountRecord a = b.host.account("ALICE");   // the sysop takes credits away meanwhile
  a.credits = 2;
  ASSERT_TRUE(host::write_account(a));
  for (int i = 0; i < 3; ++i) b.type(kFirst, "Sales");
  EXPECT_EQ(b.mails(), 3u);
  EXPECT_EQ(b.credits(), 0);
  bool logged = false;
  for (const std::string& line : b.host.audit_lines()) {
    logged = logged || line.find("charged 2 of 5 (cut to the balance)") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

}  // namespace
