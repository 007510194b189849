// Message files: the source format, the compiled file, printing with checked
// conversions, options, the display name, and the shipped message file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/message_compiler.h"
#include "host/storage.h"
#include "tests/support/scripted_host.h"
#include "tests/support/tiny_module.h"

namespace {

using host::messages::MessageSet;

// Covers the line rules of the source format: a text line ends in \r once compiled, a backslash at
// its end drops that \r, a lone dot closes the text, a doubled dot gives a line holding one dot,
// and # starts a comment only outside a text.
TEST(MessageSource, TextsOptionsAndLineEndsCompile) {
  const std::string source =
      "# a comment\n"
      "option 2 char /\n"
      "option 3 text EDITOR KEY\n"
      "option 5 long -12\n"
      "message 33 FORM_SUMMARY\n"
      "Form %s: %s\n"
      "Default file: %s\n"
      ".\n"
      "message 8\n"
      "# not a comment inside a text\n"
      "..\n"
      "Choice: \\\n"
      ".\n";
  MessageSet set;
  std::string error;
  ASSERT_TRUE(host::messages::parse_source(source, &set, &error)) << error;
  EXPECT_EQ(set.messages.at(33), "Form %s: %s\rDefault file: %s\r");
  // Message 8 traced: the # line stays as text, ".." becomes "." with its \r, and "Choice: " keeps
  // its trailing space but gets no \r because of the backslash. That is how a prompt leaves the
  // cursor on its own line.
  EXPECT_EQ(set.messages.at(8), "# not a comment inside a text\r.\rChoice: ");
  EXPECT_EQ(set.options.at(2).value, "/");
  EXPECT_EQ(set.options.at(3).value, "EDITOR KEY");
  EXPECT_EQ(set.options.at(5).type, 'l');
  // The whole map is compared, so a name invented for message 8 would fail here too.
  EXPECT_EQ(set.names, (std::map<int, std::string>{{33, "FORM_SUMMARY"}}));   // 8 has none

  // Decoding goes into a separate set, so what is compared can only have come through the encoded
  // bytes.
  MessageSet back;
  ASSERT_TRUE(host::messages::decode_compiled(host::messages::encode_compiled(set), &back, &error)) << error;
  EXPECT_EQ(back.messages, set.messages);
  EXPECT_EQ(back.options.at(3).value, "EDITOR KEY");
}

// Every fault of a source is refused, and the error names what is at fault.
TEST(MessageSource, FaultsAreRefusedNamingTheMessageOrOption) {
  struct Case {
    std::string source;
    std::string error_part;
  };
  const Case cases[] = {
      {"message 33\nForm %s\n", "message 33 has no closing"},
      {"message 33\nForm %q\n.\n", "message 33: unknown conversion \"%q\""},
      {"message 12\n50%\\\n.\n", "message 12: the conversion at offset 2 is incomplete"},
      {"message 40\n%*d\n.\n", "message 40: unknown conversion"},
      {"message 41\n%1234s\n.\n", "message 41: the conversion at offset 0 has a width"},
      {"message 7\na\n.\nmessage 7\nb\n.\n", "line 4: message 7 is defined twice"},
      {"message 7 Version\na\n.\n", "message 7: \"Version\" is not a name"},
      {"message 7 TWO WORDS\na\n.\n", "message 7: \"TWO WORDS\" is not a name"},
      {"message 7 SENT\na\n.\nmessage 8 SENT\nb\n.\n", "line 4: message 8: the name SENT is given to message 7"},
      {"message x\n.\n", "message number \"x\""},
      {"message 40000\n.\n", "is not a number from 0 to 32767"},
      {"option 2 char ab\n", "option 2: a char option takes exactly one character"},
      {"option 5 long ten\n", "option 5: \"ten\" is not a 32-bit number"},
      {"option 5 float 1\n", "option 5: unknown type \"float\""},
      {"text without keyword\n", "line 1: expected"},
      {"message 9\nok {key}X{/}\nthen {rde}\n.\n", "line 1: message 9: unknown markup \"{rde}\""},
  };
  for (const Case& c : cases) {
    // A new set for each case keeps anything left by one refused source from causing a duplicate
    // in the next.
    MessageSet set;
    std::string error;
    EXPECT_FALSE(host::messages::parse_source(c.source, &set, &error)) << c.source;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << "got: " << error;
  }
}

TEST(CompiledMessageFile, DamagedFilesAreRefused) {
  MessageSet set;
  set.messages[7] = "Version %s\r";
  set.options[2] = {'c', "/"};
  // The undamaged bytes must decode first; otherwise the refusals below would prove nothing about
  // the damage.
  const std::string good = host::messages::encode_compiled(set);
  std::string error;
  MessageSet out;
  ASSERT_TRUE(host::messages::decode_compiled(good, &out, &error));

  std::string flipped = good;
  // One bit changes near the end and the length stays the same, so a check of the size alone would
  // not catch this case. The neighbouring cases are one byte short and one byte too long.
  flipped[good.size() - 2] ^= 0x20;
  const std::string cases[] = {good.substr(0, good.size() - 1), flipped, "TORVAMCV", "not a file at all",
                               good + "x"};
  for (const std::string& bad : cases) {
    // The size is logged in place of the content, which is binary; it is enough to tell the cases
    // apart.
    EXPECT_FALSE(host::messages::decode_compiled(bad, &out, &error)) << bad.size();
  }
}

// A host whose message file holds texts written for these tests.
class PrintTest : public ::testing::Test {
 protected:
  // Alice is logged in on channel 0 but has not entered the module; printed() does that for each
  // print.
  PrintTest() : host_(options()) {
    tiny::install(false);
    host_.add_user("ALICE");
    host_.login(0, "ALICE");
  }
  // Static because the constructor's initializer list calls it to build host_, before any member
  // exists.
  static scripted::Options options() {
    scripted::Options o;
    o.load_forms_module = false;
    return o;
  }
  // Compile source into the data directory and open it as a module would.
  MessageFile* open(const std::string& source) {
    // Every call writes the same T.MSG and T.MCV, so a test that needs several messages puts them
    // into one source. The checks are EXPECT because gtest's ASSERT macros return without a value,
    // which a function returning a pointer cannot do.
    host_.write_file("T.MSG", source);
    std::string error;
    EXPECT_TRUE(host::messages::compile_file(host_.path("T.MSG"), host_.path("T.MCV"), &error)) << error;
    MessageFile* f = host_open_messages("T.MCV");
    EXPECT_NE(f, nullptr);
    return f;
  }
  // What a print inside the module's input routine produced.
  std::string printed(std::function<void()> print) {
    // The routine holds print by reference, so it is good only until printed() returns; each call
    // installs its own. The prints run in here because the host functions act on the channel whose
    // input is being handled.
    tiny::module().on_input = [&] {
      print();
      return int16_t{1};
    };
    // The "x" is the input that gets on_input called, as nothing is typed in this fixture.
    host::enter_module(0, tiny::module().number, "x");
    host_.run();
    // Tests call printed() repeatedly and compare the whole result, so output(0) must give only
    // what was produced since the previous call.
    return host_.output(0);
  }
  scripted::ScriptedHost host_;
};

TEST_F(PrintTest, ConversionsAreFormattedOneByOne) {
  MessageFile* f = open(
      "message 1\n<%s|%d|%c|%ld|%u|%%|%-5s|%3d>\\\n.\n"
      "message 2\nNo arguments, 100%%\\\n.\n");
  const std::string out = printed([f] {
    host_select_messages(f);
    // Each argument's type has to suit its conversion: a character goes through
    // MessageArg::character, %ld takes a long, and %% takes none. The %s inside "a%sb" must come
    // out untouched, since arguments are not scanned for conversions.
    host_print_message(1, "a%sb", int16_t{-4}, MessageArg::character('/'), 70000L, 7u, "ab", 5);
    // Even without arguments the text is still formatted, so %% prints as one percent sign.
    host_print_message(2);
  });
  EXPECT_EQ(out, "<a%sb|-4|/|70000|7|%|ab   |  5>No arguments, 100%");
}

// Widths, precisions and flags print as printf prints them, for texts (a list's columns
// are filled without printf) and numbers alike.
TEST_F(PrintTest, FlagsWidthsAndPrecisionsPrintAsPrintfDoes) {
  // These become messages 1 to 10 and the number formats 11 to 18. As an example, "%-8.3s" of
  // ORDER cuts to ORD and pads with five spaces, while "%5.2s" gives three spaces and OR.
  const char* text_formats[] = {"%-12s", "%12s", "%.3s", "%-8.3s", "%5.2s", "%.0s", "%-s", "%05s", "%--4s", "%1s"};
  const char* number_formats[] = {"%5d", "%-5d", "%05d", "%+d", "% d", "%.3d", "%3u", "%-7ld"};
  std::string source;
  int number = 1;
  // The brackets make leading and trailing padding visible in a failure, and the backslash keeps a
  // \r out of the comparison.
  for (const char* f : text_formats) source += "message " + std::to_string(number++) + "\n[" + f + "]\\\n.\n";
  for (const char* f : number_formats) source += "message " + std::to_string(number++) + "\n[" + f + "]\\\n.\n";
  MessageFile* file = open(source);
  for (const char* arg : {"", "ab", "ORDER", "A much longer name"}) {
    number = 1;
    for (const char* f : text_formats) {
      SCOPED_TRACE(std::string(f) + " of \"" + arg + "\"");
      char expected[64];
      std::snprintf(expected, sizeof expected, (std::string("[") + f + "]").c_str(), arg);
      // A copy is needed because number has already moved on when the lambda runs, and the lambda
      // captures by reference.
      const int n = number++;
      EXPECT_EQ(printed([&] {
                  host_select_messages(file);
                  host_print_message(static_cast<int16_t>(n), arg);
                }),
                expected);
    }
  }
  for (int value : {0, 7, -42, 123456}) {
    // Back to the first number format, message 11, for each value.
    number = static_cast<int>(std::size(text_formats)) + 1;
    for (const char* f : number_formats) {
      SCOPED_TRACE(std::string(f) + " of " + std::to_string(value));
      char expected[64];
      const std::string format = std::string("[") + f + "]";
      // snprintf reads its argument by the type the format names, so the expected text must be
      // made with a matching cast.
      const bool is_long = std::string(f).find('l') != std::string::npos;
      const bool is_unsigned = std::string(f).find('u') != std::string::npos;
      if (is_long) std::snprintf(expected, sizeof expected, format.c_str(), static_cast<long>(value));
      else if (is_unsigned) std::snprintf(expected, sizeof expected, format.c_str(), static_cast<unsigned>(value));
      else std::snprintf(expected, sizeof expected, format.c_str(), value);
      const int n = number++;
      EXPECT_EQ(printed([&] {
                  host_select_messages(file);
                  // Only %ld gets a long. %3u is given a plain int here, so -42 must print like
                  // the unsigned value, 4294967254 with 32-bit ints.
                  if (is_long) host_print_message(static_cast<int16_t>(n), static_cast<long>(value));
                  else host_print_message(static_cast<int16_t>(n), value);
                }),
                expected);
    }
  }
}

// Markup of the message text becomes SGR sequences for a channel with colour and vanishes
// for one without; an argument is printed as it is, markup or not.
TEST_F(PrintTest, MarkupIsColourForAColourChannelAndNothingForOthersButArgumentsStayAsTheyAre) {
  // A doubled {{ stands for one brace and a lone } for itself, so "{{x}" prints as "{x}".
  MessageFile* f = open("message 1\n{key}X{/} leaves, {{x} is a brace: %s\\\n.\n");
  auto print = [f] {
    host_select_messages(f);
    host_print_message(1, "{red}arg");
  };
  EXPECT_EQ(printed(print), "X leaves, {x} is a brace: {red}arg");
  // The same compiled message is printed again after the switch, so colour has to be decided at
  // print time, not when the file is compiled.
  host::set_channel_colour(0, true);
  EXPECT_EQ(printed(print), "\x1b[1;33mX\x1b[0m leaves, {x} is a brace: {red}arg");
}

TEST_F(PrintTest, ArgumentsThatDoNotFitPrintAClearLineAndAreLogged) {
  MessageFile* f = open("message 5\nName %s, count %d, total %ld\\\n.\n");
  struct Case {
    std::function<void()> print;
  };
  // Message 5 wants a text, an int and a long, in that order; each case breaks one of these
  // demands.
  const Case cases[] = {
      {[] { host_print_message(5, "x", 1); }},                 // too few
      {[] { host_print_message(5, "x", 1, 2L, "extra"); }},    // too many
      {[] { host_print_message(5, 3, 1, 2L); }},               // a number for %s
      {[] { host_print_message(5, "x", "y", 2L); }},           // text for %d
      {[] { host_print_message(5, "x", 1, 2); }},              // an int for %ld
  };
  for (const Case& c : cases) {
    const std::string out = printed([&] {
      host_select_messages(f);
      c.print();
    });
    // The notice is the entire output. No "Name " comes before it, so all arguments must be
    // checked before anything is printed.
    EXPECT_EQ(out, "[message 5: arguments do not fit its text]\r");
  }
  bool logged = false;
  for (const auto& line : host_.audit_lines()) {
    logged |= line.find("message 5: arguments do not fit its text") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST_F(PrintTest, MissingMessagesAndFilesPrintPlaceholders) {
  MessageFile* f = open("message 1\none\\\n.\n");
  EXPECT_EQ(host_open_messages("NOSUCH.MCV"), nullptr);
  // A name that climbs out of the data directory gives null, just like a missing file.
  EXPECT_EQ(host_open_messages("..\\..\\etc\\passwd"), nullptr);
  const std::string out = printed([f] {
    host_select_messages(f);
    host_print_message(99);
    // Selecting null hides f without forgetting it: host_restore_messages brings back the earlier
    // selection, and message 1 prints again.
    host_select_messages(nullptr);
    host_print_message(1);
    host_restore_messages();
    host_print_message(1);
  });
  EXPECT_EQ(out, "[message 99 is not in T.MCV]\r[message 1: no message file is selected]\rone");
}

TEST_F(PrintTest, OptionsAreReadFromTheSelectedFile) {
  MessageFile* f = open("option 2 char !\noption 3 text KEY\noption 5 long 2000000\noption 6 long -5\n");
  host_select_messages(f);
  EXPECT_EQ(host_option_char(2), '!');
  EXPECT_STREQ(host_option_text(3), "KEY");
  // The last two arguments are the limits, and a value outside them is moved to the nearer one:
  // 2000000 becomes 1000000, and -5 below becomes 0.
  EXPECT_EQ(host_option_long(5, 0, 1000000), 1000000);
  EXPECT_EQ(host_option_long(6, 0, 1000000), 0);
  EXPECT_EQ(host_option_long(5, 0, 3000000), 2000000);
  EXPECT_EQ(host_option_char(9), '\0');
  EXPECT_STREQ(host_option_text(9), "");
  // A missing number option still yields a value within the limits, here the lower one.
  EXPECT_EQ(host_option_long(9, 3, 10), 3);
  // Closing the selected file also ends its selection, so later reads behave as if the option were
  // missing.
  host_close_messages(f);
  EXPECT_STREQ(host_option_text(3), "");
}

TEST_F(PrintTest, ModuleNameIsTheFirstLineOfTheDescriptionFile) {
  EXPECT_STREQ(host_module_name("TORVA.MDF"), "Forms Library");
  // Without a description file the name falls back to the file name less its extension.
  EXPECT_STREQ(host_module_name("MISSING.MDF"), "MISSING");
}

TEST(StartHost, AWrongMessageFileIsRefusedNamingTheMessage) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char pattern[] = "/tmp/torva-msg-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // All four options are valid, which leaves message 33 as the only reason to refuse the start.
  const std::string options = "option 2 char /\noption 3 text EDIT\noption 4 text SEND\noption 5 long 10\n";
  // The temporary stream closes at the end of the statement, so the file is complete before
  // start_host reads it.
  std::ofstream(dir + "/TORVA.MSG") << options << "message 33\nForm %s: %z\n.\n";
  host::Settings s;
  s.data_dir = dir;
  std::string error;
  EXPECT_FALSE(host::start_host(s, &error));
  EXPECT_NE(error.find("message 33"), std::string::npos) << error;
  EXPECT_NE(error.find("%z"), std::string::npos) << error;
  // Opening truncates the file. The same directory must now start, so the refused attempt may
  // leave nothing behind that blocks the next.
  std::ofstream(dir + "/TORVA.MSG") << options << "message 33\nForm %s\n.\n";
  EXPECT_TRUE(host::start_host(s, &error)) << error;
  // The host is stopped before its data directory is removed.
  host::stop_host();
  std::filesystem::remove_all(dir);
}

// Without option 3 or 4, or with an empty key there, every caller would hold the key:
// the host does not start, and says which option is at fault.
TEST(StartHost, ASourceWithoutTheModulesOptionsOrWithAnEmptyKeyIsRefused) {
  char pattern[] = "/tmp/torva-msg-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string c2 = "option 2 char /\n", c3 = "option 3 text EDIT\n", c4 = "option 4 text SEND\n",
                    c5 = "option 5 long 10\n";
  struct Case {
    std::string options;
    std::string error_part;
  };
  // Each case drops or spoils exactly one option and keeps the other three valid. A key of blanks
  // only counts as empty, and a key of the wrong type is refused even though it has a value.
  const Case cases[] = {
      {c3 + c4 + c5, "option 2 (the command character) is missing"},
      {c2 + c4 + c5, "option 3 (the edit key) is missing"},
      {c2 + c3 + c5, "option 4 (the command key) is missing"},
      {c2 + c3 + c4, "option 5 (the bulk charge) is missing"},
      {c2 + "option 3 text\n" + c4 + c5, "option 3 (the edit key) is empty"},
      {c2 + c3 + "option 4 text    \n" + c5, "option 4 (the command key) is empty"},
      {c2 + "option 3 long 5\n" + c4 + c5, "option 3 (the edit key) must be of type text"},
  };
  host::Settings s;
  s.data_dir = dir;
  for (const Case& c : cases) {
    std::ofstream(dir + "/TORVA.MSG") << c.options << "message 33\nForm %s\n.\n";
    std::string error;
    EXPECT_FALSE(host::start_host(s, &error)) << c.options;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << "got: " << error;
  }
  std::filesystem::remove_all(dir);
}

// The shipped message file has every message the module prints, with the conversions
// the module's arguments need, and the options 2 to 5.
TEST(ShippedMessages, EveryMessageHasTheConversionsTheModuleUses) {
  // Whatever runs this test must set TORVA_SOURCE_DIR to the root of the source tree.
  std::ifstream in(std::string(std::getenv("TORVA_SOURCE_DIR")) + "/data/TORVA.MSG");
  std::stringstream text;
  text << in.rdbuf();
  MessageSet set;
  std::string error;
  ASSERT_TRUE(host::messages::parse_source(text.str(), &set, &error)) << error;
  std::map<int, std::string> want;   // kinds in order: s text, d int, c char
  // Every number from 7 to 82 starts out as taking no arguments; the lines below exempt 72 and 76
  // and then overwrite those that take some. A change to a print call's arguments in the module
  // needs the same change here.
  for (int n = 7; n <= 82; ++n) want[n] = "";
  for (int n : {72, 76}) want.erase(n);
  for (int n : {7, 24, 25, 35, 42, 43, 44, 47, 54, 58, 60, 61, 70, 81, 82}) want[n] = "s";
  want[13] = "cc";
  want[33] = "sss";
  want[64] = "d";
  want[69] = "ss";
  for (const auto& [number, kinds] : want) {
    ASSERT_TRUE(set.messages.count(number)) << "message " << number << " is missing";
    std::vector<host::messages::Conversion> conversions;
    ASSERT_TRUE(host::messages::parse_conversions(set.messages[number], &conversions, &error));
    std::string got;
    for (const auto& c : conversions) {
      // %% takes no argument, so it is left out; a text such as "100%% of %s" would give "s".
      if (c.kind != host::messages::Conversion::kPercent) got.push_back(static_cast<char>(c.kind));
    }
    EXPECT_EQ(got, kinds) << "message " << number;
  }
  // Only the types are checked, so the shipped values can change freely.
  EXPECT_EQ(set.options.at(2).type, 'c');
  EXPECT_EQ(set.options.at(3).type, 't');
  EXPECT_EQ(set.options.at(4).type, 't');
  EXPECT_EQ(set.options.at(5).type, 'l');
}

TEST_F(PrintTest, TheTestMessageFilePrintsNumbersAndArguments) {
  MessageFile* f = host_open_messages("TORVA.MCV");
  ASSERT_NE(f, nullptr);
  const std::string out = printed([f] {
    host_select_messages(f);
    host_print_message(33, "NAME", "DESC", "(No default file!)");
    host_print_message(64, int16_t{2});
    // A %c conversion also accepts the character as an int16_t.
    host_print_message(13, int16_t{'/'}, int16_t{'/'});
  });
  EXPECT_EQ(out, "<33|NAME|DESC|(No default file!)><64|2><13|/|/>");
  EXPECT_EQ(host_.messages(0), std::vector<std::string>{});
  host_select_messages(f);
  EXPECT_EQ(host_option_char(2), '/');
  EXPECT_STREQ(host_option_text(3), "EDITOR");
  EXPECT_STREQ(host_option_text(4), "GLOBAL");
  // The stored 5 lies within the limits and comes back unchanged.
  EXPECT_EQ(host_option_long(5, 0, 1000000), 5);
}

}  // namespace
