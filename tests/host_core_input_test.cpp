// Input as a module reads it: words split in place, restored, command characters,
// rating, and what the host does to a line before the module sees it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "host/host_api.h"
#include "host/host_driver.h"
#include "tests/support/scripted_host.h"
#include "tests/support/tiny_module.h"

namespace {

// Each test here hands the tiny module one line and inspects the input calls from inside its
// on_input callback, while that line is current. The fixture logs ALICE in on channel 0 and enters
// the module; on_line then installs a callback, types the line and confirms that the callback ran.
// The line lives in one shared buffer that is either split into words or whole, so what a word
// pointer reads depends on whether host_restore_input or host_parse_input ran last.
scripted::Options options() {
  scripted::Options o;
  o.load_forms_module = false;
  o.refused_words = {"BADWORD", "darn"};
  return o;
}

class InputTest : public ::testing::Test {
 protected:
  InputTest() : host_(options()) {
    tiny::install(false);
    host_.add_user("ALICE");
    host_.login(0, "ALICE");
    host::enter_module(0, tiny::module().number, "");
    host_.run();
  }
  // Deliver line and run check inside the module's input routine.
  void on_line(const std::string& line, std::function<void()> check) {
    // Set only after check returns, so a test cannot pass merely because the line never reached
    // the module.
    bool ran = false;
    // The callback refers to check and ran by reference, so type has to deliver the line before
    // on_line returns.
    tiny::module().on_input = [&] {
      check();
      ran = true;
      return int16_t{1};
    };
    host_.type(0, line);
    EXPECT_TRUE(ran) << line;
  }
  scripted::ScriptedHost host_;
};

// Copies the words out, so the comparison does not depend on the buffer staying split.
std::vector<std::string> words() {
  std::vector<std::string> out;
  for (int i = 0; i < host_word_count(); ++i) out.emplace_back(host_words()[i]);
  return out;
}

TEST_F(InputTest, LinesAreSplitIntoWordsInPlaceAndRestoredWhole) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
    std::string third_to_end;   // what words[2] reads after host_restore_input
  };
  const Case cases[] = {
      {"/F THANKS John Smith", {"/F", "THANKS", "John", "Smith"}, "John Smith"},
      {"one", {"one"}, ""},
      {"a  b   c d", {"a", "b", "c", "d"}, "c d"},
      {"", {}, ""},
      {"   padded line   ", {"padded", "line"}, ""},
  };
  for (const Case& c : cases) {
    on_line(c.line, [&] {
      EXPECT_EQ(words(), c.words) << c.line;
      // Taken while the line is split, when it reads just "John". After the restore the same
      // pointer runs on to the end of the line, "John Smith". With fewer than three words there is
      // nothing to follow.
      char* third = host_word_count() > 2 ? host_words()[2] : nullptr;
      host_restore_input();
      if (third != nullptr) {
        EXPECT_EQ(std::string(third), c.third_to_end) << c.line;
      }
      host_parse_input();
      EXPECT_EQ(words(), c.words) << "parsed again: " << c.line;
    });
  }
}

TEST_F(InputTest, ParseAfterTheModuleChangedTheLineSplitsTheNewLine) {
  on_line("first line", [] {
    host_restore_input();
    // The new line has 16 characters against 10 in the old one, so both the parse and the later
    // restore must go by the new text and not by a remembered length.
    std::strcpy(host_input(), "other words here");
    host_parse_input();
    EXPECT_EQ(words(), (std::vector<std::string>{"other", "words", "here"}));
    host_restore_input();
    EXPECT_STREQ(host_input(), "other words here");
  });
}

TEST_F(InputTest, AnEmptiedLineStaysEmptyWhenRestored) {
  on_line("some type ahead", [] {
    // The module drops its type-ahead by clearing the first byte, the word count and the cursor
    // together. The restore must not turn the old word ends back into spaces, which would bring
    // "type ahead" back.
    host_input()[0] = '\0';
    host_word_count() = 0;
    host_command_cursor() = host_input();
    host_restore_input();
    EXPECT_STREQ(host_input(), "");
    EXPECT_NE(host_commands_done(), 0);
  });
}

TEST_F(InputTest, CommandCharactersAreReadAcrossWordsUpperCased) {
  struct Case {
    std::string line;
    std::string chars;   // what host_next_command_char gives, up to its 0
  };
  const Case cases[] = {
      {"w", "W"}, {"wxy", "WXY"}, {"a b  c", "ABC"}, {"?", "?"}, {"", ""}, {"1/z", "1/Z"},
  };
  for (const Case& c : cases) {
    on_line(c.line, [&] {
      host_begin_commands();
      std::string got;
      // A 0 ends the commands, so the empty line leaves got empty on the first call. Spaces
      // between words are skipped: "a b  c" gives A, B, C.
      for (char ch; (ch = host_next_command_char()) != 0;) got.push_back(ch);
      EXPECT_EQ(got, c.chars) << c.line;
      EXPECT_NE(host_commands_done(), 0) << c.line;
    });
  }
}

