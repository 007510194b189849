// Creation of a form: the name checks in their order, cancelling, the description
// prompt, and the editor completed or abandoned.
#include <gtest/gtest.h>

#include <string>

#include "forms/module.h"
#include "tests/support/forms_board.h"

using forms_board::Board;
using forms_board::has;
using forms_board::msg;
using forms_board::Seen;

namespace {

class Creation : public Board {
 protected:
  void SetUp() override {
    Board::SetUp();
    host().add_form("STORED", "A stored form", "Stored text\r");
    host().add_form("MY FORM", "Stored with a space", "");
    enter(0, "EDITH");
    EXPECT_EQ(say(0, "NEW"), (Seen{msg(MSG_CREATING), msg(MSG_NEW_NAME_PROMPT)}));
  }
  // Channel 0 creates name with description, and writes lines in the editor.
  void finish(const std::string& description, const std::vector<std::string>& lines,
              const std::string& leave) {
    EXPECT_EQ(say(0, description), (Seen{msg(MSG_TEXT_INTRO)}));
    say(0, "");
    for (const std::string& line : lines) say(0, line);
    say(0, leave);
  }
};

TEST_F(Creation, NamesAreCheckedInOrderAndTheFirstFailureDecides) {
  // Channel 1 holds PENDING: it has accepted the name and is asking for its description.
  enter(1, "EDITH");
  say(1, "NEW");
  EXPECT_EQ(say(1, "PENDING"), (Seen{msg(MSG_DESCRIPTION_OF, {"PENDING"}), msg(MSG_DESCRIPTION_PROMPT)}));

  struct Case {
    const char* line;
    MessageNumber message;
  } cases[] = {
      {"?", MSG_NEW_NAME_HELP},
      {"LIST", MSG_NAME_IS_MENU_WORD},
      {"new", MSG_NAME_IS_MENU_WORD},
      {"STORED", MSG_NAME_TAKEN},
      {"stored", MSG_NAME_TAKEN},
      {"MY FORM", MSG_NAME_TAKEN},        // stored: the file check comes before the name rules
      {"PENDING", MSG_FORM_IN_USE},
      {"pending", MSG_FORM_IN_USE},
      {"A", MSG_NAME_UNACCEPTABLE},
      {"ABCDEFGHIJKLM", MSG_NAME_UNACCEPTABLE},  // 13 characters
      {"TWO WORDS", MSG_NAME_UNACCEPTABLE},
      {" AB", MSG_NAME_UNACCEPTABLE},            // the name is used as typed, leading or trailing space included
      {"AB ", MSG_NAME_UNACCEPTABLE},
      {"X ", MSG_NAME_UNACCEPTABLE},             // not X alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(say(0, c.line), (Seen{msg(c.message), msg(MSG_NEW_NAME_PROMPT)}));
  }
  EXPECT_EQ(say(0, ""), (Seen{msg(MSG_NEW_NAME_PROMPT)}));
  EXPECT_EQ(say(0, "abcdefghijkl"), (Seen{msg(MSG_DESCRIPTION_OF, {"ABCDEFGHIJKL"}), msg(MSG_DESCRIPTION_PROMPT)}));
}

TEST_F(Creation, XAloneCancelsInEitherCase) {
  for (const char* x : {"X", "x"}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(say(0, x), (Seen{msg(MSG_CANCELLED), msg(MSG_MAIN_PROMPT)}));
    say(0, "NEW");
  }
}

TEST_F(Creation, ATwoLetterNameBeginningWithXIsAccepted) {
  EXPECT_EQ(say(0, "xy"), (Seen{msg(MSG_DESCRIPTION_OF, {"XY"}), msg(MSG_DESCRIPTION_PROMPT)}));
}

TEST_F(Creation, TheDescriptionPromptAnswersHelpAndRefusesRatedLines) {
  say(0, "FRESH");
  EXPECT_EQ(say(0, "?"), (Seen{msg(MSG_DESCRIPTION_HELP), msg(MSG_DESCRIPTION_PROMPT)}));
  EXPECT_EQ(say(0, ""), (Seen{msg(MSG_DESCRIPTION_PROMPT)}));
  EXPECT_EQ(say(0, "BADWORD and badword"), (Seen{msg(MSG_ANSWER_REFUSED), msg(MSG_DESCRIPTION_PROMPT)}));
  EXPECT_EQ(say(0, "One BADWORD is let through"), (Seen{msg(MSG_TEXT_INTRO)}));
}

TEST_F(Creation, CancellingTheDescriptionSaysCancelledOnceAndStoresNothing) {
  say(0, "FRESH");
  EXPECT_EQ(say(0, "Xmas list"), (Seen{msg(MSG_CANCELLED), msg(MSG_MAIN_PROMPT)}));
  EXPECT_EQ(say(0, "FRESH"), (Seen{msg(MSG_MAIN_NO_FORM), msg(MSG_MAIN_PROMPT)}));
  // The name is free again, for this channel and for others.
  enter(1, "EDITH");
  say(1, "NEW");
  EXPECT_EQ(say(1, "FRESH"), (Seen{msg(MSG_DESCRIPTION_OF, {"FRESH"}), msg(MSG_DESCRIPTION_PROMPT)}));
}

TEST_F(Creation, ACompletedEditStoresTheTextAndAFreshFormIsOpenToEveryone) {
  // The last form read had a default file and a key; the new form inherits neither.
  host().add_form("KEYED", "Keyed", "", "SECRET", "FILES\\A.TXT");
  say(0, "X");
  say(0, "KEYED");
  say(0, "X");
  say(0, "NEW");
  say(0, "FRESH");
  finish("A fresh form", {"Dear @@TOUSERID,", "hello."}, "/S");
  EXPECT_EQ(say(0, "next"), (Seen{msg(MSG_FORM_STORED), msg(MSG_MAIN_PROMPT)}));

  enter(1, "PAUL");
  EXPECT_EQ(say(1, "fresh"), (Seen{msg(MSG_FORM_SUMMARY, {"FRESH", "A fresh form", "(No default file!)"}), msg(MSG_FORM_MENU)}));
  std::string shown = output_of(1, "V");
  EXPECT_NE(shown.find("<37>Dear @@TOUSERID,\rhello.\r"), std::string::npos) << shown;
}

// The host hands the module an empty line marked as no answer after a global command took
// the line: the prompt comes again and the editor waits for a line of the user's own.
TEST_F(Creation, AGlobalCommandAtTheEditorPromptDoesNotStartTheEditor) {
  host().add_user("GINA", {"EDITOR", "GLOBAL"});
  enter(1, "GINA");
  say(1, "NEW");
  say(1, "FRESH");
  EXPECT_EQ(say(1, "A fresh form"), (Seen{msg(MSG_TEXT_INTRO)}));
  EXPECT_EQ(say(1, "/F STORED PAUL"), (Seen{msg(MSG_SENT, {"PAUL"}), msg(MSG_TEXT_INTRO)}));
  EXPECT_EQ(host().mail_for("PAUL").size(), 1u);
  say(1, "");
  say(1, "Dear @@TOUSERID,");
  say(1, "/S");
  EXPECT_EQ(say(1, "next"), (Seen{msg(MSG_FORM_STORED), msg(MSG_MAIN_PROMPT)}));
  enter(2, "PAUL");
  say(2, "FRESH");
  const std::string shown = output_of(2, "V");
  EXPECT_NE(shown.find("Dear @@TOUSERID,"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("/S"), std::string::npos) << shown;
}

TEST_F(Creation, TheEditorsOutcomeIsPrinted) {
  say(0, "FRESH");
  say(0, "A fresh form");
  host().type(0, "");
  host().output(0);
  host().type(0, "line");
  EXPECT_EQ(say(0, "/S"), (Seen{msg(MSG_EDITOR_DONE)}));
}

TEST_F(Creation, AnAbandonedEditLeavesTheFormStoredWithAnEmptyText) {
  say(0, "FRESH");
  say(0, "A fresh form");
  say(0, "");
  say(0, "some text");
  EXPECT_EQ(say(0, "/A"), (Seen{msg(MSG_EDITOR_ABANDONED)}));
  EXPECT_EQ(say(0, "next"), (Seen{msg(MSG_FORM_STORED), msg(MSG_MAIN_PROMPT)}));
  say(0, "FRESH");
  std::string shown = output_of(0, "V");
  EXPECT_NE(shown.find("<37>\r"), std::string::npos) << shown;
}

TEST_F(Creation, ANameStoredMeanwhileIsRefusedByTheFile) {
  enter(1, "EDITH");
  say(1, "NEW");
  say(1, "RACE");
  say(1, "First one");   // RACE is stored from here on
  EXPECT_EQ(say(0, "race"), (Seen{msg(MSG_NAME_TAKEN), msg(MSG_NEW_NAME_PROMPT)}));
}

TEST_F(Creation, AFormTheFileRefusesIsReportedAndNoEditorStarts) {
  say(0, "CLASH");
  // Someone outside the module stores the name while the description is asked for.
  host().add_form("CLASH", "Stored behind the module's back", "Theirs\r");
  std::string seen = output_of(0, "Mine");
  EXPECT_NE(seen.find("UNABLE TO STORE NEW FORM: CLASH"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("<29>"), std::string::npos) << seen;
  EXPECT_NE(seen.find("<8>"), std::string::npos) << seen;
  EXPECT_EQ(g_forms.in_use[0], 0);
  bool audited = false;
  for (const std::string& line : host().audit_lines()) {
    audited = audited || line.find("UNABLE TO STORE NEW FORM: CLASH") != std::string::npos;
  }
  EXPECT_TRUE(audited);
  EXPECT_EQ(say(0, "CLASH"), (Seen{msg(MSG_FORM_SUMMARY, {"CLASH", "Stored behind the module's back", "(No default file!)"}),
                                   msg(MSG_FORM_KEY, {""}), msg(MSG_FORM_MENU_EDIT)}));
}

}  // namespace
