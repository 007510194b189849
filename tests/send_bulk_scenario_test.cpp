// Sending a form to every account and to distribution lists, on the scripted host: the
// type-ahead of the menus, blanks per recipient and once for all, abandoning, the list
// rules, charges, and accounts changing while the send runs.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "forms/module.h"
#include "host/storage.h"
#include "tests/support/message_sequence.h"
#include "tests/support/scripted_host.h"

namespace {

using scripted::any_starts;
using scripted::count_of;
using scripted::in_order;
using scripted::joined;
using scripted::msg;

constexpr int kSender = 0;

// Holds the scripted host and the steps the bulk tests share. Accounts, forms and list files are
// set up first, then at_form_menu brings ALICE to the form, and from there each call of type is
// one answer in the dialogue.
struct Board {
  explicit Board(scripted::Options options = {}) : host(options) {}

  // ALICE (the sender, holding SALES) and the accounts the test names, all with 100 credits.
  void users(const std::vector<std::string>& others, int32_t sender_credits = 100) {
    host.add_user("ALICE", {"SALES"}, sender_credits);
    for (const std::string& id : others) host.add_user(id);
  }
  // ALICE at the form menu of the form NAME.
  void at_form_menu(const std::string& name) {
    host.login(kSender, "ALICE");
    host.enter_module(kSender);
    host.type(kSender, name);
    // Reading the messages also consumes them. Without this the first type() of a test would
    // return the login and menu messages along with its own.
    host.messages(kSender);
  }
  // Returns only what was printed since the previous read, which is why some tests can compare the
  // result with an exact list.
  std::vector<std::string> type(const std::string& line) {
    host.type(kSender, line);
    return host.messages(kSender);
  }
  int32_t credits() { return host.account("ALICE").credits; }
  size_t mails(const std::string& id) { return host.mail_for(id).size(); }
  // A reference to the live channel state, so each check sees the values as they are after the
  // latest line.
  const ChannelFormState& state() { return g_forms.states[kSender]; }

