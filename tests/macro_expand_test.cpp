/*
 * Runs expand_text over a table of small texts and checks both the result code and the full
 * output, then checks that a failure text fits when the limit is tiny. Each case builds its own
 * macro table, loads ordinary macros and then literal ones, and expands in place in one buffer.
 * Texts are written in a caret notation: marked() turns it into marked bytes on the way in, and
 * notation_of() turns the buffer back for comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "macro/macro_table.h"
#include "tests/support/marked_text.h"

namespace {

using Macros = std::vector<std::pair<std::string, std::string>>;

struct ExpandCase {
  const char* label;
  std::string text;
  Macros macros;
  uint16_t limit;
  // The first byte of each inserted value comes out marked, and a marked at-sign starts no
  // reference. That is why a value of "@@C" stays unexpanded while "x@@C" goes on to expand C. An
  // empty value passes its mark to the byte that follows, if there is one.
  std::string want;  // '^' marks the byte after it
  int16_t result;
  // Values set this way are not scanned again, so their tildes and references come out as written.
  // The default lets most rows leave the field out.
  Macros literals = {};   // set with set_literal_macro, after macros
};

// GoogleTest finds this by its name and uses it to print a failing case; without it the struct
// would be shown as raw bytes.
void PrintTo(const ExpandCase& c, std::ostream* os) { *os << c.label; }

// The longest name accepted and one character more. The 64-character case also defines the
// 63-character name, so cutting the name short would be noticed.
const std::string k63(63, 'N');
const std::string k64(64, 'N');

// The size estimate starts at the text's length and grows by however much a value is longer than
// its name; reaching the limit fails. With limit 20, 15 digits and "@@A" make 18, plus 1 for "xy"
// gives 19 and passes; 16 digits give 20 and fail. This also ends a macro that refers to itself,
// since "x@@F" adds 3 each time round.
const ExpandCase kCases[] = {
    {"seed entry", "@@JUNKMACRO", {}, 200, "^JUNKMACRO's value is right here", 1},
    {"seed entry any case", "[@@junkmacro]", {}, 200, "[^JUNKMACRO's value is right here]", 1},
    {"plain text", "no references here", {}, 200, "no references here", 1},
    {"empty text", "", {}, 200, "", 1},
    {"unknown name", "Hi @@X!", {}, 200, "Hi ^<Not defined>!", 1},
    {"at-signs before a space", "@@ x", {}, 200, "^<Not defined> x", 1},
    {"at-signs ending the text", "end@@", {}, 200, "end^<Not defined>", 1},
    {"single at-sign", "a@b", {}, 200, "a@b", 1},
    {"underscore ends a name", "@@NAME_X", {{"NAME", "Fred"}}, 200, "^Fred_X", 1},
    {"digits belong to a name", "@@N2x.", {{"N2x", "v"}}, 200, "^v.", 1},
    {"marked byte ends a name", "@@NAME^Xy", {{"NAME", "Fred"}}, 200, "^Fred^Xy", 1},
    {"references in a row", "@@A@@B", {{"A", "1"}, {"B", "2"}}, 200, "^1^2", 1},

    {"tilde hides a reference", "~@@NAME", {{"NAME", "Fred"}}, 200, "@@NAME", 1},
    {"two tildes give one", "a~~b", {}, 200, "a~b", 1},
    {"escaped tilde then reference", "~~@@NAME", {{"NAME", "Fred"}}, 200, "~^Fred", 1},
    {"tilde at the end", "abc~", {}, 200, "abc", 1},
    {"lone tilde", "~", {}, 200, "", 1},
    {"tilde before one at-sign", "~@@@A", {{"A", "1"}}, 200, "@^1", 1},

    {"63-character name", "@@" + k63 + ".", {{k63, "ok"}}, 200, "^ok.", 1},
    {"63-character unknown name", "@@" + k63, {}, 200, "^<Not defined>", 1},
    {"64-character name", "x @@" + k64, {{k63, "ok"}}, 200, "Macro name too long.", 0},

    {"estimate just below limit", "123456789012345@@A", {{"A", "xy"}}, 20, "123456789012345^xy", 1},
    {"estimate reaching limit", "1234567890123456@@A", {{"A", "xy"}}, 20,
     "Message too large to expand.", 0},
    {"value no longer than name is not counted", "12345@@ABC", {{"ABC", "xyz"}}, 10, "12345^xyz", 1},
    {"estimate accumulates", "@@A@@A@@A", {{"A", "xxxx"}}, 18, "Message too large to expand.", 0},
    {"tildes lower the estimate", "~~~~~~~~@@A", {{"A", "xxxxxxxxx"}}, 20, "~~~~^xxxxxxxxx", 1},

    {"value holding a reference", "@@B", {{"B", "x@@C"}, {"C", "cc"}}, 200, "^x^cc", 1},
    {"reference at a value's first byte", "@@D", {{"D", "@@C"}, {"C", "cc"}}, 200, "^@@C", 1},
    {"value holding a tilde", "@@G", {{"G", "a~@@C"}, {"C", "cc"}}, 200, "^a@@C", 1},
    {"value referring to itself", "@@F", {{"F", "x@@F"}}, 200, "Message too large to expand.", 0},

    {"empty value before a reference", "@@E@@NAME", {{"E", ""}, {"NAME", "Fred"}}, 200, "^@@NAME", 1},
    {"empty value before a CR", "Hi @@E\rthere", {{"E", ""}}, 200, "Hi ^\rthere", 1},
    {"empty value at the end", "abc@@E", {{"E", ""}}, 200, "abc", 1},
    {"marked at-sign is no at-sign", "^@@A", {{"A", "1"}}, 200, "^@@A", 1},

    {"literal value holding a reference", "@@R.", {{"C", "cc"}}, 200, "^x@@C.", 1, {{"R", "x@@C"}}},
    {"literal value holding tildes", "@@R", {{"C", "cc"}}, 200, "^a~b~~@@C~", 1, {{"R", "a~b~~@@C~"}}},
    {"literal value referring to itself", "@@F", {}, 200, "^x@@F", 1, {{"F", "x@@F"}}},
    {"literal value ending in at-signs", "@@R@@C", {{"C", "cc"}}, 200, "^x@@^cc", 1, {{"R", "x@@"}}},
    {"literal empty value before a reference", "@@E@@NAME", {{"NAME", "Fred"}}, 200, "^@@NAME", 1,
     {{"E", ""}}},
    {"literal value counts toward the limit", "1234567890123456@@A", {}, 20,
     "Message too large to expand.", 0, {{"A", "xy"}}},
    {"macro text refers to a literal value", "@@B", {{"B", "x@@R"}}, 200, "^x^@@B", 1, {{"R", "@@B"}}},
};

class ExpandText : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandText, GivesTheExpectedTextAndResult) {
  const ExpandCase& c = GetParam();
  MacroTable* table = create_macro_table();
  for (const auto& [name, value] : c.macros) set_macro(table, name.c_str(), marked(value).c_str());
  for (const auto& [name, value] : c.literals) set_literal_macro(table, name.c_str(), marked(value).c_str());
  std::string input = marked(c.text);
  // The input can be longer than the limit: "12345@@ABC" needs 11 bytes with its terminator
  // against a limit of 10. The '#' filling makes a missing terminator visible in the result.
  std::vector<char> buffer(std::max<std::size_t>(input.size() + 1, c.limit) + kExpandFailureRoom, '#');
  std::copy(input.begin(), input.end(), buffer.begin());
  buffer[input.size()] = 0;

  // EXPECT rather than ASSERT, so the table is still freed after a mismatch.
  EXPECT_EQ(expand_text(table, buffer.data(), c.limit), c.result);
  EXPECT_EQ(notation_of(buffer.data()), c.want);
  free_macro_table(table);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpandText, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string name = info.param.label;
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, so two labels must not differ in punctuation alone.
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// The failure text fits the room the header promises even when limit is tiny: the buffer
// is exactly limit + kExpandFailureRoom bytes, so a sanitized build sees any overrun.
TEST(ExpandTextFailure, FitsTheFailureRoomWithASmallLimit) {
  ASSERT_LE(std::strlen(kTooLarge) + 1, kExpandFailureRoom);
  ASSERT_LE(std::strlen(kNameTooLong) + 1, kExpandFailureRoom);
  MacroTable* table = create_macro_table();
  set_macro(table, "A", "xy");
  // "@@A" is 3 long and "xy" adds 1, which reaches 4 and forces the failure.
  const uint16_t limit = 4;
  std::vector<char> buffer(limit + kExpandFailureRoom, 0);
  std::strcpy(buffer.data(), "@@A");
  EXPECT_EQ(expand_text(table, buffer.data(), limit), 0);
  EXPECT_STREQ(buffer.data(), kTooLarge);
  free_macro_table(table);
}

}  // namespace
