// The form menu: each command with and without the edit key, the field rules of F and K,
// deleting, the refusals while another channel holds the form, and the editor on two
// channels at once.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/forms_board.h"

using forms_board::Board;
using forms_board::has;
using forms_board::msg;
using forms_board::Seen;

namespace {

// The summary of MEMO exactly as SetUp stores it. Tests that change the description or the default
// file build their own expected line instead.
const std::string kSummary = msg(MSG_FORM_SUMMARY, {"MEMO", "A memo", "FILES\\MEMO.TXT"});

// MEMO carries a key and a default file, NOTE has neither, so MEMO opens just for holders of
// SECRET. PAUL lacks that key, while SAM and EDITH can pick the form.
class FormMenu : public Board {
 protected:
  void SetUp() override {
    Board::SetUp();
    host().add_form("MEMO", "A memo", "To @@TOUSERID:\r@@WHAT\r", "SECRET", "FILES\\MEMO.TXT");
    host().add_form("NOTE", "A note", "Note text\r");
  }
  // The summary line after X and picking the form again: what the form file holds.
  std::string stored_summary(int channel, const std::string& name) {
    say(channel, "X");
    Seen seen = say(channel, name);
    // The summary is the first message after a pick. An empty reply becomes an empty string, so
    // the caller's comparison fails cleanly where front() on an empty vector would be undefined.
    // The channel is left in the form menu, ready for the next command.
    return seen.empty() ? "" : seen.front();
  }
};

TEST_F(FormMenu, AUserWithoutTheEditKeySeesOnlyTheSummaryAndItsPrompt) {
  EXPECT_EQ(open_form(0, "SAM", "MEMO"), (Seen{kSummary, msg(MSG_FORM_MENU)}));
  // The edit letters get the same bare prompt as an unknown letter, an empty line or a digit, so
  // the menu does not tell this user that they exist.
  for (const char* line : {"E", "F", "K", "M", "T", "e", "Q", "", "7"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(say(0, line), (Seen{msg(MSG_FORM_MENU)}));
  }
  EXPECT_EQ(say(0, "?"), (Seen{kSummary, msg(MSG_FORM_MENU)}));
}

TEST_F(FormMenu, AnEditKeyHolderSeesTheKeyAndTheEditPrompt) {
  EXPECT_EQ(open_form(0, "EDITH", "MEMO"), (Seen{kSummary, msg(MSG_FORM_KEY, {"SECRET"}), msg(MSG_FORM_MENU_EDIT)}));
  EXPECT_EQ(say(0, "?"), (Seen{kSummary, msg(MSG_FORM_KEY, {"SECRET"}), msg(MSG_FORM_MENU_EDIT)}));
  EXPECT_EQ(say(0, "Z"), (Seen{msg(MSG_FORM_MENU_EDIT)}));
}

TEST_F(FormMenu, ViewShowsTheStoredTextUnexpandedEndingWithACarriageReturn) {
  open_form(0, "SAM", "MEMO");
  std::string shown = output_of(0, "V");
  // The stored text already ends with a carriage return and the view adds one more, hence the two
  // in a row after @@WHAT. The @@ names must come out as stored, because expansion belongs to
  // sending.
  EXPECT_NE(shown.find("<37>To @@TOUSERID:\r@@WHAT\r\r<34>"), std::string::npos) << shown;
}

TEST_F(FormMenu, XLeavesTheFormAndFreesItForOthers) {
  open_form(0, "SAM", "MEMO");
  open_form(1, "EDITH", "MEMO");
  // SAM has no edit key and is merely looking at MEMO, yet that is enough to refuse the change: an
  // open form counts as held whatever its holder may do with it.
  EXPECT_EQ(say(1, "K"), (Seen{msg(MSG_FORM_IN_USE), msg(MSG_FORM_MENU_EDIT)}));
  EXPECT_EQ(say(0, "x"), (Seen{msg(MSG_MAIN_PROMPT)}));
  EXPECT_EQ(say(1, "K"), (Seen{msg(MSG_KEY_PROMPT)}));
}

TEST_F(FormMenu, TheDefaultFileFollowsItsRules) {
  const std::string seventy(70, 'p');
  // The rows run in order on one form, so each expects what the rows before it left. A line has to
  // begin with a letter to set a file; a digit, a backslash or a space leaves the old one, and a
  // lone minus clears it. Names are stored in upper case and may contain spaces. The long row is
  // 71 characters, a and seventy p, and is stored as 63: A and 62 P.
  struct Case {
    std::string line;
    std::string shown;   // the default-file text of the stored form afterwards
  } cases[] = {
      {"X", "FILES\\MEMO.TXT"},
      {"x", "FILES\\MEMO.TXT"},
      {"1NUMBER.TXT", "FILES\\MEMO.TXT"},
      {"\\ROOT.TXT", "FILES\\MEMO.TXT"},
      {" files\\man1.txt", "FILES\\MEMO.TXT"},   // a line beginning with a space changes nothing
      {"files\\other.txt", "FILES\\OTHER.TXT"},
      {"a" + seventy, "A" + std::string(62, 'P')},
      {"-", "(No default file!)"},
      {"new name.txt", "NEW NAME.TXT"},
  };
  open_form(0, "EDITH", "MEMO");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(say(0, "F"), (Seen{msg(MSG_DEFAULT_FILE_PROMPT)}));
    EXPECT_EQ(say(0, c.line), (Seen{msg(MSG_FORM_MENU_EDIT)}));
    EXPECT_EQ(stored_summary(0, "MEMO"), msg(MSG_FORM_SUMMARY, {"MEMO", "A memo", c.shown}));
    host().messages(0);
  }
}

TEST_F(FormMenu, TheKeyFollowsItsRules) {
  // Unlike the default file, a key is not cleared by a minus: the line is ignored like one that
  // begins with a digit. The twenty letters are cut to fifteen, and the last row puts SECRET back
  // in upper case.
  struct Case {
    std::string line;
    std::string key;   // the stored key afterwards
  } cases[] = {
      {"X", "SECRET"},
      {"9LIVES", "SECRET"},
      {"-", "SECRET"},
      {"abcdefghijklmnopqrst", "ABCDEFGHIJKLMNO"},
      {"secret", "SECRET"},
  };
  // EDITH needs the fifteen-letter key as well. After the fourth row MEMO is locked with it, and
  // the edit key alone would not let her pick the form again to read the result.
  host().add_user("EDITH", {"EDITOR", "SECRET", "ABCDEFGHIJKLMNO"});
  open_form(0, "EDITH", "MEMO");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(say(0, "K"), (Seen{msg(MSG_KEY_PROMPT)}));
    EXPECT_EQ(say(0, c.line), (Seen{msg(MSG_FORM_MENU_EDIT)}));
    // Leaving and picking the form again makes the key line come from the form file, not from the
    // copy this channel was working on.
    say(0, "X");
    Seen seen = say(0, "MEMO");
    EXPECT_TRUE(has(seen, msg(MSG_FORM_KEY, {c.key})));
  }
}

