// Settings: the file, the command line over it, and refusals of bad values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/board_settings.h"

namespace {

using server::BoardSettings;

// Checks how a settings file and command-line options turn into a BoardSettings. A whole text goes
// through apply_settings_text, which reports the first bad line by name and number, and a single
// option goes through apply_setting. parse_command_line only sorts the arguments: it keeps key and
// value pairs as text, and the caller applies them afterwards, so they can be laid over values
// that are already set.
TEST(BoardSettings, ReadsEveryKeyOfTheFile) {
  BoardSettings s;
  std::string error;
  // The sample also varies the form: a comment, an empty line, "=" with and without blanks, and
  // one line that ends in CR LF. All of these have to read the same.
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
  // Port 0 is a value of its own and is kept as 0. Turning SSH off is done with the word off,
  // which gives kSshOff.
  EXPECT_EQ(s.ssh_port, 0);
  EXPECT_EQ(s.ssh_bind, "127.0.0.2");
  EXPECT_EQ(s.ssh_handshake_timeout, 5);
  EXPECT_EQ(s.ssh_keys_per_user, 3);
  EXPECT_EQ(s.ssh_handshakes, 10);
  EXPECT_EQ(s.host.channel_count, 64);
  EXPECT_EQ(s.host.text_size, 4096);
  EXPECT_EQ(s.host.input_length, 120);
  EXPECT_EQ(s.idle_timeout, 0);
  EXPECT_EQ(s.login_attempts, 5);
  EXPECT_FALSE(s.host.durable);
  EXPECT_EQ(s.host.message_source, "TEST.MSG");
  // Commas split a list and the blanks around each item go, so "darn, heck ,blast" gives three
  // bare words.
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
  // The lists are filled here because s starts from plain defaults: two items and one key can get
  // into s only through the written text.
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
  BoardSettings off;
  // The off state has to survive being written and read as well. The same s is used again, so this
  // second text must replace the SSH port that the first one set.
  ASSERT_TRUE(server::apply_setting(&off, "ssh-port", "off", &error)) << error;
  ASSERT_TRUE(server::apply_settings_text(&s, server::default_settings_text(off), "t", &error)) << error;
  EXPECT_EQ(s.ssh_port, server::kSshOff);
}

TEST(BoardSettings, RefusesBadLinesNamingTheLineAndChangesNothing) {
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
  for (const Bad& c : cases) {
    BoardSettings s;
    std::string error;
    EXPECT_FALSE(server::apply_settings_text(&s, c.text, "t", &error)) << c.text;
    EXPECT_NE(error.find(c.want_in_error), std::string::npos) << c.text << " -> " << error;
    EXPECT_EQ(s.port, BoardSettings{}.port) << c.text;
  }
}

TEST(BoardSettings, CommandLineTakesEveryKeyInBothSpellings) {
  // A value may follow "=" or be the next argument, and a key may be spelled with hyphens or
  // underscores.
  std::vector<std::string> args = {"torva-bbs", "--data-dir", "d", "--port=2400", "--idle-timeout",
                                   "60", "--new_user_credits", "7", "--local"};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change or go away while argv is in use.
  for (auto& a : args) argv.push_back(a.data());
  server::CommandLine cl;
  std::string error;
  ASSERT_TRUE(server::parse_command_line(static_cast<int>(argv.size()), argv.data(), &cl, &error))
      << error;
  EXPECT_EQ(cl.data_dir, "d");
  EXPECT_TRUE(cl.local);
  // The data directory and the local flag have fields of their own, which leaves port, idle
  // timeout and credits as options.
  ASSERT_EQ(cl.options.size(), 3u);
  BoardSettings s;
  // The pairs go in just as the parser left them, so apply_setting has to accept either spelling
  // of a key.
  for (const auto& [k, v] : cl.options) ASSERT_TRUE(server::apply_setting(&s, k, v, &error)) << error;
  EXPECT_EQ(s.port, 2400);
  EXPECT_EQ(s.idle_timeout, 60);
  EXPECT_EQ(s.host.new_user_credits, 7);
}

TEST(BoardSettings, CommandLineRefusesWhatItDoesNotKnow) {
  const std::vector<std::vector<std::string>> cases = {
      {"torva-bbs"},                                  // no data directory
      {"torva-bbs", "--data-dir", "d", "--colour", "red"},
      {"torva-bbs", "--data-dir", "d", "--port"},     // value missing
      {"torva-bbs", "--data-dir", "d", "stray"},
      {"torva-bbs", "--data-dir", "d", "--local=1"},
  };
  // Each case is copied because argv needs writable char pointers, which the const table cannot
  // give.
  for (auto args : cases) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    server::CommandLine cl;
    std::string error;
    // The parser itself refuses an unknown key, before any setting is applied. It also refuses a
    // value given to a plain flag, as in --local=1.
    EXPECT_FALSE(server::parse_command_line(static_cast<int>(argv.size()), argv.data(), &cl, &error))
        << args.back();
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
