// Settings: the file, the command line over it, refusals of bad values, and the one table
// that the parser, the settings file, the start-up line and docs/SERVER.md all follow.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "server/board_settings.h"

namespace {

using server::BoardSettings;
using server::SettingRow;
using server::SettingType;

// A value the row takes that differs from its default.
std::string other_value(const SettingRow& row) {
  switch (row.type) {
    case SettingType::Number:
    case SettingType::PortOrOff:
      // Takes the low end of the range, or one above it when the low end is already the default:
      // with low 0 and default "0" it gives "1". A row whose range held a single number would have
      // no second value to offer here.
      return std::to_string(row.default_value == std::to_string(row.low) ? row.low + 1 : row.low);
    case SettingType::Switch:
      return row.default_value == "yes" ? "no" : "yes";
    case SettingType::Text:
      // At most three characters of the name are used, so bind gives "Xbin". substr copes with a
      // shorter name.
      return "X" + std::string(row.name.substr(0, 3));
    case SettingType::List:
      return "A, B";
    case SettingType::Choice:
      // Every Choice row has to accept both "off" and "ids". A new Choice row with other words
      // fails in the test that changes every row, until this case is taught its words.
      return row.default_value == "off" ? "ids" : "off";
  }
  // Reached only for a type with no case above. The switch has no default, so a compiler that
  // warns about unhandled enumerators can point at a newly added type.
  return {};
}

TEST(BoardSettings, ReadsEveryKeyOfTheFile) {
  BoardSettings s;
  std::string error;
  // The layout varies on purpose: a comment, an empty line, "=" with and without blanks, one line
  // that ends in CR LF, and uneven blanks around the commas of a list.
  const char* text =
      "# comment\n"
      "\n"
      "port = 4000\n"
      "bind=0.0.0.0\n"
      "ssh_port = 0\n"
      "ssh_bind = 127.0.0.2\n"
      "ssh_handshake_timeout = 5\n"
      "ssh_keys_per_user = 3\n"
      "ssh_handshakes = 10\n"
      "channels = 64\n"
      "text_size = 4096\r\n"
      "input_length = 120\n"
      "idle_timeout = 0\n"
      "login_attempts = 5\n"
      "durable = no\n"
      "message_source = TEST.MSG\n"
      "refused_words = darn, heck ,blast\n"
      "new_user_class = GUEST\n"
      "new_user_keys = READER,WRITER\n"
      "new_user_credits = -5\n"
      "stack_size = 65536\n"
      "yield_budget_us = 250\n"
      "module = /x/m.so\n";
  ASSERT_TRUE(server::apply_settings_text(&s, text, "torva.conf", &error)) << error;
  EXPECT_EQ(s.port, 4000);
  EXPECT_EQ(s.bind, "0.0.0.0");
  EXPECT_EQ(s.ssh_port, 0);
  EXPECT_EQ(s.ssh_bind, "127.0.0.2");
  EXPECT_EQ(s.ssh_handshake_timeout, 5);
  EXPECT_EQ(s.ssh_keys_per_user, 3);
  EXPECT_EQ(s.ssh_handshakes, 10);
  EXPECT_EQ(s.host.channel_count, 64);
  // This line of the text ends in "\r\n". Trailing characters make a number invalid, as "23x"
  // shows further down, so 4096 is read only if the carriage return is dropped first.
  EXPECT_EQ(s.host.text_size, 4096);
  EXPECT_EQ(s.host.input_length, 120);
  EXPECT_EQ(s.idle_timeout, 0);
  EXPECT_EQ(s.login_attempts, 5);
  EXPECT_FALSE(s.host.durable);
  EXPECT_EQ(s.host.message_source, "TEST.MSG");
  // The text is "darn, heck ,blast": blanks on either side of a comma must not become part of a
  // word.
  EXPECT_EQ(s.host.refused_words, (std::vector<std::string>{"darn", "heck", "blast"}));
  EXPECT_EQ(s.host.new_user_class, "GUEST");
  EXPECT_EQ(s.host.new_user_keys, (std::vector<std::string>{"READER", "WRITER"}));
  EXPECT_EQ(s.host.new_user_credits, -5);
  EXPECT_EQ(s.host.dialogue_stack_size, 65536u);
  EXPECT_EQ(s.host.yield_budget_us, 250);
  EXPECT_EQ(s.module_path, "/x/m.so");
}

TEST(BoardSettings, TheDefaultFileReadsBackToTheDefaults) {
  BoardSettings defaults;
  // The lists are filled so that the round trip has something to lose: one with two entries, which
  // needs the separator written and read back, and one with a single entry.
  defaults.host.refused_words = {"one", "two"};
  defaults.host.new_user_keys = {"K"};
  BoardSettings s;
  std::string error;
  ASSERT_TRUE(server::apply_settings_text(&s, server::default_settings_text(defaults), "t", &error))
      << error;
  EXPECT_EQ(s.port, defaults.port);
  EXPECT_EQ(s.bind, defaults.bind);
  EXPECT_EQ(s.ssh_port, defaults.ssh_port);
  EXPECT_EQ(s.ssh_bind, defaults.ssh_bind);
  EXPECT_EQ(s.idle_timeout, defaults.idle_timeout);
  EXPECT_EQ(s.host.refused_words, defaults.host.refused_words);
  EXPECT_EQ(s.host.new_user_keys, defaults.host.new_user_keys);
  EXPECT_EQ(s.host.new_user_credits, defaults.host.new_user_credits);
  // The word "off" needs its own round trip, since the port is held as a number but written as a
  // word. s is reused and still holds the default ssh_port from above, so the last check passes
  // only if the second text really overwrites it.
  BoardSettings off;
  ASSERT_TRUE(server::apply_setting(&off, "ssh-port", "off", &error)) << error;
  ASSERT_TRUE(server::apply_settings_text(&s, server::default_settings_text(off), "t", &error)) << error;
  EXPECT_EQ(s.ssh_port, server::kSshOff);
}

TEST(BoardSettings, RefusesBadLinesNamingTheLineAndChangesNothing) {
  // want_in_error is a part of the message, not the whole of it, so the rest of the wording may
  // change without touching these cases.
  struct Bad {
    const char* text;
    const char* want_in_error;
  };
  const Bad cases[] = {
      {"port = 2324\nport = 70000\n", "t:2: setting port"},
      {"port = 23x\n", "setting port"},
      {"channels = 0\n", "setting channels"},
      {"ssh_port = 70000\n", "setting ssh_port"},
      {"ssh_port = no\n", "setting ssh_port"},
      {"ssh_handshake_timeout = 0\n", "setting ssh_handshake_timeout"},
      {"ssh_keys_per_user = 0\n", "setting ssh_keys_per_user"},
      {"durable = maybe\n", "setting durable"},
      {"colour = red\n", "unknown setting \"colour\""},
      {"just words\n", "t:1: expected key = value"},
      {"new_user_keys = A, KEYNAMEWAYTOOLONG1\n", "setting new_user_keys"},
      {"new_user_class = \n", "setting new_user_class"},
      {"new_user_credits = 99999999999\n", "setting new_user_credits"},
  };
  // Settings and error start fresh for each case, so neither a value nor a message left by an
  // earlier case can satisfy a later check.
  for (const Bad& c : cases) {
    BoardSettings s;
    std::string error;
    EXPECT_FALSE(server::apply_settings_text(&s, c.text, "t", &error)) << c.text;
    EXPECT_NE(error.find(c.want_in_error), std::string::npos) << c.text << " -> " << error;
    EXPECT_EQ(s.port, BoardSettings{}.port) << c.text;
  }
}

TEST(BoardSettings, CommandLineTakesEveryKeyInBothSpellings) {
  // Covers a value joined by "=", a value in the next argument, names with dashes and with
  // underscores, and a flag without a value.
  std::vector<std::string> args = {"torva-bbs", "--data-dir", "d", "--port=2400", "--idle-timeout",
                                   "60", "--new_user_credits", "7", "--local"};
  // argv points into the strings of args, so args must not grow or change while argv is in use. No
  // null pointer ends the array, so the parser has to go by the count.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  server::CommandLine cl;
  std::string error;
  ASSERT_TRUE(server::parse_command_line(static_cast<int>(argv.size()), argv.data(), &cl, &error))
      << error;
  EXPECT_EQ(cl.data_dir, "d");
  EXPECT_TRUE(cl.local);
  // Only the three settings land in options. The data directory and the local flag have fields of
  // their own and must not be passed on to apply_setting.
  ASSERT_EQ(cl.options.size(), 3u);
  BoardSettings s;
  // Parsing only collects the pairs. The caller applies them, which lets it read the settings file
  // first and lay the command line over it.
  for (const auto& [k, v] : cl.options) ASSERT_TRUE(server::apply_setting(&s, k, v, &error)) << error;
  EXPECT_EQ(s.port, 2400);
  EXPECT_EQ(s.idle_timeout, 60);
  EXPECT_EQ(s.host.new_user_credits, 7);
}

TEST(BoardSettings, CommandLineRefusesWhatItDoesNotKnow) {
  // Apart from the first, each case has a valid data directory, so the refusal can only be due to
  // what follows it: an unknown name, a missing value, a stray word, or a value given to a flag.
  const std::vector<std::vector<std::string>> cases = {
      {"torva-bbs"},                                  // no data directory
      {"torva-bbs", "--data-dir", "d", "--colour", "red"},
      {"torva-bbs", "--data-dir", "d", "--port"},     // value missing
      {"torva-bbs", "--data-dir", "d", "stray"},
      {"torva-bbs", "--data-dir", "d", "--local=1"},
  };
  // Each case is copied, because the parser takes char* and the strings in cases are const.
  for (auto args : cases) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    server::CommandLine cl;
    std::string error;
    EXPECT_FALSE(server::parse_command_line(static_cast<int>(argv.size()), argv.data(), &cl, &error))
        << args.back();
    EXPECT_FALSE(error.empty());
  }
}

