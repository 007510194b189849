// The main menu and the form list: entering with and without type-ahead, help, picking a
// form by name, the keys that gate forms, and a listing while other channels change the
// form file.
#include <gtest/gtest.h>

#include "forms/form_file.h"
#include "host/host_api.h"
#include "tests/support/forms_board.h"

using forms_board::Board;
using forms_board::has;
using forms_board::msg;
using forms_board::Seen;

namespace {

// BRAVO, the middle name, is the one form with a key. A listing that leaves it out must still go
// on to CHARLIE, and a pick of it tells key holders from other users.
class MainMenu : public Board {
 protected:
  void SetUp() override {
    Board::SetUp();
    host().add_form("ALPHA", "First form", "Text of alpha\r");
    host().add_form("BRAVO", "Secret form", "Text of bravo\r", "SECRET");
    host().add_form("CHARLIE", "Third form", "Text of charlie\r");
  }
};

TEST_F(MainMenu, EnteringWithOneCharacterGreetsAndWaits) {
  struct Case {
    const char* user;
    Seen wanted;
  } cases[] = {
      {"EDITH", {msg(MSG_VERSION_BANNER, {"1.10"}), msg(MSG_EDIT_KEY_NOTE), msg(MSG_MAIN_PROMPT)}},
      {"PAUL", {msg(MSG_VERSION_BANNER, {"1.10"}), msg(MSG_MAIN_PROMPT)}},
  };
  // Each user enters on a channel of their own, so the second greeting cannot be affected by the
  // first dialogue.
  int channel = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(enter(channel, c.user), c.wanted);
    EXPECT_TRUE(host().in_module(channel));
    ++channel;
  }
}

TEST_F(MainMenu, TypeAheadAfterTheSelectionCharacterIsTheFirstAnswer) {
  int channel = 0;
  // The first character selects the module and is dropped; the rest is handled like a typed menu
  // line, so a space before the word and lower case make no difference. Banner and prompt are
  // still printed before the answer is used. PAUL lacks SECRET, hence no line for BRAVO.
  for (const char* first : {"FLIST", "F LIST", "flist"}) {
    SCOPED_TRACE(first);
    Seen seen = enter(channel, "PAUL", first);
    EXPECT_EQ(seen, (Seen{msg(MSG_VERSION_BANNER, {"1.10"}), msg(MSG_MAIN_PROMPT), msg(MSG_LIST_HEADING), msg(MSG_LIST_LINE, {"ALPHA", "First form"}),
                          msg(MSG_LIST_LINE, {"CHARLIE", "Third form"}), msg(MSG_MAIN_PROMPT)}));
    EXPECT_EQ(say(channel, "X"), (Seen{msg(MSG_LEAVING)}));
    EXPECT_FALSE(host().in_module(channel));
    ++channel;
  }
}

// LIST and X typed together: X resumes the listing's yield, the status the yield asked
// for then resumes the menu with X, and the dialogue ends inside the status routine. The
// user is out of the module, and the next line is the host's again.
TEST_F(MainMenu, XTypedWhileAListingYieldsTakesTheUserOutOfTheModule) {
  enter(0, "PAUL");
  // Both lines are queued before the host runs, so X is already waiting when the listing first
  // yields. Typing them one after the other would let the listing finish first.
  host().queue(0, "LIST");
  host().queue(0, "X");
  host().run();
  const Seen seen = host().messages(0);
  EXPECT_TRUE(has(seen, msg(MSG_LIST_HEADING))) << seen.size();
  EXPECT_EQ(seen.back(), msg(MSG_LEAVING));
  EXPECT_FALSE(host().in_module(0));
  EXPECT_EQ(say(0, "LIST"), Seen{});   // not a fresh dialogue that drops the L
  EXPECT_FALSE(host().in_module(0));
  // Entering again must give the ordinary greeting, which shows that the dialogue ended inside the
  // yield left nothing behind on the channel.
  EXPECT_EQ(enter(0, "PAUL"), (Seen{msg(MSG_VERSION_BANNER, {"1.10"}), msg(MSG_MAIN_PROMPT)}));
}

