// The sample forms a new board ships arrive as written: filled in and re-flowed to an 80-
// and a 40-column recipient, every header and address line stays a line of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/text_wrap.h"
#include "macro/macro_table.h"
#include "server/form_text_file.h"
#include "tests/support/board_process.h"

namespace {

using e2e::BoardProcess;

// The form as torva-sysop exports it from a new board, filled in and wrapped to width - 6
// as a send does; CRs shown as "\n".
std::string sent(const BoardProcess& board, const std::string& form, int width) {
  const std::string file = board.path(form + ".txt");
  EXPECT_EQ(board.sysop({"form", "export", form, file}).status, 0);
  server::FormText f;
  std::string error;
  EXPECT_TRUE(server::parse_form_file(board.read_file(form + ".txt"), 4096, &f, &error)) << error;
  MacroTable* table = create_macro_table();
  for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
           {"TOUSERID", "BOB"}, {"TOREALNAME", "Bob Brown"}, {"FROMUSERID", "SYSOP"},
           {"FROMREALNAME", "Sam Sysop"}, {"DATE", "01/02/2027"}, {"TIME", "19:09"},
           {"QUANTITY", "2"}, {"ITEM", "red pens"}, {"ADDRESS", "12 High Street, Leeds"},
           {"MEETINGDAY", "Friday"}}) {
    set_macro(table, name, value);
  }
  std::vector<char> text(f.text.begin(), f.text.end());
  text.resize(8192, '\0');
  EXPECT_EQ(expand_text(table, text.data(), static_cast<uint16_t>(text.size())), 1);
  free_macro_table(table);
  wrap_text(text.data(), static_cast<uint16_t>(width - 6));
  std::string out(text.data());
  for (char& c : out) c = c == '\r' ? '\n' : c;
  return out;
}

TEST(SampleForms, KeepTheirLinesWhenFilledInAndReFlowed) {
  BoardProcess board;   // made by torva-sysop init, with the sample forms
  EXPECT_EQ(sent(board, "ORDER", 80),
            "  To:   BOB\n"
            "  Date: 01/02/2027 19:09\n"
            "\n"
            "Please send me 2 of red pens to this address:\n"
            "  12 High Street, Leeds\n"
            "\n"
            "Thank you, Sam Sysop\n");
  EXPECT_EQ(sent(board, "ORDER", 40),
            "  To:   BOB\n"
            "  Date: 01/02/2027 19:09\n"
            "\n"
            "Please send me 2 of red pens to\n"
            "this address:\n"
            "  12 High Street, Leeds\n"
            "\n"
            "Thank you, Sam Sysop\n");
  EXPECT_EQ(sent(board, "WELCOME", 40),
            "Dear Bob Brown,\n"
            "\n"
            "welcome to the board! I am Sam\n"
            "Sysop and will be glad to help\n"
            "you find your way around. Our\n"
            "next meeting is on Friday.\n"
            "\n"
            "Regards,\n"
            "SYSOP\n");
}

}  // namespace
