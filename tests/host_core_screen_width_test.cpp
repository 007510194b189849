// The board's texts on the screens callers have: every message of the shipped message
// source and every text of the host's line editor and text upload fits 79 columns on an
// 80-column screen with long but legal arguments, and the host fits its own texts to a
// narrower screen at word boundaries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/screen_text.h"
#include "tests/support/scripted_host.h"
#include "tests/support/tiny_module.h"

namespace {

// Every line of printed output (ended by CR or LF) that takes more than columns.
std::vector<std::string> too_wide(const std::string& output, std::size_t columns) {
  std::vector<std::string> wide;
  std::string line;
  for (char c : output + "\r") {
    if (c == '\r' || c == '\n') {
      if (line.size() > columns) wide.push_back(std::to_string(line.size()) + ": " + line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  return wide;
}

TEST(FitToScreen, LinesAreBrokenAtTheirLastSpaceAndNothingElseChanges) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t columns, column;
    std::string want;
    std::size_t column_after;
  } cases[] = {
      {"fits", "short line\rnext", 20, 0, "short line\rnext", 4},
      {"at the last space", "the quick brown fox jumps", 10, 0, "the quick\rbrown fox\rjumps", 5},
      {"a space at the limit ends the line", "abcdefghij klm", 10, 0, "abcdefghij\rklm", 3},
      {"a word longer than a line is cut", "abcdefghijklmnop", 10, 0, "abcdefghij\rklmnop", 6},
      {"the starting column counts", "one two three", 10, 6, "one\rtwo three", 9},
      {"a text that starts late goes to the next line whole", "prompt: ", 10, 5, "\rprompt: ", 8},
      {"escapes take no column", "\x1b[1mbold\x1b[0m words here", 10, 0, "\x1b[1mbold\x1b[0m words\rhere", 4},
      {"CR LF is one line end", "abcdefgh\r\nabcdefgh", 10, 0, "abcdefgh\r\nabcdefgh", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t column = c.column;
    EXPECT_EQ(host::fit_to_screen(c.text, c.columns, &column, "\r"), c.want);
    EXPECT_EQ(column, c.column_after);
  }
  struct After {
    std::string text;
    std::size_t column, want;
  } afters[] = {
      {"ab\rcde", 5, 3}, {"a\x1b[31mbc", 5, 8}, {"", 7, 7}, {"abc", 7, 10}, {"abc\r\n", 7, 0},
      {"a\nbc\rd", 7, 1}, {"\x1b[1m\rab", 4, 2}, {"ab\x1b[1\rcd", 4, 7},   // a CR inside an escape is no line end
  };
  for (const After& a : afters) EXPECT_EQ(host::column_after(a.text, a.column), a.want) << a.text;
  EXPECT_EQ(host::usable_columns(80), 79u);
  EXPECT_EQ(host::usable_columns(0), 10u);
}

// Long but legal arguments of every message that takes one, by what the module passes:
// a form name has 12 characters, a description, a file name and a blank's name 63, a
// key 15, a user-ID 29, a count of sent messages 5 digits. Message 70 shows a form's
// own text as the sender made it, so its lines are the form's, not the board's.
const std::string kName(12, 'N'), kLong(63, 'D'), kKey(15, 'K'), kUser(29, 'U');

std::vector<MessageArg> arguments(int number) {
  const std::map<int, std::vector<MessageArg>> table = {
      {7, {"1.10"}},
      {13, {MessageArg::character('/'), MessageArg::character('/')}},
      {24, {kLong.c_str()}},
      {25, {kName.c_str()}},
      {33, {kName.c_str(), kLong.c_str(), kLong.c_str()}},
      {35, {kKey.c_str()}},
      {42, {kLong.c_str()}},
      {43, {kLong.c_str()}},
      {44, {kUser.c_str()}},
      {47, {kUser.c_str()}},
      {54, {kLong.c_str()}},
      {58, {kLong.c_str()}},
      {60, {kUser.c_str()}},
      {61, {kUser.c_str()}},
      {64, {int16_t{32767}}},
      {69, {kName.c_str(), kLong.c_str()}},
      {81, {kLong.c_str()}},
      {82, {kLong.c_str()}},
  };
  const auto found = table.find(number);
  return found == table.end() ? std::vector<MessageArg>{} : found->second;
}

TEST(ScreenWidth, EveryShippedMessageFits79ColumnsWithLongArguments) {
  const std::string source = std::string(std::getenv("TORVA_SOURCE_DIR")) + "/data/TORVA.MSG";
  char pattern[] = "/tmp/torva-width-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  host::Settings s;
  s.data_dir = pattern;
  s.message_source = source;
  s.channel_count = 1;
  std::string error;
  ASSERT_TRUE(host::start_host(s, &error)) << error;
  const int16_t channel = host::connect_channel();
  MessageFile* file = host_open_messages("TORVA.MCV");
  ASSERT_NE(file, nullptr);
  host_select_messages(file);

  std::ifstream in(source);
  const std::regex header("message ([0-9]+)( .*)?");
  std::size_t walked = 0;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, header)) continue;
    const int number = std::stoi(m[1]);
    if (number == 70) continue;
    const std::vector<MessageArg> args = arguments(number);
    switch (args.size()) {
      case 0: host_print_message(static_cast<int16_t>(number)); break;
      case 1: host_print_message(static_cast<int16_t>(number), args[0]); break;
      case 2: host_print_message(static_cast<int16_t>(number), args[0], args[1]); break;
      default: host_print_message(static_cast<int16_t>(number), args[0], args[1], args[2]); break;
    }
    host_send_output(channel);
    const std::string printed = host::take_output(channel);
    EXPECT_EQ(printed.find("arguments do not fit"), std::string::npos) << "message " << number << ": " << printed;
    EXPECT_EQ(too_wide(printed, 79), std::vector<std::string>{}) << "message " << number;
    ++walked;
  }
  EXPECT_GT(walked, 70u);
  host_close_messages(file);
  host::stop_host();
  std::filesystem::remove_all(pattern);
}