TEST_F(MainMenu, TypeAheadNamingAFormOpensIt) {
  Seen seen = enter(0, "PAUL", "Falpha");
  EXPECT_EQ(seen, (Seen{msg(MSG_VERSION_BANNER, {"1.10"}), msg(MSG_MAIN_PROMPT), msg(MSG_FORM_SUMMARY, {"ALPHA", "First form", "(No default file!)"}),
                        msg(MSG_FORM_MENU)}));
}

TEST_F(MainMenu, HelpDependsOnTheEditKey) {
  struct Case {
    const char* user;
    const char* line;
    Seen wanted;
  } cases[] = {
      {"EDITH", "?", {msg(MSG_MAIN_HELP), msg(MSG_MAIN_HELP_NEW), msg(MSG_MAIN_PROMPT)}},
      {"EDITH", "?what", {msg(MSG_MAIN_HELP), msg(MSG_MAIN_HELP_NEW), msg(MSG_MAIN_PROMPT)}},
      {"PAUL", "?", {msg(MSG_MAIN_HELP), msg(MSG_MAIN_PROMPT)}},
      {"PAUL", "? list", {msg(MSG_MAIN_HELP), msg(MSG_MAIN_PROMPT)}},
  };
  enter(0, "EDITH");
  enter(1, "PAUL");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.line);
    // EDITH sits on channel 0 and PAUL on channel 1, so the first letter of the user's name picks
    // the channel.
    EXPECT_EQ(say(c.user[0] == 'E' ? 0 : 1, c.line), c.wanted);
  }
}

