// The rules of a distribution file: line reading, the key and cost fields, the user-ID
// trim and the names a sender may type.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "forms/distribution_file.h"
#include "forms/send_bulk.h"

namespace {

// Collects lines until the reader returns 0, so a case is compared as one whole sequence of lines
// and an extra or missing empty line shows up as a failure.
std::vector<std::string> read_all(const std::string& bytes) {
  std::vector<std::string> lines;
  FILE* stream = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
  char line[kDistributionLineSize];
  while (read_distribution_line(stream, line) != 0) lines.emplace_back(line);
  // At the end of input the reader must leave an empty string in the buffer, not the previous
  // line. The array starts uninitialised, so for empty input this value can only come from the
  // first call.
  EXPECT_STREQ(line, "");
  std::fclose(stream);
  return lines;
}

// A read stops after 99 characters, so 150 A's come back as 99 and 51. A line end right after a
// full piece belongs to that piece: 99 C's and "\r\n" give one line, not a line and an empty one.
// "\r\n" is one end, but "\n\r" is two, so "B\n\rC" gives B, an empty line and C.
TEST(DistributionLines, AreReadWithoutTheirLineEndsAtMost99CharactersAtATime) {
  struct Case {
    std::string bytes;
    std::vector<std::string> want;
  } cases[] = {
      {"Key=SALES\nCost=10\nSYSOP\nJOHN DOE.\n", {"Key=SALES", "Cost=10", "SYSOP", "JOHN DOE."}},
      {"Key=SALES\r\nCost=10\r\nSYSOP\r\n", {"Key=SALES", "Cost=10", "SYSOP"}},
      {"last line without end", {"last line without end"}},
      {"\n\nA\n", {"", "", "A"}},
      {std::string(150, 'A') + "\nB\n", {std::string(99, 'A'), std::string(51, 'A'), "B"}},
      {std::string(99, 'C') + "\r\nD\n", {std::string(99, 'C'), "D"}},
      {std::string(99, 'C') + "\rD\n\n", {std::string(99, 'C'), "D", ""}},
      {std::string(98, 'C') + "\r\nD", {std::string(98, 'C'), "D"}},
      {std::string(100, 'C') + "\r\n", {std::string(99, 'C'), "C"}},
      {"Key=SALES\rCost=10\rSYSOP\r", {"Key=SALES", "Cost=10", "SYSOP"}},
      {"A\r\rB\n\rC", {"A", "", "B", "", "C"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_all(c.bytes), c.want) << c.bytes;
  }
}

// An empty field and a missing one are different results: "Key=" gives "", while a line without
// '=' gives nullptr. Later equals signs belong to the value, so "a=b=c" gives "b=c".
TEST(DistributionFields, AreWhatFollowsTheFirstEqualsSignTrimmed) {
  struct Case {
    const char* line;
    const char* want;   // nullptr: no '='
  } cases[] = {
      {"Key=SALES", "SALES"}, {"Key=", ""}, {"Key =   SALES  ", "SALES"},
      {"a=b=c", "b=c"},       {"=X", "X"},  {"Key SALES", nullptr},
      {"", nullptr},          {"Cost=   ", ""},
  };
  for (const Case& c : cases) {
    // The function takes a writable char*, which a literal cannot supply, so each case works on a
    // copy that outlives the checks on the returned pointer.
    std::string line = c.line;
    char* field = distribution_field(line.data());
    if (c.want == nullptr) {
      EXPECT_EQ(field, nullptr) << c.line;
    } else {
      ASSERT_NE(field, nullptr) << c.line;
      EXPECT_STREQ(field, c.want) << c.line;
    }
  }
}

// Text without leading digits counts as 0, and values beyond the int32_t range stop at INT32_MAX
// or INT32_MIN instead of wrapping.
TEST(DistributionCost, IsASignedDecimalReadUpToTheFirstNonDigit) {
  struct Case {
    const char* field;
    int32_t want;
  } cases[] = {
      {"10", 10},          {"abc", 0},           {"", 0},
      {"  -5", -5},        {"\t3", 3},           {"+7x", 7},
      {"12 34", 12},       {"-", 0},             {"0010", 10},
      {"2147483647", INT32_MAX}, {"99999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN}, {"-99999999999999999999", INT32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(distribution_cost(c.field), c.want) << c.field;
  }
}

TEST(TrimNonAlnumTail, RemovesTrailingNonAlphanumericsButKeepsTheFirstCharacter) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"SYSOP.", "SYSOP"}, {"JOHN DOE.\r", "JOHN DOE"}, {"A-B--", "A-B"}, {"...", "."},
      {"x", "x"},          {"", ""},                    {"BOB 7", "BOB 7"}, {"-!", "-"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    trim_non_alnum_tail(text.data());
    EXPECT_STREQ(text.c_str(), c.want) << c.text;
  }
}

// Refused are an empty name, a leading slash or backslash, a colon, a control character and a path
// part that is exactly "..". Dots inside a longer part are harmless to the rule, so "a..b" and
// "..." pass.
TEST(DistributionNames, StayInsideTheListsFolder) {
  struct Case {
    const char* name;
    int16_t want;
  } cases[] = {
      {"SALES.DIS", 1}, {"SUB\\SALES.DIS", 1}, {"sub/sales", 1}, {"a..b", 1}, {"...", 1},
      {"", 0},          {"/etc/passwd", 0},    {"\\ETC\\X", 0},  {"C:SALES", 0},
      {"C:\\X.DIS", 0}, {"..\\X.DIS", 0},      {"../x", 0},      {"A\\..\\..\\X", 0},
      {"A/..", 0},      {"A\x01" "B", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(distribution_name_acceptable(c.name), c.want) << c.name;
  }
}

TEST(DistributionFileNames, GetTheDefaultExtensionOnlyWithoutADot) {
  // With 16 bytes, 11 characters plus ".DIS" and the terminator just fit, and 12 need 17. The
  // refused name leaves an empty string, not a cut one.
  char out[16];
  EXPECT_EQ(distribution_file_name("SALES", out, sizeof out), 1);
  EXPECT_STREQ(out, "SALES.DIS");
  EXPECT_EQ(distribution_file_name("SALES.TXT", out, sizeof out), 1);
  EXPECT_STREQ(out, "SALES.TXT");
  EXPECT_EQ(distribution_file_name("ELEVENCHARS", out, sizeof out), 1);   // 15 + terminator
  EXPECT_STREQ(out, "ELEVENCHARS.DIS");
  EXPECT_EQ(distribution_file_name("TWELVECHARSX", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

}  // namespace
