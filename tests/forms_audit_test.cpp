// Conformance scenarios of the forms library that cut across its dialogues: a line the
// global command takes at a question of a send is never taken as that question's answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/send_one_steps.h"

using namespace send_one_steps;

namespace {

// A board whose sender ALICE holds the command key, in the module's main menu, so that a
// global command typed in the middle of a send is taken by the command handler; the host
// then hands the module an empty line marked for a new prompt.
struct CommandBoard {
  CommandBoard() {
    host.add_user("ALICE", {"GLOBAL"});
    host.add_user("BOB");
    host.add_user("CAROL");
    host.write_file("FILES/INFO.TXT", "info");
    host.add_form("PLAIN", "No default", "Plain\r");
    host.add_form("WITHFILE", "Has default", "With\r", "", "FILES\\INFO.TXT");
    host.login(0, "ALICE");
    host.enter_module(0);
  }

  std::vector<std::string> answer(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) host.type(0, line);
    return host.messages(0);
  }

  scripted::ScriptedHost host;
};

// At the receipt question (message 75), reached by each way through the file question,
// a global command brings the question again: the send waits for the sender's own
// answer, and X then still cancels it.
TEST(CommandDuringSend, TheReceiptQuestionIsAskedAgainAndXStillCancels) {
  struct Case {
    const char* name;
    std::vector<std::string> to_question;   // the form, W, and the answers up to 75
  } cases[] = {
      {"no file", {"PLAIN", "W", "BOB", "", "N"}},
      {"copy", {"WITHFILE", "W", "BOB", "", "Y", "C"}},
      {"no file from the menu", {"WITHFILE", "W", "BOB", "", "Y", "X"}},
      {"upload", {"PLAIN", "W", "BOB", "", "Y", "uploaded", "."}},
      {"upload from the menu", {"WITHFILE", "W", "BOB", "", "Y", "U", "uploaded", "."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandBoard b;
    ASSERT_TRUE(has(b.answer(c.to_question), msg(MSG_RECEIPT_PROMPT)));

    std::vector<std::string> seen = b.answer({"/F PLAIN CAROL"});
    EXPECT_TRUE(in_order(seen, {msg(MSG_SENT, {"CAROL"}), msg(MSG_RECEIPT_PROMPT)}));
    EXPECT_TRUE(b.host.mail_for("BOB").empty());

    seen = b.answer({"X"});
    EXPECT_FALSE(has(seen, msg(MSG_SENT, {"BOB"})));
    EXPECT_TRUE(b.host.mail_for("BOB").empty());
    EXPECT_EQ(b.host.mail_for("CAROL").size(), 1u);
  }
}

// After the question comes again, Y still marks the message and sends it once.
TEST(CommandDuringSend, TheAnswerTypedAfterTheCommandDecidesTheReceiptMark) {
  CommandBoard b;
  b.answer({"PLAIN", "W", "BOB", "", "N"});
  b.answer({"/F PLAIN CAROL"});
  EXPECT_TRUE(has(b.answer({"Y"}), msg(MSG_SENT, {"BOB"})));
  std::vector<scripted::StoredMail> mail = b.host.mail_for("BOB");
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].header.flags, kMailFlag10);
}

}  // namespace