TEST_F(FormMenu, TheNewKeyDecidesWhoMayPickTheForm) {
  open_form(0, "EDITH", "NOTE");
  say(0, "K");
  say(0, "SECRET");
  enter(1, "PAUL");
  // PAUL gets the reply for a form that does not exist, so the new key hides NOTE from him as well
  // as closing it.
  EXPECT_EQ(say(1, "NOTE"), (Seen{msg(MSG_NO_SUCH_FORM), msg(MSG_MAIN_PROMPT)}));
  enter(2, "SAM");
  EXPECT_TRUE(has(say(2, "NOTE"), msg(MSG_FORM_MENU)));
}

TEST_F(FormMenu, TheDescriptionIsShownChangedAndCutToFifty) {
  open_form(0, "EDITH", "MEMO");
  EXPECT_EQ(say(0, "T"), (Seen{msg(MSG_DESCRIPTION_NOW, {"A memo"}), msg(MSG_DESCRIPTION_OF, {"MEMO"}), msg(MSG_DESCRIPTION_PROMPT)}));
  // Fifty d followed by ten digits: a cut even one character too late would let a 0 into the
  // stored description.
  const std::string sixty = std::string(50, 'd') + "0123456789";
  EXPECT_EQ(say(0, sixty), (Seen{msg(MSG_DESCRIPTION_STORED), msg(MSG_FORM_MENU_EDIT)}));
  EXPECT_EQ(stored_summary(0, "MEMO"), msg(MSG_FORM_SUMMARY, {"MEMO", std::string(50, 'd'), "FILES\\MEMO.TXT"}));
  host().messages(0);
  EXPECT_EQ(say(0, "T"), (Seen{msg(MSG_DESCRIPTION_NOW, {std::string(50, 'd')}), msg(MSG_DESCRIPTION_OF, {"MEMO"}), msg(MSG_DESCRIPTION_PROMPT)}));
  // A first letter x cancels here even when more text follows, so a description cannot begin with
  // X. The summary below proves that the fifty d are still stored.
  EXPECT_EQ(say(0, "x marks it"), (Seen{msg(MSG_CANCELLED), msg(MSG_FORM_MENU_EDIT)}));
  EXPECT_EQ(stored_summary(0, "MEMO"), msg(MSG_FORM_SUMMARY, {"MEMO", std::string(50, 'd'), "FILES\\MEMO.TXT"}));
}

