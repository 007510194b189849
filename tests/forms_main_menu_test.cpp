// The main menu and the form list: entering with and without type-ahead, help, picking a
// form by name, the keys that gate forms, and a listing while other channels change the
// form file.
#include <gtest/gtest.h>

#include "forms/form_file.h"
#include "host/host_api.h"
#include "host/host_driver.h"
#include "tests/support/forms_board.h"

using forms_board::Board;
using forms_board::has;
using forms_board::msg;
using forms_board::Seen;

namespace {

// Three forms stand in the file before each test, and only BRAVO carries a key, SECRET. The tests
// use PAUL as a user who lacks that key, SAM as one who holds it, and EDITH as one who holds the
// edit key. An expected list for PAUL therefore goes from ALPHA straight to CHARLIE.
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
  // Each user enters on a channel of their own, so EDITH is still in the module when PAUL comes
  // in.
  int channel = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(enter(channel, c.user), c.wanted);
    EXPECT_TRUE(host().in_module(channel));
    ++channel;
  }
}

// The first character selects the module and the rest is answered as if it had been typed at the
// first prompt: "F LIST" leaves " LIST", which the menu trims. The main prompt is therefore
// expected twice, once before the answer and once after the list.
TEST_F(MainMenu, TypeAheadAfterTheSelectionCharacterIsTheFirstAnswer) {
  int channel = 0;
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

// Lines typed in one burst with the line that starts a listing wait while the listing
// yields: each reaches the menu once, in the order typed, after the list. X leaves the
// module, so the line after it is the host's. The forms PAUL may not see make the
// listing yield more often than there are lines.
TEST_F(MainMenu, LinesTypedWhileAListingYieldsReachTheMenuOnceInOrder) {
  // With BRAVO this makes 13 forms that PAUL cannot see, against at most four lines in a burst.
  for (int i = 0; i < 12; ++i) host().add_form("HIDDEN" + std::to_string(i), "Not for PAUL", "", "SECRET");
  const Seen listed = {msg(MSG_LIST_HEADING), msg(MSG_LIST_LINE, {"ALPHA", "First form"}),
                       msg(MSG_LIST_LINE, {"CHARLIE", "Third form"}), msg(MSG_MAIN_PROMPT)};
  // The first sequence is taken by value and extended, so entered and listed stay unchanged and
  // can be used in several cases.
  auto then = [](Seen seen, const Seen& more) {
    seen.insert(seen.end(), more.begin(), more.end());
    return seen;
  };
  const Seen entered = then({msg(MSG_VERSION_BANNER, {"1.10"}), msg(MSG_MAIN_PROMPT)}, listed);
  struct Case {
    // The third burst passes through two menus: the blank answer prompts again, CHARLIE opens its
    // form, the first X goes back to the main menu and the second leaves the module. That uses up
    // the burst, so the host gets no line.
    std::vector<std::string> burst;   // after "F LIST"
    Seen wanted;
    bool in_module;
    std::vector<std::string> host_got;
  } cases[] = {
      {{"X", "ALPHA"}, then(entered, {msg(MSG_LEAVING)}), false, {"ALPHA"}},
      {{"LIST", "ALPHA"},
       then(then(entered, listed), {msg(MSG_FORM_SUMMARY, {"ALPHA", "First form", "(No default file!)"}), msg(MSG_FORM_MENU)}),
       true, {}},
      {{"", "CHARLIE", "X", "X"},
       then(then(entered, {msg(MSG_MAIN_PROMPT), msg(MSG_FORM_SUMMARY, {"CHARLIE", "Third form", "(No default file!)"}),
                           msg(MSG_FORM_MENU), msg(MSG_MAIN_PROMPT)}),
            {msg(MSG_LEAVING)}),
       false, {}},
  };
  int channel = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(channel);
    std::vector<std::string> host_got;
    host::set_top_level_handler([&](int16_t, std::string_view line) { host_got.emplace_back(line); });
    host().login(channel, "PAUL");
    // Takes away what login printed, so that the messages compared below begin with the banner.
    host().output(channel);
    // The lines are only queued here. They must be waiting before the listing starts, or none of
    // them would arrive during its yields.
    for (const std::string& line : c.burst) host().queue(channel, line);
    host().enter_module(channel, "F LIST");   // the selecting line goes ahead of the burst
    EXPECT_EQ(host().messages(channel), c.wanted);
    EXPECT_EQ(host().in_module(channel), c.in_module);
    EXPECT_EQ(host_got, c.host_got);
    // The handler writes to host_got by reference, so it is removed before that vector goes out of
    // scope at the end of the pass.
    host::set_top_level_handler(nullptr);
    ++channel;
  }
  // The first case left the module on channel 0. Entering there again must show the plain
  // greeting, with no answer left over from the earlier burst.
  EXPECT_EQ(enter(0, "PAUL"), (Seen{msg(MSG_VERSION_BANNER, {"1.10"}), msg(MSG_MAIN_PROMPT)}));
}