// The host's line editor and text upload, driven through every text they print, at 80
// columns (nothing wider than 79) and at 40 (nothing wider than 39).
char g_text[64000];
int16_t editor_done(int16_t) {
  host_user_state()->module_state = tiny::module().number;
  return 1;
}
int16_t upload_event(int16_t code) {
  if (code == 5) std::strcpy(host_upload_path(), "EMAIL\\CHAN1.TMP");
  if (code == 8) host_user_state()->module_state = tiny::module().number;
  return 1;
}

std::string walk_host_texts(int width) {
  scripted::Options o;
  o.load_forms_module = false;
  o.text_size = 60000;
  scripted::ScriptedHost host(o);
  tiny::install(false);
  host.add_user("ALICE", {}, 100, static_cast<uint8_t>(width));
  host.login(1, "ALICE");
  // What the caller sees: each typed line ends its prompt's line, as the echo does.
  std::string out;
  auto type = [&](const std::string& line) {
    host.type(1, line);
    out += "\r" + host.output(1);
  };
  auto enter = [&](std::function<int16_t()> start) {
    tiny::module().on_input = std::move(start);
    host::enter_module(1, tiny::module().number, "go");
    host.run();
    tiny::module().on_input = nullptr;
    out += "\r" + host.output(1);
  };
  std::strcpy(g_text, "first line of the text\rsecond line");
  enter([] {
    host_edit_text(sizeof g_text, g_text, 0, 0, 0, editor_done, 0);
    return int16_t{1};
  });
  for (const char* line : {"/L", "/?", "/D 1", "/D 99", "/I 1", "inserted", ".", "/E 1", "replaced", "/Q nonsense",
                           "/S"}) {
    type(line);
  }
  std::strcpy(g_text, "");
  enter([] {
    host_edit_text(12, g_text, 0, 0, 0, editor_done, 0);
    return int16_t{1};
  });
  for (const char* line : {"a line that is far too long", "/L", "/A"}) type(line);
  for (const char* ending : {".", "/ABORT"}) {
    enter([] {
      host_begin_upload("the file that goes with your message to every user of the list", "?", upload_event);
      return int16_t{1};
    });
    type("a line of the file");
    type(ending);
  }
  return out;
}

TEST(ScreenWidth, TheHostsOwnTextsFitTheScreenAtWordBoundaries) {
  const std::string wide = walk_host_texts(80);
  EXPECT_EQ(too_wide(wide, 79), std::vector<std::string>{});
  EXPECT_NE(wide.find("/S saves, /A abandons, /? lists the commands."), std::string::npos) << wide;
  const std::string narrow = walk_host_texts(40);
  EXPECT_EQ(too_wide(narrow, 39), std::vector<std::string>{});
  // Broken between words, not inside them.
  EXPECT_NE(narrow.find("/S saves, /A abandons, /? lists the\rcommands."), std::string::npos) << narrow;
}

}  // namespace
