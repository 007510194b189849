/*
 * Checks the in-place re-flow of text whose marked bytes (bit 7 set) show where a paragraph was
 * changed. A table of cases drives wrap_text through a readable '^' notation, one test runs macro
 * expansion and re-flow together, and the rest pin down the line helpers on their own.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>

#include "forms/text_wrap.h"
#include "macro/macro_table.h"
#include "tests/support/marked_text.h"

namespace {

struct WrapCase {
  const char* label;
  uint16_t width;
  std::string text;  // '^' marks the byte after it
  std::string want;
};

void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.label; }

// At width W a broken line holds at most W-1 characters. "Hello there, Al how are you" at 20 has a
// space at position 19, so the break falls there and leaves 19 characters. Re-flow starts at a
// line with a mark and carries on into the following lines until one of the stop conditions named
// in the labels.
const WrapCase kCases[] = {
    {"no marks, long lines stay", 20, "a line that is far longer than twenty\rshort\rx\r",
     "a line that is far longer than twenty\rshort\rx\r"},
    {"empty text", 20, "", ""},
    {"short line takes in the next", 20, "Dear ^Al,\rline two\r", "Dear Al, line two\r"},
    {"next line not a letter", 20, "Sincerely ^Al\r- sig\r", "Sincerely Al\r- sig\r"},
    {"joined then broken", 20, "Hello there, ^Al\rhow are you\r", "Hello there, Al how\rare you\r"},
    {"leading CRs stay", 20, "\r\r^Al\rbob\r", "\r\rAl bob\r"},
    {"short line not starting with a letter ends re-flow", 20, "(^Al)\rbob\rcarl\r", "(Al)\rbob\rcarl\r"},
    {"empty line ends re-flow", 20, "^Al\r\rbob\rcarl\r", "Al\r\rbob\rcarl\r"},
    {"last line without CR", 20, "^Al\rbob", "Al bob"},
    {"marked next line is not joined", 20, "Dear Al,\r^Bob\r", "Dear Al,\rBob\r"},

    {"line of W-2 ends re-flow", 10, "^aaaaaaaa\rbb\rcc\r", "aaaaaaaa\rbb\rcc\r"},
    {"line of W-1 ends re-flow", 10, "^aaaaaaaaa\rbb\rcc\r", "aaaaaaaaa\rbb\rcc\r"},
    {"line of W ends re-flow", 10, "^aaaa aaaaa\rbb\rcc\r", "aaaa aaaaa\rbb\rcc\r"},
    {"break at the last space up to W-1", 10, "^aaaa bbbb cccc\rdd\r", "aaaa bbbb\rcccc dd\r"},
    {"no space in range: kept long, re-flow goes on", 10, "^abcdefghijklmno\rab\rcd\r",
     "abcdefghijklmno\rab cd\r"},
    {"space at position 0 never counts", 10, " ^bcdefghijkl\rab\rcd\r", " bcdefghijkl\rab cd\r"},
    {"space beyond W-1 never counts", 10, "^abcdefghijk lm\rab\r", "abcdefghijk lm\rab\r"},
    {"broken line at the end", 10, "^aaaa bbbb cccc", "aaaa bbbb\rcccc"},

    {"width 1: lines are only joined", 1, "^a b c\rd e\rf\r", "a b c d e f\r"},
    {"width 0: lines are only joined", 0, "^a b c\rd e\r", "a b c d e\r"},

    {"marked CR restored", 20, "ab^\r- cd\r", "ab\r- cd\r"},
    {"marked CR, restored CR joined again", 20, "Hi ^\rthere\rfriend\r", "Hi  there friend\r"},
    {"bit 7 in the form text is a mark", 20, "^D^e^a^r Al,\rline two\r", "Dear Al, line two\r"},
    {"a 0x80 byte does not cut the text", 20, "a\x80" "b\rmore\r", "a?b more\r"},
    {"a marked ESC does not reach the terminal", 20, "a\x9b" "b\r", "a?b\r"},
    {"a marked TAB stays a TAB", 20, "a\x89" "b\r", "a\tb\r"},
};

class WrapText : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapText, ReflowsMarkedParagraphsOnly) {
  const WrapCase& c = GetParam();
  std::string text = marked(c.text);
  wrap_text(text.data(), c.width);
  EXPECT_EQ(notation_of(text.c_str()), c.want);
  // Joins and breaks only swap a CR and a space, so the length must not change; a byte turned into
  // NUL would show up here as a shorter text.
  EXPECT_EQ(std::strlen(text.c_str()), text.size()) << "length kept";
}

INSTANTIATE_TEST_SUITE_P(Cases, WrapText, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // labels must still differ after the replacement.
                           std::string name = info.param.label;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Nothing is marked by hand: the re-flow relies on marks left by the expansion. The first line
// grows to 32 characters with spaces at 4, 14 and 26, so width 20 breaks it at 14. "you for the
// visit" cannot take in "to", which would make 20 characters, over the limit of 19.
TEST(WrapTextWithExpansion, RefillsTheParagraphOfAnInsertedName) {
  MacroTable* table = create_macro_table();
  set_macro(table, "NAME", "Frederick Montgomery");
  char text[200] = "Dear @@NAME, thank\ryou for the visit\rto our shop.\r\rBye\r";
  ASSERT_EQ(expand_text(table, text, 150), 1);
  EXPECT_EQ(line_length(text), 32);
  wrap_text(text, 20);
  EXPECT_STREQ(text, "Dear Frederick\rMontgomery, thank\ryou for the visit\rto our shop.\r\rBye\r");
  free_macro_table(table);
}

TEST(LineOperations, AMarkedCrDoesNotEndALine) {
  std::string line = marked("ab^\rcd\ref");
  EXPECT_EQ(line_length(line.c_str()), 5);
  EXPECT_EQ(clear_marks(line.data()), 1);
  EXPECT_EQ(line, "ab\rcd\ref");
  // The CR at index 2 is now a real line end, so only "ab" is looked at and no mark is found.
  EXPECT_EQ(clear_marks(line.data()), 0);
  EXPECT_EQ(line_length(""), 0);
  EXPECT_EQ(line_length("\r"), 0);
}

TEST(LineOperations, ClearMarksStopsAtTheLineEnd) {
  std::string text = marked("^a^b\r^c");
  // Two marks are cleared but the result is 1: it tells whether there were marks, not how many.
  EXPECT_EQ(clear_marks(text.data()), 1);
  EXPECT_EQ(notation_of(text), "ab\r^c");
}

// The limit is inclusive and position 0 is excluded: with spaces at 2 and 5, limit 5 gives 5 and
// limit 4 gives 2. A limit past the end, such as 65535, must not lead the search outside the line.
TEST(FindBreak, RightmostSpaceFromOneToLimit) {
  struct Case {
    const char* line;
    uint16_t limit;
    int want;  // position, or -1 for none
  } cases[] = {
      {"ab cd ef", 7, 5}, {"ab cd ef", 5, 5}, {"ab cd ef", 4, 2}, {"ab cd ef", 1, -1},
      {" abcdef", 6, -1}, {"abcdef ", 65535, 6}, {"", 5, -1},    {"a b", 0, -1},
  };
  for (const auto& c : cases) {
    std::string line = c.line;
    char* end = line.data() + line.size();
    char* got = find_break(end, uint16_t(line.size()), c.limit);
    int position = got == nullptr ? -1 : int(got - line.data());
    EXPECT_EQ(position, c.want) << '"' << c.line << "\" limit " << c.limit;
  }
}

}  // namespace