TEST_F(InputTest, RestOfCommandsTakesTheRestAndConsumesIt) {
  on_line("w  John Smith", [] {
    host_begin_commands();
    EXPECT_EQ(host_next_command_char(), 'W');
    EXPECT_EQ(host_commands_done(), 0);
    // The rest starts at the next word, past both spaces, and keeps its case; upper-casing applies
    // to single command characters.
    EXPECT_STREQ(host_rest_of_commands(), "John Smith");
    EXPECT_NE(host_commands_done(), 0);
    EXPECT_EQ(host_next_command_char(), 0);
  });
}

TEST_F(InputTest, BeginCommandsAgainKeepsTheCursorForTypeAhead) {
  on_line("uc", [] {
    host_begin_commands();
    EXPECT_EQ(host_next_command_char(), 'U');
    host_begin_commands();   // a second menu asks; the typed-ahead C answers it
    EXPECT_EQ(host_next_command_char(), 'C');
  });
}

TEST_F(InputTest, RatingCountsRefusedWholeWordsWithoutRegardToCase) {
  struct Case {
    std::string line;
    int16_t rating;
  };
  // Punctuation and hyphens end a word, so "x-darn-y" counts once, while "undarned" is a different
  // word and counts nothing. Repeats count each time.
  const Case cases[] = {
      {"a clean line", 0},
      {"badword", 1},
      {"Darn, BADWORD!", 2},
      {"darn darn", 2},
      {"badwords and undarned", 0},
      {"x-darn-y", 1},
  };
  for (const Case& c : cases) {
    on_line(c.line, [&] { EXPECT_EQ(host_input_rating(), c.rating) << c.line; });
  }
}

// Control characters go and the length is cut, but the spaces stay as typed: the
// module trims where its own prompts ask for it.
TEST_F(InputTest, LinesKeepTheirSpacesAndLoseOnlyControlsAndLength) {
  struct Case {
    std::string delivered;
    std::string seen;
  };
  const std::string long_line(300, 'x');
  // A tab becomes one space, while the bell and the line end vanish. The limit of 255 includes
  // leading spaces: one space leaves room for 254 of the 300 x's.
  const Case cases[] = {
      {"  hello  ", "  hello  "},
      {"   ", "   "},
      {"tab\there", "tab here"},
      {"bell\x07 ring\r\n", "bell ring"},
      {long_line, std::string(255, 'x')},
      {" " + long_line, " " + std::string(254, 'x')},
  };
  for (const Case& c : cases) {
    on_line(c.delivered, [&] {
      // The line arrives split, so it must be made whole before it is compared.
      host_restore_input();
      EXPECT_EQ(std::string(host_input()), c.seen);
      EXPECT_EQ(host_input_length(), c.seen.size());
    });
  }
}

TEST_F(InputTest, DiscardInputDropsTheQueuedLinesOfThatChannelOnly) {
  host_.add_user("BOB");
  host_.login(1, "BOB");
  host::enter_module(1, tiny::module().number, "");
  host_.run();
  // Forgets the calls recorded while both users entered, leaving just the queued lines to compare.
  tiny::module().calls.clear();
  tiny::module().on_input = [] {
    if (std::strcmp(host_input(), "drop") == 0) {
      host_discard_input(0);
    }
    return int16_t{1};
  };
  // All three lines are queued before the host runs, so "lost" is already waiting when the module
  // handles "drop".
  host_.queue(0, "drop");
  host_.queue(0, "lost");
  host_.queue(1, "kept");
  host_.run();
  std::vector<std::string> lines;
  for (const auto& c : tiny::module().calls) lines.push_back(std::to_string(c.channel) + ":" + c.line);
  EXPECT_EQ(lines, (std::vector<std::string>{"0:drop", "1:kept"}));
}

// An interrupt empties the line in place, as the dialogue runtime does when a line
// resumes a dialogue after Ctrl-X: what the host then says of the line is of the empty
// one, not of the line that was typed.
TEST_F(InputTest, LengthAndRatingDescribeALineEmptiedAfterAnInterrupt) {
  for (const char* typed : {"BADWORD darn BADWORD", "/F THANKS BOB", "   "}) {
    SCOPED_TRACE(typed);
    host::interrupt_channel(0);
    on_line(typed, [] {
      ASSERT_NE(host_user_state()->flags & kFlagInterrupt, 0);
      host_discard_input(host_channel());
      char* line = host_input();
      line[0] = '\0';
      host_word_count() = 0;
      host_command_cursor() = line;
      host_words()[0] = line;
      EXPECT_EQ(host_input_length(), 0);
      EXPECT_EQ(host_input_rating(), 0);
      host_restore_input();
      EXPECT_STREQ(host_input(), "");
      EXPECT_EQ(host_input_length(), 0);
    });
  }
}

}  // namespace
