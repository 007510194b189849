// Values the host fills in from stored data go into a message as plain text: at-signs and
// tildes that users put into their accounts are neither expanded nor removed, while the
// answers a sender types for blanks are expanded as before.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/storage.h"
#include "tests/support/message_sequence.h"
#include "tests/support/scripted_host.h"

namespace {

using scripted::in_order;
using scripted::joined;

constexpr int kSender = 0;

struct Board {
  Board() {
    host.add_user("ALICE", {"GLOBAL"});
    host.login(kSender, "ALICE");
    host.messages(kSender);
  }
  // A user whose real name and phone are as given (as registration stores them).
  void user(const std::string& id, const std::string& real_name, const std::string& phone = "555") {
    host.add_user(id);
    AccountRecord a = host.account(id);
    ASSERT_LT(real_name.size(), sizeof a.real_name);
    ASSERT_LT(phone.size(), sizeof a.phone);
    std::memset(a.real_name, 0, sizeof a.real_name);
    std::memcpy(a.real_name, real_name.data(), real_name.size());
    std::memset(a.phone, 0, sizeof a.phone);
    std::memcpy(a.phone, phone.data(), phone.size());
    ASSERT_TRUE(host::write_account(a));
  }
  std::vector<std::string> type(const std::string& line) {
    host.type(kSender, line);
    return host.messages(kSender);
  }
  std::string mail_text(const std::string& id) {
    std::vector<scripted::StoredMail> mail = host.mail_for(id);
    return mail.size() == 1 ? mail[0].text : "(" + std::to_string(mail.size()) + " messages)";
  }
  scripted::ScriptedHost host;
};

TEST(StoredValues, AccountFieldsWithAtSignsAndTildesAreInsertedAsTheyAre) {
  Board b;
  b.user("BOB", "x@@FROMCREDS @@FROMPHONE ~@@T", "@@TOUSERID");
  b.user("CAROL", "~~Carol@@TOREALNAME", "~");
  b.host.add_form("CARD", "Card", "Dear @@TOREALNAME (@@TOPHONE).\r");

  for (const char* id : {"BOB", "CAROL"}) {
    std::vector<std::string> got = b.type(std::string("/F CARD ") + id);
    EXPECT_TRUE(in_order(got, {"<47|" + std::string(id) + ">"})) << joined(got);
  }
  EXPECT_EQ(b.mail_text("BOB"), "Dear x@@FROMCREDS @@FROMPHONE ~@@T (@@TOUSERID).\r");
  EXPECT_EQ(b.mail_text("CAROL"), "Dear ~~Carol@@TOREALNAME (~).\r");
}

TEST(StoredValues, ASendToEveryoneReachesEveryRecipientWhateverTheirNames) {
  Board b;
  b.user("BOB", "x@@TOREALNAME");   // expanded again, this name failed every later recipient
  b.user("CAROL", "Carol");
  b.user("DAVE", "x@@FROMREALNAME@@FROMCREDS@@");
  b.host.add_form("MEMO", "Memo", "To @@TOREALNAME: @@NOTE\r");
  b.host.enter_module(kSender);
  b.type("MEMO");

  EXPECT_TRUE(in_order(b.type("AN"), {"<41>", "<42|NOTE>"}));
  // A typed answer is still macro text: its reference takes each recipient's name.
  std::vector<std::string> got = b.type("hello @@TOUSERID");
  EXPECT_TRUE(in_order(got, {"<62>", "<61|ALICE>", "<61|BOB>", "<61|CAROL>", "<61|DAVE>", "<64|4>"}))
      << joined(got);
  EXPECT_EQ(b.mail_text("BOB"), "To x@@TOREALNAME: hello BOB\r");
  EXPECT_EQ(b.mail_text("CAROL"), "To Carol: hello CAROL\r");
  EXPECT_EQ(b.mail_text("DAVE"), "To x@@FROMREALNAME@@FROMCREDS@@: hello DAVE\r");
  EXPECT_EQ(b.host.account("ALICE").credits, 100 - 5);
}

}  // namespace