// The rest of the line is a form name in lower case. The form menu takes over directly, so the
// main prompt is not repeated after the summary.
TEST_F(MainMenu, TypeAheadNamingAFormOpensIt) {
  Seen seen = enter(0, "PAUL", "Falpha");
  EXPECT_EQ(seen, (Seen{msg(MSG_VERSION_BANNER, {"1.10"}), msg(MSG_MAIN_PROMPT), msg(MSG_FORM_SUMMARY, {"ALPHA", "First form", "(No default file!)"}),
                        msg(MSG_FORM_MENU)}));
}

// A line that begins with a question mark is a request for help whatever follows: "? list" prints
// the help and no list.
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
    // Both users stay in the module for the whole table, EDITH on channel 0 and PAUL on channel 1,
    // and the first letter of the name picks the channel.
    EXPECT_EQ(say(c.user[0] == 'E' ? 0 : 1, c.line), c.wanted);
  }
}

// PAUL gets the same answer for BRAVO, which he may not open, as for NOSUCH, so the reply does not
// tell him that the form exists. NEW is also just an unknown name to him. A user with the edit key
// gets a different refusal, and an opened form shows its key and the editing menu.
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
    // The cases end in different menus, so the channel is hung up to let the next user start at
    // the main menu.
    host().hangup(0);
  }
}

// EDNA holds EDITOR but not SECRET. The edit key changes only the wording of the refusal: it is
// the one an editor gets for a name that does not exist.
TEST_F(MainMenu, TheEditKeyDoesNotOpenAFormWhoseKeyTheUserLacks) {
  host().add_user("EDNA", {"EDITOR"});
  enter(0, "EDNA");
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
  // Leaves the form menu that " alpha  " opened. Without this step the " x " below would only
  // return to the main menu.
  say(0, "X");
  EXPECT_EQ(say(0, " x "), (Seen{msg(MSG_LEAVING)}));
  EXPECT_FALSE(host().in_module(0));
}

// The return shows the prompt without the banner, and the menu then takes the next form name as
// usual.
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

// Adding a form under a name already in the file replaces it, so ALPHA and CHARLIE now carry a key
// as BRAVO does. A user without keys sees none of the three, and the heading is still printed
// before the notice.
TEST_F(MainMenu, AListWithoutAVisibleFormSaysSo) {
  host().add_user("NOBODY", {});
  host().add_form("ALPHA", "First form", "", "HIDDEN");
  host().add_form("CHARLIE", "Third form", "", "HIDDEN");
  enter(0, "NOBODY");
  EXPECT_EQ(say(0, "list"), (Seen{msg(MSG_LIST_HEADING), msg(MSG_LIST_EMPTY), msg(MSG_MAIN_PROMPT)}));
}

// Here the file holds no form at all, while in the test above it holds forms that the user may not
// see. Both must end in the same notice.
TEST(EmptyFormFile, AListOfNoFormsSaysSo) {
  scripted::ScriptedHost board;
  board.add_user("PAUL");
  board.login(0, "PAUL");
  board.enter_module(0, "FLIST");
  Seen seen = board.messages(0);
  EXPECT_TRUE(has(seen, msg(MSG_LIST_HEADING)));
  EXPECT_TRUE(has(seen, msg(MSG_LIST_EMPTY)));
}

// The list reads through the channel's scratch area and leaves its last record there. ZULU sorts
// last and is held even though it carries a key.
TEST_F(MainMenu, AfterAListTheWorkingRecordHoldsTheLastFormInNameOrder) {
  host().add_form("ZULU", "Last hidden", "", "HIDDEN");
  enter(0, "EDITH");
  say(0, "LIST");
  auto* held = static_cast<FormRecord*>(host_scratch_of(0));
  EXPECT_STREQ(held->name, "ZULU");
}