  scripted::ScriptedHost host;
};

// ---- The menu of a bulk send and its type-ahead

TEST(BulkSendMenu, ACommandAloneAsksOnceAndWaitsForTheAnswer) {
  Board b;
  b.users({"BOB"});
  b.host.add_form("HELLO", "Greetings", "Hello @@TOUSERID.\r");
  b.at_form_menu("HELLO");

  std::vector<std::string> asked = b.type("A");
  // The count guards against the question being printed a second time when nothing was typed ahead
  // to answer it.
  EXPECT_EQ(count_of(asked, "<48>"), 1) << joined(asked);
  EXPECT_FALSE(any_starts(asked, "<61|")) << joined(asked);

  std::vector<std::string> sent = b.type("Y");
  // Y chooses blanks per recipient. HELLO has only a name the module fills in itself, so the send
  // still runs through both accounts without stopping for an answer.
  EXPECT_TRUE(in_order(sent, {"<63>", "<61|ALICE>", "<61|BOB>", "<64|2>"})) << joined(sent);
  EXPECT_EQ(b.mails("ALICE"), 1u);   // the sender's own account is one of all users
  EXPECT_EQ(b.mails("BOB"), 1u);
  // The bulk charge of 5 is taken once for the whole send, not once for each of the two messages.
  EXPECT_EQ(b.credits(), 100 - 5);
}

// Help and an unknown letter both lead back to the same question, and a lower-case x cancels as X
// does. None of these steps may send or charge anything.
TEST(BulkSendMenu, QuestionMarkShowsHelpAndOtherAnswersAskAgain) {
  Board b;
  b.users({});
  b.host.add_form("HELLO", "Greetings", "Hello.\r");
  b.at_form_menu("HELLO");
  EXPECT_TRUE(in_order(b.type("A"), {"<48>"}));
  EXPECT_TRUE(in_order(b.type("?"), {"<49>", "<48>"}));
  EXPECT_TRUE(in_order(b.type("Q"), {"<48>"}));
  EXPECT_TRUE(in_order(b.type("x"), {"<46>"}));
  EXPECT_EQ(b.mails("ALICE"), 0u);
  EXPECT_EQ(b.credits(), 100);
}

// One line typed at the form menu that carries the answers to the questions after it.
struct TypeAheadCase {
  const char* line;
  const char* starts;   // the message that shows sending has begun
};

// GoogleTest finds this overload by argument-dependent lookup and prints the typed line for a
// failed case instead of the raw bytes of the struct.
void PrintTo(const TypeAheadCase& c, std::ostream* os) { *os << c.line; }

class BulkSendTypeAhead : public ::testing::TestWithParam<TypeAheadCase> {};

// The first question is still printed once although its answer is already there; only the wait is
// skipped.
TEST_P(BulkSendTypeAhead, AnswersTheFirstQuestionWithoutWaiting) {
  Board b;
  b.users({"BOB"});
  b.host.add_form("HELLO", "Greetings", "Hello @@TOUSERID.\r");
  // The key is SALES because that is the one ALICE holds, so the list opens for her. The typed
  // name "sales" must find this file too, which needs the name put into upper case.
  b.host.write_file("LISTS/SALES.DIS", "Key=SALES\nCost=1\nBOB\n");
  b.at_form_menu("HELLO");
  std::vector<std::string> got = b.type(GetParam().line);
  EXPECT_EQ(count_of(got, "<48>"), 1) << joined(got);
  EXPECT_TRUE(in_order(got, {GetParam().starts, "<61|BOB>"})) << joined(got);
  // Only the start of the report is compared because the count depends on the command: all users
  // makes 2 (ALICE and BOB), the list makes 1.
  EXPECT_TRUE(any_starts(got, "<64|")) << joined(got);
  EXPECT_EQ(b.mails("BOB"), 1u);
}

// In "DNSALES" D picks a list, N asks blanks once for all, and the rest is the list name. Spaces
// between these parts are skipped on the command line, unlike in an answer typed on its own line,
// where " N" is not N.
INSTANTIATE_TEST_SUITE_P(Lines, BulkSendTypeAhead,
                         ::testing::Values(TypeAheadCase{"AY", "<63>"}, TypeAheadCase{"AN", "<62>"},
                                           TypeAheadCase{"DNSALES", "<54|SALES.DIS>"},
                                           TypeAheadCase{"DYsales", "<54|SALES.DIS>"},
                                           TypeAheadCase{"D N SALES", "<54|SALES.DIS>"},
                                           TypeAheadCase{" AY", "<63>"},   // spaces before the letter
                                           TypeAheadCase{"A Y ", "<63>"}));

TEST(BulkSendMenu, DistributionPromptHelpCancelAndTypeAheadOfTheName) {
  Board b;
  b.users({"BOB"});
  b.host.add_form("HELLO", "Greetings", "Hello.\r");
  b.at_form_menu("HELLO");
  // The N is used up by the first question and nothing is left for the list name, so the dialogue
  // stops at the list prompt.
  std::vector<std::string> got = b.type("DN");
  EXPECT_TRUE(in_order(got, {"<48>", "<50>", "<51>"})) << joined(got);
  EXPECT_TRUE(in_order(b.type("?"), {"<52>", "<51>"}));
  // A name that cannot be opened brings the prompt back instead of ending the send, so the sender
  // can try another.
  EXPECT_TRUE(in_order(b.type("MISSING"), {"<53>", "<51>"}));
  EXPECT_TRUE(in_order(b.type("X"), {"<46>"}));
  EXPECT_EQ(b.mails("BOB"), 0u);
  EXPECT_EQ(b.credits(), 100);
}

// Only the letter that led to a question is taken ahead: an answer typed on its own line
// is that question's answer alone, and its tail never answers the next question.
TEST(BulkSendMenu, AWholeWordAnswerDoesNotFeedItsTailIntoTheListPrompt) {
  struct Case {
    const char* name;
    const char* default_file;
    std::vector<std::string> lines;   // after the last one the list prompt waits
  } cases[] = {
      {"waited answer", "", {"D", "No"}},
      {"waited answer after help", "", {"D?", "Nope"}},
      {"answer to the reference question", "FILES\\MANUAL.TXT", {"DN", "Yes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    b.users({"BOB"});
    b.host.write_file("FILES/MANUAL.TXT", "the manual");
    // The tail of "No" is O and the tail of "Yes" is ES. Lists with those names, an empty key and
    // no cost would open and mail BOB at once if a tail leaked into the prompt.
    b.host.write_file("LISTS/O.DIS", "Key=\nCost=0\nBOB\n");   // what the tail would open
    b.host.write_file("LISTS/ES.DIS", "Key=\nCost=0\nBOB\n");
    b.host.add_form("HELLO", "Greetings", "Hello.\r", "", c.default_file);
    b.at_form_menu("HELLO");
    std::vector<std::string> got;
    // Each pass overwrites got, so the checks below see only the replies to the last line.
    for (const std::string& line : c.lines) got = b.type(line);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "<51>") << joined(got);
    // Both outcomes of a leaked tail are excluded: <54| if it named a list that exists, and <53>
    // if it did not, as with the "ope" of "Nope".
    EXPECT_FALSE(any_starts(got, "<53>") || any_starts(got, "<54|")) << joined(got);
    // No SALES list exists in this test. The <53> for it shows that the prompt was really waiting
    // and takes the next line as a name.
    EXPECT_TRUE(in_order(b.type("SALES"), {"<53>", "<51>"}));
    EXPECT_EQ(b.mails("BOB"), 0u);
  }
}

// The answers of the bulk dialogue are used as typed: nothing trims them, and only X alone
// cancels at the list prompt.
TEST(BulkSendMenu, AnswersAreUsedAsTyped) {
  Board b;
  b.users({"BOB"});
  b.host.add_form("HELLO", "Greetings", "Hello.\r");
  b.at_form_menu("HELLO");
  // Exact lists are compared here, not just their order, so any additional message after an answer
  // would fail the test.
  EXPECT_EQ(b.type("D"), (std::vector<std::string>{"<48>"}));
  EXPECT_EQ(b.type(" N"), (std::vector<std::string>{"<48>"}));   // a space is not N
  EXPECT_TRUE(in_order(b.type("N"), {"<50>", "<51>"}));
  // Each of these is taken as a file name and not found. A space before or after the X, or more
  // text behind it, is enough to stop it from cancelling.
  for (const char* line : {"X ", " X", "x y"}) {
    EXPECT_EQ(b.type(line), (std::vector<std::string>{"<53>", "<51>"})) << "[" << line << "]";
  }
  // Cancelling ends the send and shows the form menu again in the same step.
  EXPECT_EQ(b.type("x"), (std::vector<std::string>{"<46>", "<34>"}));
  EXPECT_EQ(b.mails("BOB"), 0u);
}

// " Y" starts with a space, so it counts as a no and the mail has flags 0. "Y " and "yes" both
// start with a y of either case and attach the file. The send goes ahead whichever answer is
// given.
TEST(BulkSendDefaultFile, TheReferenceAnswerIsJudgedByItsFirstCharacterAsTyped) {
  struct Case {
    const char* answer;
    uint16_t flags;
  } cases[] = {{" Y", 0}, {"Y ", 0xE0}, {"yes", 0xE0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Board b;
    b.users({"BOB"});
    b.host.write_file("FILES/MANUAL.TXT", "the manual");
    b.host.add_form("HELLO", "Greetings", "Hello.\r", "", "FILES\\MANUAL.TXT");
    b.at_form_menu("HELLO");
    // This answers the menu and the blanks question, which leaves the question about the default
    // file waiting for the answer of the case.
    b.type("AN");
    EXPECT_TRUE(in_order(b.type(c.answer), {"<62>", "<64|2>"}));
    // Stops the test here if there is no mail, since the next line indexes the first element.
    ASSERT_EQ(b.mails("BOB"), 1u);
    EXPECT_EQ(b.host.mail_for("BOB")[0].header.flags, c.flags);
  }
}

// ---- Blanks

TEST(BulkSendBlanks, PerRecipientAreAskedAgainForEveryRecipientWithItsHelp) {
  Board b;
  b.users({"BOB", "CAROL"});
  // TOUSERID is filled in from the recipient, so DEPT is the only blank the sender is asked for.
  b.host.add_form("MEMO", "Memo", "To @@TOUSERID of @@DEPT.\r");
  b.at_form_menu("MEMO");

  // Recipients come in order of their IDs. The send halts at the first one, ALICE, until her blank
  // is filled, and each later answer delivers one message and moves on to the next account.
  EXPECT_TRUE(in_order(b.type("AY"), {"<63>", "<61|ALICE>", "<41>", "<42|DEPT>"}));
  // The help has to name the recipient whose blank is open, here ALICE and BOB two steps later. A
  // name kept from the start of the send would show up there.
  EXPECT_TRUE(in_order(b.type("?"), {"<43|DEPT>", "<44|ALICE>", "<42|DEPT>"}));
  EXPECT_TRUE(in_order(b.type("Accounts"), {"<61|BOB>", "<41>", "<42|DEPT>"}));
  EXPECT_TRUE(in_order(b.type("?"), {"<43|DEPT>", "<44|BOB>"}));
  EXPECT_TRUE(in_order(b.type("Bakery"), {"<61|CAROL>", "<41>", "<42|DEPT>"}));
  EXPECT_TRUE(in_order(b.type("Cellar"), {"<64|3>"}));

  ASSERT_EQ(b.mails("BOB"), 1u);
  EXPECT_NE(b.host.mail_for("BOB")[0].text.find("To BOB of Bakery."), std::string::npos);
  EXPECT_NE(b.host.mail_for("CAROL")[0].text.find("Cellar"), std::string::npos);
  EXPECT_EQ(std::string(b.host.mail_for("BOB")[0].header.topic), "Memo");
  // Three messages still cost one charge of 5.
  EXPECT_EQ(b.credits(), 95);
  // The macro table and the text buffer belong to the running send. Null pointers show that its
  // end has let go of both.
  EXPECT_EQ(b.state().macros, nullptr);
  EXPECT_EQ(b.state().text_buffer, nullptr);
}

TEST(BulkSendBlanks, OnceForAllAreAskedOnceWithoutRecipientAndWithoutPredefinedNames) {
  Board b;
  b.users({"BOB", "CAROL"});
  // Four names, but only DEPT may be asked: the two recipient names and the time are predefined,
  // even though no recipient is known yet when the blanks are filled.
  b.host.add_form("MEMO", "Memo", "@@TOUSERID @@TOREALNAME @@TIME of @@DEPT.\r");
  b.at_form_menu("MEMO");

  std::vector<std::string> asked = b.type("AN");
  EXPECT_TRUE(in_order(asked, {"<41>", "<42|DEPT>"})) << joined(asked);
  EXPECT_EQ(count_of(asked, "<42|DEPT>"), 1);
  // Message 62 announces the sending, so it must not appear before the last blank is answered.
  EXPECT_FALSE(any_starts(asked, "<62>"));
  std::vector<std::string> help = b.type("?");
  EXPECT_TRUE(in_order(help, {"<43|DEPT>", "<42|DEPT>"})) << joined(help);
  // The line of help that names a recipient is left out, since these answers serve all of them.
  EXPECT_FALSE(any_starts(help, "<44|"));

  std::vector<std::string> sent = b.type("Sales");
  EXPECT_TRUE(in_order(sent, {"<62>", "<61|ALICE>", "<61|BOB>", "<61|CAROL>", "<64|3>"}))
      << joined(sent);
  // The answer is kept for the whole run. A DEPT prompt here would mean it was lost between two
  // recipients.
  EXPECT_FALSE(any_starts(sent, "<42|"));
  for (const char* id : {"ALICE", "BOB", "CAROL"}) {
    ASSERT_EQ(b.mails(id), 1u) << id;
    const std::string text = b.host.mail_for(id)[0].text;
    // A search with rfind from position 0 can match only at the very start of the text, so this
    // checks a prefix.
    EXPECT_EQ(text.rfind(id, 0), 0u) << text;   // each message names its own recipient
    EXPECT_NE(text.find("of Sales."), std::string::npos) << text;
  }
}

// The answer "First" sends ALICE's message, and X comes at BOB's blank. What has gone out stays
// sent, is reported as 1 and costs the full charge of 5, as the charge does not depend on how many
// were reached.
TEST(BulkSendAbandon, PerRecipientAtTheSecondChargesAndReportsWhatWasSent) {
  Board b;
  b.users({"BOB", "CAROL"});
  b.host.add_form("MEMO", "Memo", "Dept @@DEPT.\r");
  b.at_form_menu("MEMO");
  b.type("AY");
  b.type("First");
  // X does not end the send by itself; it raises a question that has to be answered with Y.
  EXPECT_TRUE(in_order(b.type("X"), {"<45>"}));
  std::vector<std::string> end = b.type("Y");
  EXPECT_TRUE(in_order(end, {"<46>", "<64|1>"})) << joined(end);
  EXPECT_EQ(b.mails("ALICE"), 1u);
  EXPECT_EQ(b.mails("BOB") + b.mails("CAROL"), 0u);
  EXPECT_EQ(b.credits(), 95);
}

// The send stays intact while the question is open. ALICE is the only account, so the resumed send
// ends with a count of 1.
TEST(BulkSendAbandon, NoToTheQuestionAsksTheSameBlankAgain) {
  Board b;
  b.users({});
  b.host.add_form("MEMO", "Memo", "Dept @@DEPT.\r");
  b.at_form_menu("MEMO");
  b.type("AN");
  b.type("X");
  std::vector<std::string> again = b.type("N");
  EXPECT_TRUE(in_order(again, {"<42|DEPT>"})) << joined(again);
  EXPECT_TRUE(in_order(b.type("Kept"), {"<62>", "<64|1>"}));
}

struct AbandonOnceCase {
  const char* command;
};

void PrintTo(const AbandonOnceCase& c, std::ostream* os) { *os << c.command; }

// Runs the same abandoned dialogue for all users and for a list. In both the blanks are asked
// once, before the first message, so there is nothing to charge for.
class BulkSendAbandonOnce : public ::testing::TestWithParam<AbandonOnceCase> {};

TEST_P(BulkSendAbandonOnce, SendsNothingChargesNothingAndClosesTheList) {
  Board b;
  b.users({"BOB"});
  b.host.add_form("MEMO", "Memo", "Dept @@DEPT.\r");
  // The cost of 7 differs from the bulk charge of 5, so a wrong charge would show which of the two
  // was taken.
  b.host.write_file("LISTS/SALES.DIS", "Key=\nCost=7\nBOB\n");
  b.at_form_menu("MEMO");
  EXPECT_TRUE(in_order(b.type(GetParam().command), {"<41>", "<42|DEPT>"}));
  b.type("X");
  std::vector<std::string> end = b.type("Y");
  EXPECT_TRUE(in_order(end, {"<46>"})) << joined(end);
  EXPECT_FALSE(any_starts(end, "<62>"));
  // Unlike a send abandoned between recipients, this one has not begun, so there is no report at
  // all, not even one with a count of 0.
  EXPECT_FALSE(any_starts(end, "<64|"));
  EXPECT_EQ(b.mails("BOB") + b.mails("ALICE"), 0u);
  EXPECT_EQ(b.credits(), 100);
  // For "DNSALES" the list was opened before the blanks were asked, so abandoning them must close
  // it as well.
  EXPECT_EQ(b.state().distribution, nullptr);
  EXPECT_EQ(b.state().macros, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Commands, BulkSendAbandonOnce,
                         ::testing::Values(AbandonOnceCase{"AN"}, AbandonOnceCase{"DNSALES"}));

// The blanks asked once start from the sender's own account; when it cannot be read the
// sender is told in a plain line, and nothing is sent or charged.
TEST(BulkSendBlanks, ASenderWhoseAccountCannotBeReadIsToldAndNothingIsSent) {
  for (const char* command : {"AN", "DNSALES"}) {
    SCOPED_TRACE(command);
    Board b;
    b.users({"BOB"});
    b.host.add_form("MEMO", "Memo", "Dept @@DEPT.\r");
    b.host.write_file("LISTS/SALES.DIS", "Key=\nCost=7\nBOB\n");
    b.at_form_menu("MEMO");
    // The account goes only after the form menu is reached, so the send meets the missing account
    // when it starts on the blanks.
    b.host.remove_user("ALICE");
    // The notice is plain text without a message number, so the raw output is searched instead of
    // the list of messages.
    b.host.type(kSender, command);
    const std::string out = b.host.output(kSender);
    EXPECT_NE(out.find("Your own account cannot be read just now, so nothing was sent."), std::string::npos)
        << out;
    EXPECT_EQ(out.find("<41>"), std::string::npos) << out;
    EXPECT_EQ(out.find("<62>"), std::string::npos) << out;
    EXPECT_EQ(out.find("<64|"), std::string::npos) << out;
    EXPECT_NE(out.find("<34>"), std::string::npos) << out;   // back at the form menu
    EXPECT_EQ(b.mails("BOB"), 0u);
    EXPECT_EQ(b.state().macros, nullptr);
    // The list command had its file open when the account could not be read, so this way out has
    // to close it too.
    EXPECT_EQ(b.state().distribution, nullptr);
  }
}

// ---- Distribution lists

struct ListCase {
  // Serves as the name of the generated test as well, so it must be unique in the table and hold
  // only characters GoogleTest accepts in a test name.
  const char* name;
  std::string file;
  std::vector<std::string> want;       // in this order
  std::vector<std::string> mailed;     // accounts that get one message each
  // The Cost of the list when at least one message went out, and 0 when none did.
  int32_t charged;
  bool reported;                       // message 64 printed
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class DistributionList : public ::testing::TestWithParam<ListCase> {};

TEST_P(DistributionList, SendsAsItsLinesSay) {
  const ListCase& c = GetParam();
  Board b;
  b.users({"SYSOP", "JOHN DOE", "BOB"});
  b.host.add_form("HELLO", "Greetings", "Hello @@TOUSERID.\r");
  b.host.write_file("LISTS/SALES.DIS", c.file);
  b.at_form_menu("HELLO");
  // HELLO needs no answers from the sender, so this one line runs the list from its first to its
  // last entry.
  std::vector<std::string> got = b.type("DNSALES");
  EXPECT_TRUE(in_order(got, c.want)) << joined(got);
  EXPECT_EQ(any_starts(got, "<64|"), c.reported) << joined(got);
  // The total over all four accounts has to match the number of expected mails. Together with
  // exactly one mail for each named account, this rules out mail to anyone else.
  size_t total = 0;
  for (const char* id : {"ALICE", "SYSOP", "JOHN DOE", "BOB"}) total += b.mails(id);
  EXPECT_EQ(total, c.mailed.size());
  for (const std::string& id : c.mailed) EXPECT_EQ(b.mails(id), 1u) << id;
  EXPECT_EQ(b.credits(), 100 - c.charged);
  // The file has to be closed whichever way the list ends, including refusals over the key (<56>),
  // the format (<55>) or the cost (<57>).
  EXPECT_EQ(b.state().distribution, nullptr);
}

// Longer than the 99 characters one read takes, so a line of it is treated as two user IDs.
const std::string k150(150, 'Q');

// ALICE has 100 credits, so a cost of 101 is refused before anything is sent. Unknown IDs do not
// stop a list: with none found it still reports a count of 0 and leaves the cost of 3 uncharged.
// The 92 k's and "=SALES" make a key line of 98 characters, where a line end counted as part of
// the line would reach the limit and shift the lines after it.
INSTANTIATE_TEST_SUITE_P(
    Files, DistributionList,
    ::testing::Values(
        ListCase{"Example", "Key=SALES\nCost=10\nSYSOP\nJOHN DOE.\n",
                 {"<54|SALES.DIS>", "<62>", "<61|SYSOP>", "<61|JOHN DOE>", "<64|2>"},
                 {"SYSOP", "JOHN DOE"}, 10, true},
        ListCase{"DosLineEnds", "Key=SALES\r\nCost=10\r\nSYSOP\r\n",
                 {"<61|SYSOP>", "<64|1>"}, {"SYSOP"}, 10, true},
        ListCase{"EmptyKeyIsOpenToAll", "Key=\nCost=1\nBOB\n", {"<61|BOB>", "<64|1>"}, {"BOB"}, 1, true},
        ListCase{"KeyTheSenderLacks", "Key=MANAGERS\nCost=1\nBOB\n", {"<56>"}, {}, 0, false},
        ListCase{"NoEqualsOnLineOne", "Key SALES\nCost=1\nBOB\n", {"<55>"}, {}, 0, false},
        ListCase{"NoEqualsOnLineTwo", "Key=\nCost 1\nBOB\n", {"<55>"}, {}, 0, false},
        ListCase{"EmptyFile", "", {"<55>"}, {}, 0, false},
        ListCase{"CostWithoutDigitsIsZero", "Key=\nCost=abc\nBOB\n", {"<61|BOB>", "<64|1>"}, {"BOB"}, 0, true},
        ListCase{"NegativeCostIsZero", "Key=\nCost=-50\nBOB\n", {"<61|BOB>", "<64|1>"}, {"BOB"}, 0, true},
        ListCase{"CostTooHighToAfford", "Key=\nCost=101\nBOB\n", {"<57>"}, {}, 0, false},
        ListCase{"TrimmedAndCaseFolded", "Key=\nCost=2\n   bob  \nSYSOP...\n",
                 {"<61|BOB>", "<61|SYSOP>", "<64|2>"}, {"BOB", "SYSOP"}, 2, true},
        ListCase{"OneCharacterLinesSkippedSilently", "Key=\nCost=2\nB\n.\n\nBOB\n",
                 {"<61|BOB>", "<64|1>"}, {"BOB"}, 2, true},
        ListCase{"UnknownIdsReportedAndNothingCharged", "Key=\nCost=3\nNOBODY\nNO ONE.\n",
                 {"<60|NOBODY>", "<60|NO ONE>", "<64|0>"}, {}, 0, true},
        ListCase{"LongLineReadAs99And51", "Key=\nCost=3\n" + k150 + "\nBOB\n",
                 {"<60|" + std::string(99, 'Q') + ">", "<60|" + std::string(51, 'Q') + ">",
                  "<61|BOB>", "<64|1>"},
                 {"BOB"}, 3, true},
        ListCase{"LastLineWithoutLineEnd", "Key=\nCost=1\nBOB", {"<61|BOB>", "<64|1>"}, {"BOB"}, 1, true},
        // The line end is never part of a line nor counted in its length.
        ListCase{"BareCarriageReturnLineEnds", "Key=SALES\rCost=4\rSYSOP\rBOB\r",
                 {"<61|SYSOP>", "<61|BOB>", "<64|2>"}, {"SYSOP", "BOB"}, 4, true},
        ListCase{"KeyLineOf98CharactersWithDosLineEnd", std::string(92, 'k') + "=SALES\r\nCost=4\r\nBOB\r\n",
                 {"<61|BOB>", "<64|1>"}, {"BOB"}, 4, true}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// The sender sees an ordinary send at no cost, so the audit log is where the bad value is
// recorded, with the number as it stood in the file.
TEST(DistributionList, ANegativeCostIsWrittenToTheAuditLog) {
  Board b;
  b.users({"BOB"});
  b.host.add_form("HELLO", "Greetings", "Hello.\r");
  b.host.write_file("LISTS/SALES.DIS", "Key=\nCost=-50\nBOB\n");
  b.at_form_menu("HELLO");
  b.type("DNSALES");
  bool logged = false;
  for (const std::string& line : b.host.audit_lines()) {
    // Both pieces must be in the same entry, so two unrelated entries cannot satisfy the check
    // together.
    logged = logged || (line.find("NEGATIVE COST") != std::string::npos &&
                        line.find("-50") != std::string::npos);
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ(b.credits(), 100);
}

TEST(DistributionList, NamesOutsideTheListsFolderCannotBeOpened) {
  Board b;
  b.users({"BOB"});
  b.host.add_form("HELLO", "Greetings", "Hello.\r");
  const std::string list = "Key=\nCost=0\nBOB\n";
  // This list lies one level above the lists folder and would be valid, free and open to everyone.
  // A name that got out of the folder would therefore open it and mail BOB.
  b.host.write_file("SECRET.DIS", list);
  b.host.write_file("LISTS/SUB/TEAM.DIS", list);
  b.at_form_menu("HELLO");
  b.type("DN");
  // The names climb with "..", start at a root, use a drive letter or give the full path on the
  // host. Each is answered like a missing file, and the prompt stays open for the next one.
  for (const std::string& name : std::vector<std::string>{"..\\SECRET", "../SECRET.DIS", "SUB\\..\\..\\SECRET",
                           "/etc/passwd", "\\SECRET.DIS", "C:SECRET", "C:\\SECRET.DIS",
                           b.host.path("SECRET.DIS")}) {
    std::vector<std::string> got = b.type(name);
    EXPECT_TRUE(in_order(got, {"<53>", "<51>"})) << name << ": " << joined(got);
    EXPECT_FALSE(any_starts(got, "<54|")) << name;
  }
  EXPECT_EQ(b.mails("BOB"), 0u);
  std::vector<std::string> inside = b.type("SUB\\TEAM");   // a folder inside the lists folder
  // The folder part is kept as typed and the extension is added, so the message shows
  // SUB\TEAM.DIS.
  EXPECT_TRUE(in_order(inside, {"<54|SUB\\TEAM.DIS>", "<64|1>"})) << joined(inside);
}

TEST(DistributionList, AnExpansionFailureAtTheThirdRecipientStopsTheSend) {
  scripted::Options options;
  // The form has 732 characters and fits in 1024. With AB in its 30 places it expands to 492, but
  // the ID of 29 characters makes it 401 + 30 * 30 + 1 = 1302, so only the third recipient
  // overflows.
  options.text_size = 1024;
  Board b(options);
  const std::string long_id = "EFGHIJKLMNOPQRSTUVWXYZ1234567";   // 29 characters
  b.users({"AB", "CD", long_id, "BOB"});
  std::string text(400, 'x');
  text += "\r";
  for (int i = 0; i < 30; ++i) text += "@@TOUSERID ";
  text += "\r";
  b.host.add_form("BIG", "Big", text);
  b.host.write_file("LISTS/SALES.DIS", "Key=\nCost=3\nAB\nCD\n" + long_id + "\nBOB\n");
  b.at_form_menu("BIG");
  std::vector<std::string> got = b.type("DNSALES");
  EXPECT_TRUE(in_order(got, {"<61|AB>", "<61|CD>", "<61|" + long_id + ">",
                             "<70|Message too large to expand.>", "<64|2>"}))
      << joined(got);
  // The failure ends the whole run. BOB's short ID would have fitted, but he comes after the
  // failing entry and is not tried.
  EXPECT_FALSE(any_starts(got, "<61|BOB>"));
  EXPECT_EQ(b.mails("AB") + b.mails("CD"), 2u);
  EXPECT_EQ(b.mails(long_id) + b.mails("BOB"), 0u);
  EXPECT_EQ(b.credits(), 97);   // one charge for the two that went
}

// ---- Charges

TEST(BulkSendCharge, ASendThatCannotBeAffordedSendsNothing) {
  Board b;
  b.users({"BOB"}, 4);   // the bulk charge is 5
  b.host.add_form("HELLO", "Greetings", "Hello.\r");
  b.at_form_menu("HELLO");
  std::vector<std::string> got = b.type("AN");
  // The balance is checked before the first message, so a send that is too dear ends with <57> and
  // without a report.
  EXPECT_TRUE(in_order(got, {"<57>"})) << joined(got);
  EXPECT_FALSE(any_starts(got, "<64|"));
  EXPECT_EQ(b.mails("BOB") + b.mails("ALICE"), 0u);
  EXPECT_EQ(b.credits(), 4);
}

TEST(BulkSendCharge, ABulkChargeOfZeroSendsWithoutCharging) {
  scripted::Options options;
  options.bulk_charge = 0;
  Board b(options);
  // The sender has no credits at all, so this also shows that a charge of 0 passes the check of
  // the balance.
  b.users({"BOB"}, 0);
  b.host.add_form("HELLO", "Greetings", "Hello.\r");
  b.at_form_menu("HELLO");
  EXPECT_TRUE(in_order(b.type("AN"), {"<62>", "<64|2>"}));
  EXPECT_EQ(b.mails("BOB"), 1u);
  EXPECT_EQ(b.credits(), 0);
}

// ---- The default file

TEST(BulkSendDefaultFile, GoesByReferenceAndDoesNotCarryOverIntoASingleSend) {
  Board b;
  b.users({"BOB"});
  b.host.write_file("FILES/MANUAL.TXT", "the manual");
  b.host.add_form("HELLO", "Greetings", "Hello.\r", "", "FILES\\MANUAL.TXT");
  b.at_form_menu("HELLO");
  std::vector<std::string> asked = b.type("AN");
  // The file question comes after the menu answers and before the sending, and it waits even
  // though the line has already answered everything else.
  EXPECT_TRUE(in_order(asked, {"<58|FILES\\MANUAL.TXT>", "<59>"})) << joined(asked);
  EXPECT_FALSE(any_starts(asked, "<62>"));
  EXPECT_TRUE(in_order(b.type("Y"), {"<62>", "<64|2>"}));

  std::vector<scripted::StoredMail> mail = b.host.mail_for("BOB");
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].header.flags, 0xE0);
  // The stored attachment is not the manual itself but its path in a field of 63 bytes: 16
  // characters followed by 47 zero bytes.
  std::string reference(63, '\0');
  reference.replace(0, 16, "FILES\\MANUAL.TXT");
  FILE* attached = std::fopen(
      b.host.path("EMAIL/" + std::to_string(mail[0].header.number) + ".ATT").c_str(), "rb");
  ASSERT_NE(attached, nullptr);
  // The read allows for 100 bytes, so a file longer than the expected 63 would be noticed and not
  // silently cut.
  std::string bytes(100, '\0');
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), attached));
  std::fclose(attached);
  EXPECT_EQ(bytes, reference);
  // The attachment choice is kept in the channel state, which the next send on this channel also
  // uses, so it has to be cleared when this one ends.
  EXPECT_EQ(b.state().attach, 0);
  EXPECT_EQ(b.state().by_reference, 0);

  // A single send right after, answering N to the file question, carries nothing.
  b.type("W");
  b.type("BOB");
  // An empty line at the topic prompt takes the form's description as the topic.
  b.type("");
  b.type("N");
  EXPECT_TRUE(in_order(b.type("N"), {"<47|BOB>"}));
  mail = b.host.mail_for("BOB");
  ASSERT_EQ(mail.size(), 2u);
  EXPECT_EQ(mail[1].header.flags, 0);
}

TEST(BulkSendDefaultFile, AnswerOtherThanYesSendsWithoutAttachment) {
  Board b;
  b.users({"BOB"});
  // The file is not created on the host in this test. The question is asked all the same, and an N
  // goes ahead without needing it.
  b.host.add_form("HELLO", "Greetings", "Hello.\r", "", "FILES\\MANUAL.TXT");
  b.at_form_menu("HELLO");
  b.type("AN");
  EXPECT_TRUE(in_order(b.type("N"), {"<62>", "<64|2>"}));
  ASSERT_EQ(b.mails("BOB"), 1u);
  EXPECT_EQ(b.host.mail_for("BOB")[0].header.flags, 0);
}

// ---- Accounts changing while the send runs

TEST(BulkSendAllUsers, FollowsAccountsDeletedAndAddedWhileItWaits) {
  Board b;
  b.users({"BOB", "CAROL", "DAVE", "EVE"});
  b.host.add_form("MEMO", "Memo", "Dept @@DEPT.\r");
  b.at_form_menu("MEMO");
  std::vector<std::string> all = b.type("AY");
  // A marker that matches no expected message; it sets the replies to the first line apart when a
  // failure prints them all.
  all.push_back("|");
  // The answers go to ALICE, BOB, BOBBY, DAVE and EVE in that order. Each change below is made
  // before the line is typed, so it happens while that recipient's blank is open.
  for (const std::string& line : std::vector<std::string>{"a", "b", "bb", "d", "e"}) {
    if (line == "b") {
      // While BOB's blank is asked: CAROL goes, BOBBY (after BOB) and AARON (before) come.
      b.host.remove_user("CAROL");
      b.host.add_user("BOBBY");
      b.host.add_user("AARON");
    }
    if (line == "d") b.host.remove_user("DAVE");   // gone before its message is delivered
    std::vector<std::string> got = b.type(line);
    all.insert(all.end(), got.begin(), got.end());
  }
  // The send looks for the next ID after the current one each time it goes on. BOBBY sorts after
  // BOB and is met, AARON sorts before the position already reached and is not. Five recipients
  // are asked about, and the refused DAVE leaves a count of 4.
  EXPECT_TRUE(in_order(all, {"<61|ALICE>", "<61|BOB>", "<61|BOBBY>", "<61|DAVE>", "<61|EVE>",
                             "<64|4>"}))
      << joined(all);
  EXPECT_EQ(b.mails("DAVE"), 0u);   // refused by the mail base, so not counted
  EXPECT_FALSE(any_starts(all, "<61|CAROL>"));
  EXPECT_FALSE(any_starts(all, "<61|AARON>"));
  EXPECT_EQ(b.mails("EVE"), 1u);
  EXPECT_EQ(b.credits(), 95);
}

// X and V typed while the send yields at every recipient wait for it: X then leaves the
// form menu, and V reaches the main menu, not the form menu again.
TEST(BulkSendAllUsers, LinesTypedDuringTheSendWaitForItAndComeOnceInOrder) {
  Board b;
  std::vector<std::string> others;
  // With ALICE this makes 31 accounts, the count in the report. They are visited in text order, so
  // USER9 comes last, after USER29.
  for (int i = 0; i < 30; ++i) others.push_back("USER" + std::to_string(i));
  b.users(others);
  b.host.add_form("HELLO", "Greetings", "Hello @@TOUSERID.\r");
  b.at_form_menu("HELLO");
  // The lines are only queued here and nothing is processed until run(), so X and V are already
  // waiting when the send starts.
  for (const char* line : {"AY", "X", "V"}) b.host.queue(kSender, line);
  b.host.run();
  const std::vector<std::string> seen = b.host.messages(kSender);
  // After the report X leaves the form menu for the main prompt, where V is looked up as a form
  // name and not found.
  EXPECT_TRUE(in_order(seen, {"<61|USER9>", "<64|31>", msg(MSG_FORM_MENU), msg(MSG_MAIN_PROMPT),
                              msg(MSG_NO_SUCH_FORM), msg(MSG_MAIN_PROMPT)}))
      << joined(seen);
  // Had V been taken by the form menu, that menu would have been printed a second time.
  EXPECT_EQ(count_of(seen, msg(MSG_FORM_MENU)), 1) << joined(seen);
  EXPECT_EQ(seen.back(), msg(MSG_MAIN_PROMPT)) << joined(seen);
  EXPECT_EQ(b.mails("USER29"), 1u);
}

TEST(BulkSendHangUp, InTheMiddleOfAListSendReleasesEverything) {
  Board b;
  b.users({"BOB", "CAROL"});
  b.host.add_form("MEMO", "Memo", "Dept @@DEPT.\r");
  b.host.write_file("LISTS/SALES.DIS", "Key=\nCost=1\nBOB\nCAROL\n");
  b.at_form_menu("MEMO");
  b.type("DYSALES");
  b.type("First");   // BOB's message went; CAROL's blank is being asked
  // The list stays open in the channel state while the send waits for an answer, which is what the
  // hang-up has to clean up.
  EXPECT_NE(b.state().distribution, nullptr);
  b.host.hangup(kSender);
  EXPECT_EQ(b.mails("BOB"), 1u);
  EXPECT_EQ(b.mails("CAROL"), 0u);
  b.host.login(kSender, "ALICE");   // the channel starts clean afterwards
  b.host.enter_module(kSender);
  b.host.type(kSender, "MEMO");
  // The new session starts at the first blank of a new send and picks up nothing from the list
  // that was cut off.
  EXPECT_TRUE(in_order(b.type("AN"), {"<41>", "<42|DEPT>"}));
}

}  // namespace
