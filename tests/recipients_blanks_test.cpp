// Blank filling and the predefined macros, through the W command of the form menu.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "forms/recipients.h"
#include "host/storage.h"
#include "tests/support/send_one_steps.h"

using namespace send_one_steps;

namespace {

// Each test starts with a send already under way: W has been answered up to the first blank, so
// the first answer() in a test replies to the DEPT prompt. The form uses @@DEPT three times beside
// two predefined macros, which lets the tests tell asked text from filled text.
class BlankFilling : public SendOneBoard {
 protected:
  void SetUp() override {
    SendOneBoard::SetUp();
    // One @@DEPT opens the text and two stand on lines of their own, so a test can check the start
    // of the mail and also a whole line up to its carriage return.
    host.add_form("MEMO", "A memo", "-@@DEPT to @@TOREALNAME at @@TIME\r-@@DEPT\r-@@DEPT\r");
    open_form(0, "MEMO");
    asked = answer(0, {"W", "BOB", "", "N", "N"});   // recipient, topic, no file, no receipt
  }

  std::vector<std::string> asked;   // what the send printed up to the first blank
};

TEST_F(BlankFilling, ABlankUsedThreeTimesIsAskedOnceAndPredefinedMacrosNever) {
  EXPECT_TRUE(in_order(asked, {msg(MSG_BLANKS_INTRO), msg(MSG_BLANK_PROMPT, {"DEPT"})}));
  std::vector<std::string> seen = answer(0, {"Sales"});
  EXPECT_TRUE(has(seen, msg(MSG_SENT, {"BOB"})));
  // rfind with position 0 can match only at the start of the string, so this rejects output that
  // begins with the prefix, not output that holds it further on.
  for (const std::string& s : seen) EXPECT_NE(s.rfind("<42|", 0), 0u) << s;
  EXPECT_EQ(count(asked, msg(MSG_BLANKS_INTRO)), 1);
  std::vector<scripted::StoredMail> mail = host.mail_for("BOB");
  ASSERT_EQ(mail.size(), 1u);
  const std::string& text = mail[0].text;
  EXPECT_EQ(text.rfind("-Sales to ", 0), 0u) << text;
  // The one answer fills the other two places as well: "\r-@@DEPT\r-@@DEPT\r" becomes
  // "\r-Sales\r-Sales\r".
  EXPECT_NE(text.find("\r-Sales\r-Sales\r"), std::string::npos) << text;
  // This covers @@TIME too, whose value changes from run to run and so is not compared.
  EXPECT_EQ(text.find("@@"), std::string::npos) << text;
}

TEST_F(BlankFilling, HelpEmptyLinesRefusedAnswersAndXWithoutYKeepAsking) {
  // A line beginning with '?' is help; an empty line asks again; a single X followed by
  // anything but Y prints a carriage return and asks again; a rating of 2 is refused.
  struct Case {
    const char* line;
    std::vector<std::string> wanted;
  } cases[] = {
      {"?", {msg(MSG_BLANK_HELP, {"DEPT"}), msg(MSG_BLANK_RECIPIENT, {"BOB"}), msg(MSG_BLANK_PROMPT, {"DEPT"})}},
      {"?what is this", {msg(MSG_BLANK_HELP, {"DEPT"}), msg(MSG_BLANK_RECIPIENT, {"BOB"}), msg(MSG_BLANK_PROMPT, {"DEPT"})}},
      {"", {msg(MSG_BLANK_PROMPT, {"DEPT"})}},
      {"BADWORD and BADWORD", {msg(MSG_ANSWER_REFUSED), msg(MSG_BLANK_PROMPT, {"DEPT"})}},
  };
  // The cases share one pending send. Each must leave the DEPT blank open, or the next case would
  // type its line at another prompt.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> seen = answer(0, {c.line});
    EXPECT_TRUE(in_order(seen, c.wanted));
    EXPECT_FALSE(has(seen, msg(MSG_SENT, {"BOB"})));
  }
  // A lower-case x counts as X here.
  std::vector<std::string> seen = answer(0, {"x", "N"});
  EXPECT_TRUE(in_order(seen, {msg(MSG_ABANDON_PROMPT), msg(MSG_BLANK_PROMPT, {"DEPT"})}));
  EXPECT_FALSE(has(seen, msg(MSG_NOT_SENT)));

  // Only a line that is X alone asks about abandoning; a word that begins with X is an answer. The
  // mail also shows that none of the refused lines above was kept.
  seen = answer(0, {"Xavier"});
  EXPECT_TRUE(has(seen, msg(MSG_SENT, {"BOB"})));
  ASSERT_EQ(host.mail_for("BOB").size(), 1u);
  EXPECT_EQ(host.mail_for("BOB")[0].text.rfind("-Xavier to ", 0), 0u);
}

TEST_F(BlankFilling, AnAnswerIsStoredAsTypedWithItsSpaces) {
  std::vector<std::string> seen = answer(0, {"x "});   // not a single x: an answer
  EXPECT_FALSE(has(seen, msg(MSG_ABANDON_PROMPT)));
  EXPECT_TRUE(has(seen, msg(MSG_SENT, {"BOB"})));
  answer(0, {"W", "BOB", "", "N", "N"});   // the form menu prompts again after a send
  answer(0, {"  Xa  vier  "});
  const std::vector<scripted::StoredMail> mail = host.mail_for("BOB");
  ASSERT_EQ(mail.size(), 2u);
  // Two spaces stand before "to": one typed after the x, one from the form.
  EXPECT_EQ(mail[0].text.rfind("-x  to ", 0), 0u) << mail[0].text;
  // The search uses a line that holds only the blank, so the carriage return right after the
  // answer proves that its trailing spaces were kept.
  EXPECT_NE(mail[1].text.find("\r-  Xa  vier  \r"), std::string::npos) << mail[1].text;
}