TEST(BoardSettings, EveryRowChangedSurvivesTheSettingsFileAndTheStartLine) {
  BoardSettings changed;
  std::string error;
  // Every row is changed in the same object. A row that wrote into another row's field, or one
  // that the file writer or reader left out, would show up when the summaries are compared.
  for (const SettingRow& row : server::setting_rows()) {
    ASSERT_TRUE(server::apply_setting(&changed, row.name, other_value(row), &error)) << error;
    // Guards the test itself: a value equal to the default would survive the trip even if the row
    // were never written.
    EXPECT_NE(server::setting_text(row, changed), row.default_value) << row.name;
  }
  BoardSettings read;
  ASSERT_TRUE(server::apply_settings_text(&read, server::default_settings_text(changed), "t", &error)) << error;
  EXPECT_EQ(server::settings_summary(read), server::settings_summary(changed));
  // Without this, a summary that ignored the values would pass the comparison above.
  EXPECT_NE(server::settings_summary(read), server::settings_summary(BoardSettings{}));

  BoardSettings off;
  ASSERT_TRUE(server::apply_setting(&off, "web-port", "off", &error)) << error;
  EXPECT_EQ(off.web_port, -1);
  // The blanks on both sides make this match the whole item, so a longer key that ends in web_port
  // cannot stand in for it.
  EXPECT_NE(server::settings_summary(off).find(" web_port=off "), std::string::npos);
}

