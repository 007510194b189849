// Forms as text files: parsing with its refusals, and the round trip.
#include <gtest/gtest.h>

#include "server/form_text_file.h"

namespace {

using server::FormText;

TEST(FormTextFile, ParsesHeadersAndJoinsTextLinesWithCr) {
  FormText f;
  // Header names match in any letter case and the form name comes back in upper case, while outer
  // spaces around the description go. The first blank line ends the headers, so the later one
  // belongs to the text.
  std::string error;
  ASSERT_TRUE(server::parse_form_file("name: order\r\nDescription:  An order \nDefault-File: FILES\\P.TXT\n"
                                      "Key: SHOP\n\nLine 1\r\n\nLine @@3\n",
                                      1000, &f, &error))
      << error;
  EXPECT_EQ(f.name, "ORDER");
  EXPECT_EQ(f.description, "An order");
  EXPECT_EQ(f.default_file, "FILES\\P.TXT");
  EXPECT_EQ(f.key, "SHOP");
  // Each line end, CR LF or LF, becomes one CR, so the empty line leaves two in a row.
  EXPECT_EQ(f.text, "Line 1\r\rLine @@3\r");
  FormText back;
  // The second parse is compared with the first result, not with the input, whose case and spacing
  // are already normalised.
  ASSERT_TRUE(server::parse_form_file(server::format_form_file(f), 1000, &back, &error)) << error;
  EXPECT_EQ(back.name, f.name);
  EXPECT_EQ(back.description, f.description);
  EXPECT_EQ(back.default_file, f.default_file);
  EXPECT_EQ(back.key, f.key);
  EXPECT_EQ(back.text, f.text);
}

TEST(FormTextFile, RefusesWhatAFormCannotHold) {
  struct Bad {
    std::string file;
    const char* want;
  };
  // Lengths sit one past each limit: 13 for 12, 16 for 15, 64 for 63. The NUL case passes its
  // length, 14, because a plain literal would stop at the NUL.
  const Bad cases[] = {
      {"Description: no name\n\ntext\n", "Name:"},
      {"Name: A\n\ntext\n", "Name:"},
      {"Name: THIRTEENCHARS\n\ntext\n", "Name has more than 12"},
      {"Name: TWO WORDS\n\ntext\n", "Name:"},
      {"Name: OK\nColour: red\n\ntext\n", "line 2: unknown header"},
      {"Name: OK\nno colon here\n\n", "line 2: expected a header"},
      {"Name: OK\nKey: " + std::string(16, 'K') + "\n\n", "Key has more than 15"},
      {"Name: OK\nDescription: " + std::string(64, 'd') + "\n\n", "Description has more than 63"},
      {"Name: OK\n\n" + std::string(100, 'x') + "\n", "at most 99 fit"},
      {std::string("Name: OK\n\na\0b\n", 14), "NUL"},
  };
  for (const Bad& c : cases) {
    FormText f;
    std::string error;
    EXPECT_FALSE(server::parse_form_file(c.file, 100, &f, &error)) << c.file;
    EXPECT_NE(error.find(c.want), std::string::npos) << c.file << " -> " << error;
  }
}

}  // namespace
