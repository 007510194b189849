// Sends to every user end to end over telnet: a registered real name full of macro syntax
// goes into the mail as typed and stops no send, two sessions of one user cannot spend the
// same credits, and a caller who hangs up in the middle of a send pays for what went out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/storage.h"
#include "tests/support/board_process.h"

namespace {

using namespace std::chrono_literals;
using e2e::BoardProcess;
using e2e::contains;
using e2e::TelnetClient;

constexpr const char* kMenuPrompt = "Your choice: ";
constexpr int kBulkCharge = 10;   // option 5 of the board's message source

std::string credits_field(int credits) { return "credits=" + std::to_string(credits) + "\t"; }

// Wait until the user's stored balance is credits; false when 5 s pass first.
bool credits_become(BoardProcess& board, const std::string& id, int credits) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!contains(board.user_line(id), credits_field(credits))) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The texts of the messages in user's mailbox, read from the stopped board's mail base.
std::vector<std::string> mail_texts(BoardProcess& board, const std::string& user) {
  std::string error;
  EXPECT_TRUE(board.start_host_here(&error)) << error;
  std::vector<std::string> texts;
  for (const host::MailSummary& m : host::list_mail(user)) {
    MailHeader header{};
    std::string text;
    if (host::read_mail(m.number, &header, &text)) texts.push_back(text);
  }
  host::stop_host();
  return texts;
}

// Register user_id over telnet with the given real name; the top menu is shown after.
void register_user(BoardProcess& board, const std::string& user_id, const std::string& real_name) {
  TelnetClient c(board.port());
  c.expect("User-ID (or NEW to register): ");
  c.line("new");
  c.expect("Choose a user-ID");
  c.line(user_id);
  c.expect("Choose a password");
  c.line("secret-1");
  c.expect("again: ");
  c.line("secret-1");
  c.expect("real name: ");
  c.line(real_name);
  for (int i = 0; i < 4; ++i) {
    c.expect("Address, line");
    c.line("");
  }
  c.expect("Phone number: ");
  c.line("555-0100");
  c.expect("Birthday: ");
  c.line("");
  c.expect("Screen width");
  c.line("");
  c.expect(kMenuPrompt);
  c.line("G");
  EXPECT_TRUE(c.closed_by_peer());
}

// In the module at the form menu of WELCOME (its one blank is MEETINGDAY).
void at_welcome(TelnetClient& c) {
  c.line("F WELCOME");
  c.expect("<34>");
}

TEST(Credits, ARealNameWithMacrosIsSentAsTypedAndASendToEveryoneReachesEveryone) {
  BoardProcess board;
  board.write_file("card.txt", "Name: CARD\nDescription: A card\n\nDear @@TOREALNAME, from @@FROMUSERID.\n");
  ASSERT_EQ(board.sysop({"form", "import", board.path("card.txt")}).status, 0);
  board.start();
  board.add_user("Bob", "bobs-pw", {"--credits", "100"});
  board.add_user("Zed", "zeds-pw");
  register_user(board, "Ann", "x@@TOREALNAME ~@@FROMCREDS");

  TelnetClient bob(board.port());
  bob.log_in("Bob", "bobs-pw");
  bob.line("F CARD");
  bob.expect("<34>");
  bob.line("AN");   // no blanks: the form goes to everyone at once
  const std::string sent = bob.expect("<34>");
  EXPECT_TRUE(contains(sent, "<61|Zed>")) << sent;
  EXPECT_TRUE(contains(sent, "<64|4>")) << sent;   // Ann, Bob, SYSOP and Zed
  EXPECT_FALSE(contains(sent, "<70|")) << sent;
  EXPECT_TRUE(contains(board.user_line("Bob"), credits_field(100 - kBulkCharge)));
  EXPECT_TRUE(contains(sent, "Charged 10 credits; 90 left.")) << sent;   // told after the charge
  bob.line("X");
  bob.line("X");
  EXPECT_TRUE(contains(bob.expect(kMenuPrompt), "(your credits: 90)"));
  board.stop();

  const std::vector<std::string> ann = mail_texts(board, "Ann");
  ASSERT_EQ(ann.size(), 1u);
  EXPECT_TRUE(contains(ann[0], "Dear x@@TOREALNAME ~@@FROMCREDS, from Bob.")) << ann[0];
  EXPECT_EQ(mail_texts(board, "Zed").size(), 1u);
}

TEST(Credits, TwoSessionsOfOneUserCannotBothPassTheCheck) {
  BoardProcess board;
  board.start();
  board.add_user("Bob", "bobs-pw", {"--credits", std::to_string(kBulkCharge)});
  TelnetClient first(board.port());
  TelnetClient second(board.port());
  first.log_in("Bob", "bobs-pw");
  second.log_in("Bob", "bobs-pw");
  at_welcome(first);
  at_welcome(second);

  first.line("AY");   // holds the charge, then asks the first recipient's blank
  first.expect("<42|MEETINGDAY>");
  second.line("AY");
  EXPECT_TRUE(contains(second.expect("<34>"), "<57>"));

  for (int recipient = 0; recipient < 2; ++recipient) {   // Bob and SYSOP
    if (recipient > 0) first.expect("<42|MEETINGDAY>");
    first.line("Friday");
  }
  EXPECT_TRUE(contains(first.expect("<34>"), "<64|2>"));
  EXPECT_TRUE(contains(board.user_line("Bob"), credits_field(0)));
  second.line("AY");
  EXPECT_TRUE(contains(second.expect("<34>"), "<57>"));
  EXPECT_TRUE(contains(board.user_line("Bob"), credits_field(0)));
}

TEST(Credits, AHangUpInTheMiddleOfASendWithBlanksPerRecipientChargesWhatWentOut) {
  BoardProcess board;
  board.start();
  board.add_user("Ann", "anns-pw");
  board.add_user("Bob", "bobs-pw", {"--credits", "100"});
  {
    TelnetClient bob(board.port());
    bob.log_in("Bob", "bobs-pw");
    at_welcome(bob);
    bob.line("AY");
    for (const char* recipient : {"ANN", "BOB"}) {
      bob.expect("<42|MEETINGDAY>");
      bob.line(std::string("Friday for ") + recipient);
    }
    bob.expect("<42|MEETINGDAY>");   // SYSOP's blank: the caller hangs up instead
    bob.close();
  }
  EXPECT_TRUE(credits_become(board, "Bob", 100 - kBulkCharge)) << board.user_line("Bob");
  board.stop();
  EXPECT_EQ(mail_texts(board, "Ann").size(), 1u);
  EXPECT_EQ(mail_texts(board, "Bob").size(), 1u);
  EXPECT_EQ(mail_texts(board, "SYSOP").size(), 0u);
}

}  // namespace