TEST(BoardSettings, ADefaultBoardHoldsEveryRowsDefaultAndTheHostsOwn) {
  const BoardSettings s;
  // The table keeps each default as text while the struct has its own initial values. This ties
  // the two together, so a default must be changed in both places.
  for (const SettingRow& row : server::setting_rows()) {
    EXPECT_EQ(server::setting_text(row, s), row.default_value) << row.name;
  }
  const host::Settings own;
  EXPECT_EQ(s.host.channel_count, own.channel_count);
  EXPECT_EQ(s.host.text_size, own.text_size);
  EXPECT_EQ(s.host.input_length, own.input_length);
  EXPECT_EQ(s.host.durable, own.durable);
  EXPECT_EQ(s.host.new_user_class, own.new_user_class);
  EXPECT_EQ(s.host.new_user_credits, own.new_user_credits);
  EXPECT_EQ(s.host.dialogue_stack_size, own.dialogue_stack_size);
  EXPECT_EQ(s.host.yield_budget_us, own.yield_budget_us);
}

// Each number's refusal names the range it enforces, at both ends.
TEST(BoardSettings, EveryNumberRefusesJustOutsideTheRangeItsMessageNames) {
  for (const SettingRow& row : server::setting_rows()) {
    if (row.type != SettingType::Number && row.type != SettingType::PortOrOff) continue;
    // The message for new_user_credits is not required to spell out its limits. The row still goes
    // through the edge and refusal checks below.
    if (row.name != "new_user_credits") {
      EXPECT_NE(row.wanted.find(std::to_string(row.low)), std::string_view::npos) << row.name;
      EXPECT_NE(row.wanted.find(std::to_string(row.high)), std::string_view::npos) << row.name;
    }
    for (const long edge : {row.low, row.high}) {
      BoardSettings s;
      std::string error;
      EXPECT_TRUE(server::apply_setting(&s, row.name, std::to_string(edge), &error)) << row.name << " " << error;
    }
    // Below the range the test uses low - 1. Above it, a "0" is appended to the text of high, so
    // no arithmetic on high can overflow: for text_size the two values are "255" and "634870".
    for (const std::string& outside : {std::to_string(row.low - 1), std::to_string(row.high) + "0"}) {
      BoardSettings s;
      std::string error;
      EXPECT_FALSE(server::apply_setting(&s, row.name, outside, &error)) << row.name << " " << outside;
      // The whole message is compared: the key, the row's own wanted text, and the refused value
      // in quotes exactly as it was given.
      EXPECT_EQ(error, "setting " + std::string(row.name) + ": " + std::string(row.wanted) + " (got \"" + outside +
                           "\")");
    }
  }
}

