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
    EXPECT_EQ(say(0, "NEW"), (Seen{msg(16), msg(17)}));
  }
  // Channel 0 creates name with description, and writes lines in the editor.
  void finish(const std::string& description, const std::vector<std::string>& lines,
              const std::string& leave) {
    EXPECT_EQ(say(0, description), (Seen{msg(29)}));
    say(0, "");
    for (const std::string& line : lines) say(0, line);
    say(0, leave);
  }
};

TEST_F(Creation, NamesAreCheckedInOrderAndTheFirstFailureDecides) {
  // Channel 1 holds PENDING: it has accepted the name and is asking for its description.
  enter(1, "EDITH");
  say(1, "NEW");
  EXPECT_EQ(say(1, "PENDING"), (Seen{msg(25, {"PENDING"}), msg(26)}));

  struct Case {
    const char* line;
    int message;
  } cases[] = {
      {"?", 18},
      {"LIST", 19},
      {"new", 19},
      {"STORED", 21},
      {"stored", 21},
      {"MY FORM", 21},        // stored: the file check comes before the name rules
      {"PENDING", 20},
      {"pending", 20},
      {"A", 22},
      {"ABCDEFGHIJKLM", 22},  // 13 characters
      {"TWO WORDS", 22},
      {" AB", 22},            // the name is used as typed, leading or trailing space included
      {"AB ", 22},
      {"X ", 22},             // not X alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(say(0, c.line), (Seen{msg(c.message), msg(17)}));
  }
  EXPECT_EQ(say(0, ""), (Seen{msg(17)}));
  EXPECT_EQ(say(0, "abcdefghijkl"), (Seen{msg(25, {"ABCDEFGHIJKL"}), msg(26)}));
}

TEST_F(Creation, XAloneCancelsInEitherCase) {
  for (const char* x : {"X", "x"}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(say(0, x), (Seen{msg(23), msg(8)}));
    say(0, "NEW");
  }
}

TEST_F(Creation, ATwoLetterNameBeginningWithXIsAccepted) {
  EXPECT_EQ(say(0, "xy"), (Seen{msg(25, {"XY"}), msg(26)}));
}

TEST_F(Creation, TheDescriptionPromptAnswersHelpAndRefusesRatedLines) {
  say(0, "FRESH");
  EXPECT_EQ(say(0, "?"), (Seen{msg(27), msg(26)}));
  EXPECT_EQ(say(0, ""), (Seen{msg(26)}));
  EXPECT_EQ(say(0, "BADWORD and badword"), (Seen{msg(71), msg(26)}));
  EXPECT_EQ(say(0, "One BADWORD is let through"), (Seen{msg(29)}));
}

TEST_F(Creation, CancellingTheDescriptionShowsMessage23TwiceAndStoresNothing) {
  say(0, "FRESH");
  EXPECT_EQ(say(0, "Xmas list"), (Seen{msg(23), msg(23), msg(8)}));
  EXPECT_EQ(say(0, "FRESH"), (Seen{msg(14), msg(8)}));
  // The name is free again, for this channel and for others.
  enter(1, "EDITH");
  say(1, "NEW");
  EXPECT_EQ(say(1, "FRESH"), (Seen{msg(25, {"FRESH"}), msg(26)}));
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
  EXPECT_EQ(say(0, "next"), (Seen{msg(30), msg(8)}));

  enter(1, "PAUL");
  EXPECT_EQ(say(1, "fresh"), (Seen{msg(33, {"FRESH", "A fresh form", "(No default file!)"}), msg(34)}));
  std::string shown = output_of(1, "V");
  EXPECT_NE(shown.find("<37>Dear @@TOUSERID,\rhello.\r"), std::string::npos) << shown;
}

TEST_F(Creation, TheEditorsOutcomeIsPrinted) {
  say(0, "FRESH");
  say(0, "A fresh form");
  host().type(0, "");
  host().output(0);
  host().type(0, "line");
  EXPECT_EQ(say(0, "/S"), (Seen{msg(32)}));
}

TEST_F(Creation, AnAbandonedEditLeavesTheFormStoredWithAnEmptyText) {
  say(0, "FRESH");
  say(0, "A fresh form");
  say(0, "");
  say(0, "some text");
  EXPECT_EQ(say(0, "/A"), (Seen{msg(31)}));
  EXPECT_EQ(say(0, "next"), (Seen{msg(30), msg(8)}));
  say(0, "FRESH");
  std::string shown = output_of(0, "V");
  EXPECT_NE(shown.find("<37>\r"), std::string::npos) << shown;
}

TEST_F(Creation, ANameStoredMeanwhileIsRefusedByTheFile) {
  enter(1, "EDITH");
  say(1, "NEW");
  say(1, "RACE");
  say(1, "First one");   // RACE is stored from here on
  EXPECT_EQ(say(0, "race"), (Seen{msg(21), msg(17)}));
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
  EXPECT_EQ(say(0, "CLASH"), (Seen{msg(33, {"CLASH", "Stored behind the module's back", "(No default file!)"}),
                                   msg(35, {""}), msg(36)}));
}

}  // namespace