// Channel 0 lists while channel 1's line is served during each of its yields.
class ListingWhileOthersWork : public MainMenu {
 protected:
  // Both lines are queued before the host runs, so the other channel's line falls into a yield of
  // the listing. Sent one after the other, the list would be finished first. Both channels must
  // already be in the module, and the other channel's messages are left for the caller to read.
  Seen list_while(int other, const std::string& line) {
    host().queue(0, "LIST");
    host().queue(other, line);
    host().run();
    return host().messages(0);
  }
};

// Opening CHARLIE on channel 1 reads the same form file in the middle of the list. The listing
// must find its place again by name: going on from where channel 1 left the file would miss BRAVO.
TEST_F(ListingWhileOthersWork, AnotherChannelMovingTheFilePositionSkipsNothing) {
  enter(0, "SAM");
  enter(1, "PAUL");
  Seen seen = list_while(1, "CHARLIE");
  EXPECT_EQ(seen, (Seen{msg(MSG_LIST_HEADING), msg(MSG_LIST_LINE, {"ALPHA", "First form"}), msg(MSG_LIST_LINE, {"BRAVO", "Secret form"}),
                        msg(MSG_LIST_LINE, {"CHARLIE", "Third form"}), msg(MSG_MAIN_PROMPT)}));
  EXPECT_TRUE(has(host().messages(1), msg(MSG_FORM_MENU)));
}

TEST_F(ListingWhileOthersWork, AFormDeletedDuringItsYieldContinuesFromTheNextName) {
  enter(0, "SAM");
  open_form(1, "EDITH", "ALPHA");
  // The deletion is brought to its confirmation first, so that a single line, Y, carries it out
  // during the yield. ALPHA is still in the expected list because its line was printed before
  // that.
  EXPECT_EQ(say(1, "E"), (Seen{msg(MSG_DELETE_PROMPT)}));
  Seen seen = list_while(1, "Y");
  EXPECT_EQ(seen, (Seen{msg(MSG_LIST_HEADING), msg(MSG_LIST_LINE, {"ALPHA", "First form"}), msg(MSG_LIST_LINE, {"BRAVO", "Secret form"}),
                        msg(MSG_LIST_LINE, {"CHARLIE", "Third form"}), msg(MSG_MAIN_PROMPT)}));
  EXPECT_EQ(host().messages(1), (Seen{msg(MSG_DELETED), msg(MSG_MAIN_PROMPT)}));
  EXPECT_EQ(say(0, "ALPHA"), (Seen{msg(MSG_NO_SUCH_FORM), msg(MSG_MAIN_PROMPT)}));
}

// Once ONLY is gone no later name is left to go on to. The list ends with the prompt and without
// the notice for an empty list, since one form was shown.
TEST_F(Board, TheOnlyFormDeletedDuringItsYieldEndsTheList) {
  host().add_form("ONLY", "The one form", "");
  enter(0, "PAUL");
  open_form(1, "EDITH", "ONLY");
  say(1, "E");
  host().queue(0, "LIST");
  host().queue(1, "Y");
  host().run();
  EXPECT_EQ(host().messages(0), (Seen{msg(MSG_LIST_HEADING), msg(MSG_LIST_LINE, {"ONLY", "The one form"}), msg(MSG_MAIN_PROMPT)}));
  EXPECT_EQ(host().messages(1), (Seen{msg(MSG_DELETED), msg(MSG_MAIN_PROMPT)}));
}

// The name is given beforehand, so the description is the one line still needed to create the
// form. BETA sorts after ALPHA, where the listing stands, and before CHARLIE, so the list meets it
// on its way.
TEST_F(ListingWhileOthersWork, AFormCreatedDuringTheListAfterThePositionIsListed) {
  enter(0, "PAUL");
  enter(1, "EDITH");
  say(1, "NEW");
  say(1, "BETA");
  Seen seen = list_while(1, "Created meanwhile");
  EXPECT_EQ(seen, (Seen{msg(MSG_LIST_HEADING), msg(MSG_LIST_LINE, {"ALPHA", "First form"}), msg(MSG_LIST_LINE, {"BETA", "Created meanwhile"}),
                        msg(MSG_LIST_LINE, {"CHARLIE", "Third form"}), msg(MSG_MAIN_PROMPT)}));
}

}  // namespace