// The board once refused text sizes above 60000 and lines above 1024 that the host serves,
// and the host took text sizes from 16 and lines from 1 that the board cannot serve.
TEST(BoardSettings, TextSizeAndInputLengthTakeExactlyWhatTheHostStartsWith) {
  struct Case {
    const char* key;
    const char* value;
    bool taken;
  };
  const Case cases[] = {
      {"text_size", "255", false},   {"text_size", "256", true},     {"text_size", "60001", true},
      {"text_size", "63487", true},  {"text_size", "63488", false},  {"input_length", "15", false},
      {"input_length", "16", true},  {"input_length", "1025", true}, {"input_length", "4096", true},
      {"input_length", "4097", false},
  };
  for (const Case& c : cases) {
    BoardSettings s;
    std::string error;
    EXPECT_EQ(server::apply_setting(&s, c.key, c.value, &error), c.taken) << c.key << "=" << c.value << " " << error;
  }
  // The cases above pin the limits as plain numbers, and these checks tie the rows to the host's
  // constants. Moving a host limit therefore means updating the cases too.
  EXPECT_EQ(server::find_setting("text_size")->low, host::kTextSizeLow);
  EXPECT_EQ(server::find_setting("text_size")->high, host::kTextSizeHigh);
  EXPECT_EQ(server::find_setting("input_length")->low, host::kInputLengthLow);
  EXPECT_EQ(server::find_setting("input_length")->high, host::kInputLengthHigh);
}

// docs/SERVER.md's settings table: one line per row (two rows may share a line, "`a`, `b`"),
// with the row's default, and no key the board does not know.
TEST(BoardSettings, ServerDocListsEveryRowWithItsDefault) {
  const char* source = std::getenv("TORVA_SOURCE_DIR");
  // An unset variable fails the test instead of skipping it, so the document cannot go unchecked
  // unnoticed.
  ASSERT_NE(source, nullptr);
  std::ifstream in(std::string(source) + "/docs/SERVER.md");
  ASSERT_TRUE(in) << "docs/SERVER.md";
  std::map<std::string, std::string> documented;   // key -> default column
  bool in_settings = false;
  for (std::string line; std::getline(in, line);) {
    // Any second-level heading switches the flag, on for "## Settings" and off for the next one. A
    // "###" heading does not start with "## ", so subsections stay inside.
    if (line.rfind("## ", 0) == 0) in_settings = line == "## Settings";
    if (!in_settings || line.rfind("| `", 0) != 0) continue;
    const std::size_t keys_end = line.find(" | ", 2);
    // If the first search found nothing, keys_end is npos and keys_end + 3 wraps round to 2. This
    // search then fails as well, so the one assertion below covers both missing separators.
    const std::size_t default_end = line.find(" | ", keys_end + 3);
    ASSERT_NE(default_end, std::string::npos) << line;
    // For "| `port` | 4000 | text |" keys_end is 8 and default_end is 15, so this takes 4
    // characters from position 11: "4000".
    const std::string shown = line.substr(keys_end + 3, default_end - keys_end - 3);
    std::istringstream keys(line.substr(2, keys_end - 2));
    for (std::string key; std::getline(keys, key, ',');) {
      const std::size_t open = key.find('`');
      const std::size_t close = key.rfind('`');
      // With no backquote both positions are npos, and with just one they are equal. Either way
      // open is not less than close, and the row is reported.
      ASSERT_LT(open, close) << line;
      documented[key.substr(open + 1, close - open - 1)] = shown;
    }
  }
  for (const SettingRow& row : server::setting_rows()) {
    const auto found = documented.find(std::string(row.name));
    ASSERT_NE(found, documented.end()) << row.name << " is not in docs/SERVER.md";
    // An empty default cannot be shown as a value, so the document must put a remark in
    // parentheses in that column.
    if (row.default_value.empty()) {
      EXPECT_EQ(found->second.front(), '(') << row.name << ": " << found->second;
    } else {
      EXPECT_EQ(found->second, row.default_value) << row.name;
    }
    // Matched keys are removed, so what is left after the loop is exactly what the document lists
    // and the table does not have.
    documented.erase(found);
  }
  for (const auto& [key, shown] : documented) ADD_FAILURE() << "docs/SERVER.md lists " << key << ", no setting";
}

}  // namespace