TEST_F(FormMenu, DeleteNeedsAnAnswerBeginningWithY) {
  open_form(0, "EDITH", "MEMO");
  // Everything but a leading Y keeps the form, the empty line and X included. The accepted answer
  // further down is a whole phrase, so just its first letter counts.
  for (const char* no : {"N", "", "no", "X"}) {
    SCOPED_TRACE(no);
    EXPECT_EQ(say(0, "E"), (Seen{msg(MSG_DELETE_PROMPT)}));
    EXPECT_EQ(say(0, no), (Seen{msg(MSG_FORM_MENU_EDIT)}));
  }
  EXPECT_EQ(say(0, "E"), (Seen{msg(MSG_DELETE_PROMPT)}));
  EXPECT_EQ(say(0, "yes please"), (Seen{msg(MSG_DELETED), msg(MSG_MAIN_PROMPT)}));
  EXPECT_EQ(say(0, "MEMO"), (Seen{msg(MSG_MAIN_NO_FORM), msg(MSG_MAIN_PROMPT)}));
}

TEST_F(FormMenu, ChangesAreRefusedWhileAnotherChannelHoldsTheFormButDeleteIsNot) {
  open_form(0, "SAM", "MEMO");
  // The name is typed in lower case here, and the refusals below show that the two channels are
  // still seen as holding the same form.
  open_form(1, "EDITH", "memo");
  struct Case {
    const char* command;
    Seen wanted;
  } cases[] = {
      {"F", {msg(MSG_FORM_IN_USE), msg(MSG_FORM_MENU_EDIT)}},
      {"K", {msg(MSG_FORM_IN_USE), msg(MSG_FORM_MENU_EDIT)}},
      {"M", {msg(MSG_FORM_IN_USE), msg(MSG_FORM_MENU_EDIT)}},
      {"T", {msg(MSG_DESCRIPTION_NOW, {"A memo"}), msg(MSG_FORM_IN_USE), msg(MSG_FORM_MENU_EDIT)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(say(1, c.command), c.wanted);
  }
  EXPECT_EQ(say(1, "E"), (Seen{msg(MSG_DELETE_PROMPT)}));
  EXPECT_EQ(say(1, "Y"), (Seen{msg(MSG_DELETED), msg(MSG_MAIN_PROMPT)}));
  // Channel 0 keeps its working copy: it can still view it.
  EXPECT_NE(output_of(0, "V").find("<37>To @@TOUSERID:"), std::string::npos);
}

TEST_F(FormMenu, ASaveAfterAnotherChannelDeletedTheFormReportsTheCondition) {
  open_form(0, "EDITH", "MEMO");
  open_form(1, "EDITH", "MEMO");
  say(1, "E");
  say(1, "Y");
  host().output(0);
  // T is let through because channel 1 went back to the main menu when it deleted MEMO, so no
  // other channel holds the name any more. The loss is noticed at the save.
  EXPECT_EQ(say(0, "T"), (Seen{msg(MSG_DESCRIPTION_NOW, {"A memo"}), msg(MSG_DESCRIPTION_OF, {"MEMO"}), msg(MSG_DESCRIPTION_PROMPT)}));
  std::string seen = output_of(0, "Changed too late");
  EXPECT_NE(seen.find("UNABLE TO UPDATE CURRENT: MEMO"), std::string::npos) << seen;
  EXPECT_NE(seen.find("<28>"), std::string::npos);
  bool audited = false;
  for (const std::string& line : host().audit_lines()) {
    audited = audited || line.find("UNABLE TO UPDATE CURRENT: MEMO") != std::string::npos;
  }
  EXPECT_TRUE(audited);
  // Nothing came back into the file, and the channel goes on.
  EXPECT_EQ(say(0, "?"), (Seen{msg(MSG_FORM_SUMMARY, {"MEMO", "Changed too late", "FILES\\MEMO.TXT"}),
                               msg(MSG_FORM_KEY, {"SECRET"}), msg(MSG_FORM_MENU_EDIT)}));
  say(0, "X");
  EXPECT_EQ(say(0, "MEMO"), (Seen{msg(MSG_MAIN_NO_FORM), msg(MSG_MAIN_PROMPT)}));
}

TEST_F(FormMenu, AnAbandonedEditOfADeletedFormReportsConfusion) {
  open_form(0, "EDITH", "MEMO");
  open_form(1, "EDITH", "MEMO");
  say(1, "E");
  say(1, "Y");
  host().output(0);
  // Abandoning has to fetch the stored text again, and the record is gone by then. The dialogue
  // reports this at the line after /A and must stay usable, which the V at the end checks.
  say(0, "M");
  host().type(0, "/A");
  std::string seen = output_of(0, "");
  EXPECT_NE(seen.find("MAJOR INTERNAL FILE CONFUSION"), std::string::npos) << seen;
  EXPECT_EQ(say(0, "V").front(), msg(MSG_FORM_TEXT_HEADING));
}

TEST_F(FormMenu, ACompletedEditIsStoredAndAnAbandonedOneRestoresTheStoredText) {
  open_form(0, "EDITH", "NOTE");
  say(0, "M");
  host().type(0, "Added line");
  // /S ends the editor and prints its outcome. The dialogue itself goes on at the next line, which
  // is why an empty one is typed before the menu prompt appears.
  EXPECT_EQ(say(0, "/S"), (Seen{msg(MSG_EDITOR_DONE)}));
  EXPECT_EQ(say(0, ""), (Seen{msg(MSG_FORM_MENU_EDIT)}));
  say(0, "X");
  say(0, "NOTE");
  EXPECT_NE(output_of(0, "V").find("<37>Note text\rAdded line\r"), std::string::npos);

  say(0, "M");
  host().type(0, "/D 1");
  host().type(0, "Other line");
  EXPECT_EQ(say(0, "/A"), (Seen{msg(MSG_EDITOR_ABANDONED)}));
  EXPECT_EQ(say(0, ""), (Seen{msg(MSG_FORM_MENU_EDIT)}));
  // Here the form is viewed without leaving it, so the working copy itself must have got the
  // stored text back, with the first line that /D 1 removed.
  EXPECT_NE(output_of(0, "V").find("<37>Note text\rAdded line\r"), std::string::npos);
}

TEST(FullForm, AnAbandonedEditRestoresATextThatFillsTheWholeCapacity) {
  scripted::Options options;
  options.text_size = 512;
  scripted::ScriptedHost host(options);
  host.add_user("EDITH", {"EDITOR"});
  std::string text;
  while (text.size() + 32 <= 511) text += std::string(31, 'a' + char(text.size() / 32 % 26)) + "\r";
  // The loop stops at 480 characters, fifteen lines of 31 equal letters and a carriage return,
  // because another 32 would make 512. Thirty-one z then fill the text to 511, which leaves one of
  // the 512 bytes for the terminating null.
  text += std::string(511 - text.size(), 'z');
  ASSERT_EQ(text.size(), 511u);
  host.add_form("FULL", "Full to the brim", text);
  host.login(0, "EDITH");
  host.enter_module(0, "FFULL");
  host.type(0, "M");
  // Deleting the first line makes the edited text shorter than the stored one, so the restore must
  // bring back all 511 characters and not just as many as the editor left.
  host.type(0, "/D 1");
  host.type(0, "/A");
  host.type(0, "");
  host.output(0);
  host.type(0, "V");
  std::string shown = host.output(0);
  EXPECT_NE(shown.find("<37>" + text + "\r"), std::string::npos) << shown;
}

TEST_F(FormMenu, TwoChannelsInTheEditorEachGetTheirOwnOutcome) {
  open_form(0, "EDITH", "MEMO");
  open_form(1, "EDITH", "NOTE");
  say(0, "M");
  say(1, "M");
  host().type(0, "Memo addition");
  host().type(1, "Note addition");
  // Both editors end before either dialogue goes on.
  EXPECT_EQ(say(1, "/A"), (Seen{msg(MSG_EDITOR_ABANDONED)}));
  EXPECT_EQ(say(0, "/S"), (Seen{msg(MSG_EDITOR_DONE)}));
  // Channel 1 ended first and also resumes first. An outcome shared between channels would by now
  // be the DONE of channel 0, and the abandoned addition to NOTE would be stored.
  say(1, "");
  say(0, "");
  EXPECT_NE(output_of(0, "V").find("@@WHAT\rMemo addition\r"), std::string::npos);
  EXPECT_NE(output_of(1, "V").find("<37>Note text\r\r"), std::string::npos);
  say(0, "X");
  say(1, "X");
  // The channels swap forms, so each reads from the file what the other one left there.
  say(0, "NOTE");
  say(1, "MEMO");
  EXPECT_NE(output_of(0, "V").find("<37>Note text\r\r"), std::string::npos);
  EXPECT_NE(output_of(1, "V").find("Memo addition"), std::string::npos);
}

}  // namespace