TEST_F(MainMenu, AFormIsPickedByNameInEitherCaseWhenTheUserHoldsItsKey) {
  struct Case {
    const char* user;
    const char* line;
    Seen wanted;
  } cases[] = {
      {"PAUL", "alpha", {msg(MSG_FORM_SUMMARY, {"ALPHA", "First form", "(No default file!)"}), msg(MSG_FORM_MENU)}},
      {"PAUL", "BRAVO", {msg(MSG_NO_SUCH_FORM), msg(MSG_MAIN_PROMPT)}},
      {"PAUL", "NOSUCH", {msg(MSG_NO_SUCH_FORM), msg(MSG_MAIN_PROMPT)}},
      {"PAUL", "NEW", {msg(MSG_NO_SUCH_FORM), msg(MSG_MAIN_PROMPT)}},
      {"SAM", "Bravo", {msg(MSG_FORM_SUMMARY, {"BRAVO", "Secret form", "(No default file!)"}), msg(MSG_FORM_MENU)}},
      {"EDITH", "NOSUCH", {msg(MSG_MAIN_NO_FORM), msg(MSG_MAIN_PROMPT)}},
      {"EDITH", "charlie",
       {msg(MSG_FORM_SUMMARY, {"CHARLIE", "Third form", "(No default file!)"}), msg(MSG_FORM_KEY, {""}), msg(MSG_FORM_MENU_EDIT)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.line);
    enter(0, c.user);
    EXPECT_EQ(say(0, c.line), c.wanted);
    // Hanging up ends the dialogue wherever the case left it, in a form or in the main menu, so
    // the next user starts afresh on channel 0.
    host().hangup(0);
  }
}

TEST_F(MainMenu, TheEditKeyDoesNotOpenAFormWhoseKeyTheUserLacks) {
  host().add_user("EDNA", {"EDITOR"});
  enter(0, "EDNA");
  // EDNA may edit but lacks SECRET. The form's own key is checked regardless of the edit key, and
  // the reply is the one she would get for a name that is not stored.
  EXPECT_EQ(say(0, "BRAVO"), (Seen{msg(MSG_MAIN_NO_FORM), msg(MSG_MAIN_PROMPT)}));
}

// The menu trims its line: blank answers only prompt again, and its words and form names
// count with spaces around them.
TEST_F(MainMenu, BlankAnswersOnlyPromptAgainAndWordsAreTrimmed) {
  enter(0, "PAUL");
  EXPECT_EQ(say(0, ""), (Seen{msg(MSG_MAIN_PROMPT)}));
  EXPECT_EQ(say(0, "    "), (Seen{msg(MSG_MAIN_PROMPT)}));
  EXPECT_TRUE(has(say(0, "  list "), msg(MSG_LIST_HEADING)));
  EXPECT_EQ(say(0, " alpha  "), (Seen{msg(MSG_FORM_SUMMARY, {"ALPHA", "First form", "(No default file!)"}), msg(MSG_FORM_MENU)}));
  // This X is taken by the form menu and leads back to the main menu. The padded x after it is the
  // one that leaves the module.
  say(0, "X");
  EXPECT_EQ(say(0, " x "), (Seen{msg(MSG_LEAVING)}));
  EXPECT_FALSE(host().in_module(0));
}

TEST_F(MainMenu, LeavingAFormComesBackToTheMainMenu) {
  open_form(0, "PAUL", "ALPHA");
  EXPECT_EQ(say(0, "X"), (Seen{msg(MSG_MAIN_PROMPT)}));
  EXPECT_EQ(say(0, "CHARLIE"), (Seen{msg(MSG_FORM_SUMMARY, {"CHARLIE", "Third form", "(No default file!)"}), msg(MSG_FORM_MENU)}));
}

// ---- The form list

TEST_F(MainMenu, TheListShowsOnlyFormsWhoseKeyTheUserHolds) {
  enter(0, "SAM");
  EXPECT_EQ(say(0, "LIST"), (Seen{msg(MSG_LIST_HEADING), msg(MSG_LIST_LINE, {"ALPHA", "First form"}), msg(MSG_LIST_LINE, {"BRAVO", "Secret form"}),
                                  msg(MSG_LIST_LINE, {"CHARLIE", "Third form"}), msg(MSG_MAIN_PROMPT)}));
}

TEST_F(MainMenu, AListWithoutAVisibleFormSaysSo) {
  host().add_user("NOBODY", {});
  // Storing ALPHA and CHARLIE again puts a key on both. With BRAVO already locked, a user without
  // keys has three stored forms and none to see, which must read the same as an empty file.
  host().add_form("ALPHA", "First form", "", "HIDDEN");
  host().add_form("CHARLIE", "Third form", "", "HIDDEN");
  enter(0, "NOBODY");
  EXPECT_EQ(say(0, "list"), (Seen{msg(MSG_LIST_HEADING), msg(MSG_LIST_EMPTY), msg(MSG_MAIN_PROMPT)}));
}

TEST(EmptyFormFile, AListOfNoFormsSaysSo) {
  scripted::ScriptedHost board;
  board.add_user("PAUL");
  board.login(0, "PAUL");
  board.enter_module(0, "FLIST");
  Seen seen = board.messages(0);
  // The messages also hold the banner and the prompts around the type-ahead, so the test looks for
  // the two lines of interest and does not compare the whole sequence.
  EXPECT_TRUE(has(seen, msg(MSG_LIST_HEADING)));
  EXPECT_TRUE(has(seen, msg(MSG_LIST_EMPTY)));
}

TEST_F(MainMenu, AfterAListTheWorkingRecordHoldsTheLastFormInNameOrder) {
  host().add_form("ZULU", "Last hidden", "", "HIDDEN");
  enter(0, "EDITH");
  say(0, "LIST");
  // The listing reads records into the channel's scratch area, the same place that holds the form
  // a dialogue works on. A form picked before a LIST is therefore overwritten, and code that runs
  // after one must not rely on the old contents.
  auto* held = static_cast<FormRecord*>(host_scratch_of(0));
  EXPECT_STREQ(held->name, "ZULU");
}

// Channel 0 lists while channel 1's line is served during each of its yields.
class ListingWhileOthersWork : public MainMenu {
 protected:
  // The other channel must already stand at the prompt that its line answers, since just one line
  // is queued for it. The result is channel 0's messages; those of the other channel stay for the
  // test to read.
  Seen list_while(int other, const std::string& line) {
    host().queue(0, "LIST");
    host().queue(other, line);
    host().run();
    return host().messages(0);
  }
};

TEST_F(ListingWhileOthersWork, AnotherChannelMovingTheFilePositionSkipsNothing) {
  enter(0, "SAM");
  enter(1, "PAUL");
  // Picking CHARLIE moves the position in the shared form file past BRAVO. A listing that simply
  // asked for the next record would then miss forms, so it has to find its place again from the
  // last name it read.
  Seen seen = list_while(1, "CHARLIE");
  EXPECT_EQ(seen, (Seen{msg(MSG_LIST_HEADING), msg(MSG_LIST_LINE, {"ALPHA", "First form"}), msg(MSG_LIST_LINE, {"BRAVO", "Secret form"}),
                        msg(MSG_LIST_LINE, {"CHARLIE", "Third form"}), msg(MSG_MAIN_PROMPT)}));
  EXPECT_TRUE(has(host().messages(1), msg(MSG_FORM_MENU)));
}

TEST_F(ListingWhileOthersWork, AFormDeletedDuringItsYieldContinuesFromTheNextName) {
  enter(0, "SAM");
  open_form(1, "EDITH", "ALPHA");
  // The delete question is asked before the listing starts, so the single Y removes ALPHA during
  // the yield, after its line was shown. The record the listing stands on is gone, and BRAVO is
  // found as the next name after ALPHA.
  EXPECT_EQ(say(1, "E"), (Seen{msg(MSG_DELETE_PROMPT)}));
  Seen seen = list_while(1, "Y");
  EXPECT_EQ(seen, (Seen{msg(MSG_LIST_HEADING), msg(MSG_LIST_LINE, {"ALPHA", "First form"}), msg(MSG_LIST_LINE, {"BRAVO", "Secret form"}),
                        msg(MSG_LIST_LINE, {"CHARLIE", "Third form"}), msg(MSG_MAIN_PROMPT)}));
  EXPECT_EQ(host().messages(1), (Seen{msg(MSG_DELETED), msg(MSG_MAIN_PROMPT)}));
  EXPECT_EQ(say(0, "ALPHA"), (Seen{msg(MSG_NO_SUCH_FORM), msg(MSG_MAIN_PROMPT)}));
}

TEST_F(Board, TheOnlyFormDeletedDuringItsYieldEndsTheList) {
  host().add_form("ONLY", "The one form", "");
  enter(0, "PAUL");
  open_form(1, "EDITH", "ONLY");
  say(1, "E");
  host().queue(0, "LIST");
  host().queue(1, "Y");
  host().run();
  // The message for an empty list must not appear: one form was shown, even though the file is
  // empty by the time the listing ends.
  EXPECT_EQ(host().messages(0), (Seen{msg(MSG_LIST_HEADING), msg(MSG_LIST_LINE, {"ONLY", "The one form"}), msg(MSG_MAIN_PROMPT)}));
  EXPECT_EQ(host().messages(1), (Seen{msg(MSG_DELETED), msg(MSG_MAIN_PROMPT)}));
}

TEST_F(ListingWhileOthersWork, AFormCreatedDuringTheListAfterThePositionIsListed) {
  enter(0, "PAUL");
  enter(1, "EDITH");
  say(1, "NEW");
  say(1, "BETA");
  // The line answers the description prompt, and creation stores the form at that point, before
  // the editor starts. BETA sorts after ALPHA, where the listing stands, so it is still ahead and
  // gets its line.
  Seen seen = list_while(1, "Created meanwhile");
  EXPECT_EQ(seen, (Seen{msg(MSG_LIST_HEADING), msg(MSG_LIST_LINE, {"ALPHA", "First form"}), msg(MSG_LIST_LINE, {"BETA", "Created meanwhile"}),
                        msg(MSG_LIST_LINE, {"CHARLIE", "Third form"}), msg(MSG_MAIN_PROMPT)}));
}

}  // namespace
