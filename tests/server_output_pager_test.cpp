// The pause on long output: rows counted as a terminal shows them, and each answer.
#include <gtest/gtest.h>

#include <string>

#include "server/terminal/output_pager.h"

namespace {

using server::OutputPager;
constexpr const char* kPrompt = "[More]";

std::string lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\r\n";
  return s;
}

// Where a page of rows - 1 rows ends, for output that a terminal shows in rows.
TEST(OutputPager, APageEndsWhenItsRowsAreFullCountingWrappedLinesAndNotEscapes) {
  struct Case {
    const char* what;
    int rows, columns;
    std::string output;
    std::string shown;   // before the prompt
  };
  const Case cases[] = {
      {"line ends", 5, 80, lines(1, 6), lines(1, 4)},
      {"no more than a page", 5, 80, lines(1, 4), lines(1, 4)},
      {"a long line takes a row per screen width", 5, 10, std::string(25, 'x') + "\r\n" + lines(1, 3),
       std::string(25, 'x') + "\r\n" + lines(1, 1)},
      {"escapes take no column", 3, 10, "\x1b[1;33m" + std::string(10, 'y') + "\x1b[0m\r\nz\r\nw\r\n",
       "\x1b[1;33m" + std::string(10, 'y') + "\x1b[0m\r\nz\r\n"},
      {"an unfinished last line waits behind the prompt", 3, 80, lines(1, 2) + "Prompt: ", lines(1, 2)},
      {"rows 0 is no pause", 0, 80, lines(1, 100), lines(1, 100)},
  };
  for (const Case& c : cases) {
    OutputPager pager;
    pager.set_page(c.rows, c.columns, kPrompt);
    std::string now;
    pager.write(c.output, &now);
    const bool pauses = c.shown != c.output;
    EXPECT_EQ(pager.paused(), pauses) << c.what;
    EXPECT_EQ(now, pauses ? c.shown + kPrompt : c.shown) << c.what;
  }
}

TEST(OutputPager, EachAnswerShowsWhatItShould) {
  const std::string erase = "\r      \r";
  OutputPager pager;
  pager.set_page(3, 80, kPrompt);
  std::string now;
  pager.write(lines(1, 7) + "Choice: ", &now);
  ASSERT_TRUE(pager.paused());

  now.clear();   // Enter: the next page; its LF is swallowed
  EXPECT_EQ(pager.key('\r', &now), OutputPager::Answer::kNextPage);
  EXPECT_EQ(now, erase + lines(3, 4) + kPrompt);
  EXPECT_TRUE(pager.swallow('\n'));
  EXPECT_FALSE(pager.swallow('\n'));

  now.clear();   // a control byte answers nothing
  EXPECT_EQ(pager.key('\x01', &now), OutputPager::Answer::kIgnored);
  EXPECT_TRUE(pager.paused());

  now.clear();   // N: the rest skipped, the unfinished last line kept for the end
  EXPECT_EQ(pager.key('n', &now), OutputPager::Answer::kSkip);
  EXPECT_EQ(now, erase);
  pager.write(lines(8, 9) + "Again: ", &now);
  now.clear();
  pager.end_skip(&now);
  EXPECT_EQ(now, "Again: ");
  EXPECT_FALSE(pager.skipping());

  pager.line_typed();   // C: no pause until the next line
  now.clear();
  pager.write(lines(1, 5), &now);
  EXPECT_EQ(pager.key('C', &now), OutputPager::Answer::kNonStop);
  pager.write(lines(6, 20), &now);
  EXPECT_FALSE(pager.paused());
  pager.line_typed();
  pager.write(lines(1, 5), &now);
  EXPECT_TRUE(pager.paused());

  // Any other key goes on without stopping and is the caller's type-ahead.
  now.clear();
  EXPECT_EQ(pager.key('L', &now), OutputPager::Answer::kTypeAhead);
  EXPECT_EQ(now, erase + lines(3, 5));
  EXPECT_FALSE(pager.paused());
}

}  // namespace
