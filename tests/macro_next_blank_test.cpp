/*
 * Runs next_blank over a table of texts and checks each name it reports, then repeats the scan the
 * way a dialogue that answers blanks would. A case's text goes through marked() first, and the
 * pointer one call returns is where the next call starts, until an empty name comes back. The
 * macro table decides which references count as blanks, so setting a macro between calls changes
 * what the rest of the scan reports.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "macro/macro_table.h"
#include "tests/support/marked_text.h"

namespace {

struct BlankCase {
  const char* label;
  std::string text;
  std::vector<std::string> defined;
  std::vector<std::string> reported;
};

void PrintTo(const BlankCase& c, std::ostream* os) { *os << c.label; }

// These two sit on either side of the length limit: a name of 63 characters is reported whole, one
// of 64 is passed over.
const std::string k63(63, 'L');
const std::string k64(64, 'L');

const BlankCase kCases[] = {
    {"no references", "plain text\rsecond line", {}, {}},
    {"only defined references", "@@JUNKMACRO and @@A", {"A"}, {}},
    {"empty text", "", {}, {}},
    {"adjacent, first defined", "@@A@@B", {"A"}, {"B"}},
    {"adjacent, both undefined", "@@A@@B", {}, {"A", "B"}},
    {"defined in any case", "@@junkmacro @@a", {"A"}, {}},
    {"hidden by a tilde", "~@@A ~~@@B", {}, {"B"}},
    {"tilde at the end", "@@A~", {}, {"A"}},
    {"empty names", "@@ @@_@@", {}, {}},
    {"63 characters", "@@" + k63 + " ", {}, {k63}},
    {"64 characters skipped", "@@" + k64, {}, {}},
    {"65 characters skipped", "@@" + k64 + "L@@B", {}, {"B"}},
    {"scan resumes after the 64th", "@@" + k64 + "@@C", {}, {"C"}},
    {"marked bytes are no at-signs", "^@@A @@^B @@C^D", {}, {"C"}},
    {"names end at other bytes", "Dear @@NAME_X, @@N2.", {}, {"NAME", "N2"}},
};

class NextBlank : public ::testing::TestWithParam<BlankCase> {};

TEST_P(NextBlank, ReportsEachUndefinedNameInOrder) {
  const BlankCase& c = GetParam();
  MacroTable* table = create_macro_table();
  for (const auto& name : c.defined) set_macro(table, name.c_str(), "v");
  std::string text = marked(c.text);
  const std::string before = text;
  // The terminating NUL counts as a valid position: a scan that finds nothing more must stop
  // exactly here.
  char* const terminator = text.data() + text.size();

  std::vector<std::string> reported;
  char name[kMaxMacroName + 1];
  char* position = text.data();
  for (;;) {
    // The fill shows that next_blank wrote the name itself: an empty name left over from an
    // earlier call could not pass for the end of the scan.
    std::memset(name, '#', sizeof name);
    char* next = next_blank(table, position, name);
    ASSERT_GE(next, position);
    ASSERT_LE(next, terminator);
    // Both conditions are needed, since a name that ends the text also returns the terminator. In
    // "@@A@@B" the call that reports B stops there, and one more call gives the empty name.
    if (next == terminator && name[0] == 0) break;
    std::size_t n = std::strlen(name);
    ASSERT_GE(n, 1u);
    ASSERT_LE(n, kMaxMacroName);
    // For "@@A@@B" with nothing defined, the first call returns offset 3 and n is 1, so the name
    // is read back at offset 2 and its at-signs at offset 0.
    EXPECT_EQ(std::string(next - n, n), name) << "position is right after the name";
    EXPECT_EQ(std::string(next - n - 2, 2), "@@");
    reported.push_back(name);
    position = next;
  }
  EXPECT_EQ(reported, c.reported);
  EXPECT_EQ(text, before) << "the text is not changed";
  free_macro_table(table);
}

INSTANTIATE_TEST_SUITE_P(Cases, NextBlank, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so "63
                           // characters" becomes "63_characters". Labels must still differ after
                           // this change.
                           std::string name = info.param.label;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// The blank-filling dialogue sets each answer before scanning on; a name reported once is
// then defined and not reported again.
TEST(NextBlankDialogue, AnsweredBlanksAreNotReportedAgain) {
  MacroTable* table = create_macro_table();
  std::string text = "@@A @@B @@A @@b @@C";
  char name[kMaxMacroName + 1];
  std::vector<std::string> asked;
  char* position = text.data();
  for (;;) {
    position = next_blank(table, position, name);
    if (name[0] == 0) break;
    asked.push_back(name);
    set_macro(table, name, "answer");
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(position, text.data() + text.size());
  free_macro_table(table);
}

}  // namespace
