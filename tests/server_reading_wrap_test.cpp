// Mail re-wrapped for reading on a narrower screen: paragraphs joined and broken at spaces,
// blank and quoted lines kept, text that fits left alone.
#include <gtest/gtest.h>

#include <string>

#include "server/terminal/reading_wrap.h"

namespace {

using server::wrap_for_reading;

TEST(ReadingWrap, ReWrapsOnlyWhatDoesNotFitAndKeepsBlankAndQuotedLines) {
  struct Case {
    const char* what;
    std::size_t columns;
    std::string text;
    std::string shown;
  };
  // In the second case "Please fill in the" is 18 characters and "form" would make 23, over the
  // limit of 20, so the break falls there; the CR after "back" turns into a space. In the quoted
  // case the overflow "three" gets no "BOB>" of its own and is not joined to the next quoted line.
  // The long word is cut into fives, and its rest "kl" still shares a line with "mn", exactly 5
  // wide.
  const Case cases[] = {
      {"a text that fits is unchanged, short lines and all", 20, "one\rtwo three\r\rfour\r",
       "one\rtwo three\r\rfour\r"},
      {"a paragraph written wide is joined and broken at spaces", 20,
       "Please fill in the form and send it back\rw as discussed.\r",
       "Please fill in the\rform and send it\rback w as discussed.\r"},
      {"a blank line ends a paragraph and stays", 12, "aaaa bbbb cccc\r\rdddd eeee ffff\r",
       "aaaa bbbb\rcccc\r\rdddd eeee\rffff\r"},
      {"quoted lines stay lines of their own", 12, "BOB> one two three\rBOB> four\rmy answer is here\r",
       "BOB> one two\rthree\rBOB> four\rmy answer is\rhere\r"},
      {"a line that begins with a space starts its own line", 10, "aaaa bbbb cccc\r  dddd\r",
       "aaaa bbbb\rcccc\r  dddd\r"},
      {"a word longer than a line is cut at the limit", 5, "abcdefghijkl mn\r", "abcde\rfghij\rkl mn\r"},
      {"LF beside CR is dropped, no line end at the end stays so", 10, "aaaa bbbb cccc\r\ndddd",
       "aaaa bbbb\rcccc dddd"},
      {"spaces at a break are not carried to the next line", 10, "aaaa      bbbbbbbbb\r", "aaaa\rbbbbbbbbb\r"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrap_for_reading(c.text, c.columns), c.shown) << c.what;
  }
}

TEST(ReadingWrap, NoLineOfAMessageWrittenAt79ColumnsIsWiderThanTheScreen) {
  std::string text;
  // Each line is 38 + 1 + 40 = 79 characters, so at all three widths at least the 40-letter word
  // has to be cut.
  for (int i = 0; i < 6; ++i) text += std::string(38, 'a' + i) + " " + std::string(40, 'A' + i) + "\r";
  for (std::size_t columns : {39u, 20u, 11u}) {
    const std::string shown = wrap_for_reading(text, columns);
    std::size_t start = 0, letters = 0;
    // The walk relies on the wrapped text ending in a CR, as the input does, so that each search
    // finds a line end.
    while (start < shown.size()) {
      const std::size_t end = shown.find('\r', start);
      EXPECT_LE(end - start, columns);
      // Spaces are left out of the count because a break may swallow them.
      for (std::size_t i = start; i < end; ++i) letters += shown[i] != ' ';
      start = end + 1;
    }
    // Six lines of 38 + 40 letters: cutting words must neither lose nor repeat a letter.
    EXPECT_EQ(letters, 6u * 78) << columns;
  }
}

}  // namespace