TEST_F(BlankFilling, XThenYAbandonsAndTheNextSendStartsClean) {
  // Read before the abandonment, to show below that a send given up does not move the counter.
  int32_t counter = host.mail_counter();
  std::vector<std::string> seen = answer(0, {"X", "y"});
  EXPECT_TRUE(in_order(seen, {msg(MSG_ABANDON_PROMPT), msg(MSG_NOT_SENT)}));
  EXPECT_FALSE(has(seen, msg(MSG_SENT, {"BOB"})));
  EXPECT_TRUE(host.mail_for("BOB").empty());
  EXPECT_EQ(host.mail_counter(), counter);

  // The abandoned answers are gone: the next send asks the blank again.
  seen = answer(0, {"W", "BOB", "", "N", "N"});
  EXPECT_TRUE(in_order(seen, {msg(MSG_BLANKS_INTRO), msg(MSG_BLANK_PROMPT, {"DEPT"})}));
  seen = answer(0, {"Stores"});
  EXPECT_TRUE(has(seen, msg(MSG_SENT, {"BOB"})));
}

}  // namespace

// ALICE sends and BOB receives, so the TO macros must take his fields and the FROM macros hers.
// The values differ between the two, and a mix-up of sides would show.
TEST(PredefinedMacros, EveryAccountFieldOfBothSidesExpands) {
  scripted::ScriptedHost host;
  host.add_user("ALICE");
  host.add_user("BOB");
  AccountRecord bob = host.account("BOB");
  std::strcpy(bob.real_name, "Bob Brown");
  std::strcpy(bob.address1, "1 High St");
  std::strcpy(bob.address4, "Leeds");
  std::strcpy(bob.phone, "0113 555");
  std::strcpy(bob.birthday, "1 April");
  std::strcpy(bob.class_name, "PAYING");
  // Numbers print plainly: -5 keeps its sign, 1234567 gets no separators and 0 is printed, not
  // left empty.
  bob.credits = -5;
  bob.days_left = 30;
  bob.total_credits = 1234567;
  bob.total_paid = 0;
  ASSERT_TRUE(host::write_account(bob));
  AccountRecord alice = host.account("ALICE");
  std::strcpy(alice.real_name, "Alice Adams");
  alice.days_left = -2;
  ASSERT_TRUE(host::write_account(alice));
  host.login(0, "ALICE");

  // The bars keep neighbouring fields apart, so an empty or misplaced expansion changes the
  // compared text.
  const char* text =
      "|@@TOUSERID|@@TOREALNAME|@@TOADDR1|@@TOADDR4|@@TOPHONE|@@TOBDAY|@@TOCLASS\r"
      "|@@TODAYSLEFT|@@TOCREDS|@@TOTOTCREDS|@@TOTOTPAID\r"
      "|@@FROMUSERID|@@FROMREALNAME|@@FROMDAYSLEFT\r";
  host.add_form("ALL", "Every macro", text);
  host.enter_module(0);
  host.type(0, "ALL");
  host.type(0, "W");
  host.type(0, "BOB");
  host.type(0, "");
  host.type(0, "N");
  std::vector<std::string> seen = host.messages(0);
  host.type(0, "N");
  seen = host.messages(0);
  EXPECT_FALSE(has(seen, msg(MSG_BLANKS_INTRO))) << "no predefined macro is a blank";
  ASSERT_EQ(host.mail_for("BOB").size(), 1u);
  EXPECT_EQ(host.mail_for("BOB")[0].text,
            "|BOB|Bob Brown|1 High St|Leeds|0113 555|1 April|PAYING\r"
            "|30|-5|1234567|0\r"
            "|ALICE|Alice Adams|-2\r");
}

TEST(LookupUserId, FindsTheAccountAsStoredAndRefusesTextsThatDoNotFit) {
  scripted::ScriptedHost host;
  host.add_user("Mary Smith");
  struct Case {
    std::string typed;
    Lookup found;
    std::string after;
  } cases[] = {
      {"mary smith", Lookup::kFound, "Mary Smith"},
      {"MARY SMITH", Lookup::kFound, "Mary Smith"},
      {"Mary", Lookup::kNoAccount, "Mary"},
      {"NOBODY", Lookup::kNoAccount, "NOBODY"},
      {"mary smith" + std::string(19, ' '), Lookup::kFound, "Mary Smith"},   // 29 characters
      {std::string(30, 'M'), Lookup::kNoAccount, std::string(30, 'M')},
      {"mary smith" + std::string(40, 'x'), Lookup::kNoAccount, "mary smith" + std::string(40, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.typed + "]");
    // The zeroed buffer ends every text with a NUL; the longest case has 50 characters, which
    // leaves room in 64.
    char text[64] = {};
    std::memcpy(text, c.typed.data(), c.typed.size());
    EXPECT_EQ(lookup_user_id(text), c.found);
    // The lookup writes into its argument. A match replaces the typed text with the stored
    // spelling, so "mary smith" with 19 trailing spaces comes back as "Mary Smith"; without a
    // match the text stays as typed.
    EXPECT_EQ(std::string(text), c.after);
  }
}
