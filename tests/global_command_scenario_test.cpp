// The global send command on the scripted host: which lines it takes, what each failure
// answers, what it sends, and that a send stopped on the same channel is left untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "forms/module.h"
#include "host/host_driver.h"
#include "tests/support/message_sequence.h"
#include "tests/support/scripted_host.h"

namespace {

using scripted::any_starts;
using scripted::in_order;
using scripted::joined;

constexpr int kAlice = 0;   // holds the command key
constexpr int kBob = 1;     // does not

// Users and forms are in place before the logins, and each login's output is read and thrown away,
// so what type() returns in a test belongs to the line just typed.
struct Board {
  Board() {
    host.add_user("ALICE", {"GLOBAL"});
    host.add_user("BOB");
    // CAROL's 40 columns set her apart: the stopped send below expects a wrap width of 80 - 6, so
    // a command that rewrapped that channel for her would show.
    host.add_user("CAROL", {}, 100, 40);
    host.add_user("MARY ANN");
    host.add_form("HELLO", "Greetings", "Hello @@TOUSERID from @@FROMUSERID.\r");
    // The fourth argument is a key. No user here holds BOSS, so ALICE, who may use the command,
    // still may not use this form.
    host.add_form("SECRET", "Secret", "Secret.\r", "BOSS");
    host.add_form("BLANKS", "Blanks", "Dept @@DEPT, room @@ROOM.\r");
    // The fifth argument is the form's default file. Board only names it; a test that sends this
    // form writes the file first.
    host.add_form("WITHFILE", "With a file", "See the file.\r", "", "FILES\\MANUAL.TXT");
    host.login(kAlice, "ALICE");
    host.login(kBob, "BOB");
    host.messages(kAlice);
    host.messages(kBob);
  }
  std::vector<std::string> type(int channel, const std::string& line) {
    host.type(channel, line);
    return host.messages(channel);
  }
  // Counts over all the users Board adds, so a copy delivered to the wrong one is noticed as well
  // as a missing one.
  size_t all_mail() {
    size_t n = 0;
    for (const char* id : {"ALICE", "BOB", "CAROL", "MARY ANN"}) n += host.mail_for(id).size();
    return n;
  }
  scripted::ScriptedHost host;
};

// A line that the command does not take may still be answered by something else. The check is
// therefore for the command's own answers, matched by their beginning so that parameters after the
// bar do not matter.
bool answered_by_command(const std::vector<std::string>& got) {
  for (const char* m : {"<13|", "<12>", "<40>", "<47|", "<70|"}) {
    if (any_starts(got, m)) return true;
  }
  return false;
}

struct LineCase {
  const char* name;
  int channel;
  std::string line;
  const char* want;   // nullptr: the line is not the command
  const char* mailed_to;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure;
// without it the struct would be shown as raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class GlobalCommandLine : public ::testing::TestWithParam<LineCase> {};

// A new Board for each case starts the mail at zero, so the counts below are exact: one message in
// total and in the right box, or none anywhere.
TEST_P(GlobalCommandLine, IsTakenAndAnsweredAsItShouldBe) {
  const LineCase& c = GetParam();
  Board b;
  std::vector<std::string> got = b.type(c.channel, c.line);
  if (c.want == nullptr) {
    EXPECT_FALSE(answered_by_command(got)) << joined(got);
  } else {
    EXPECT_TRUE(in_order(got, {c.want})) << joined(got);
  }
  if (c.mailed_to != nullptr) {
    EXPECT_EQ(b.host.mail_for(c.mailed_to).size(), 1u);
    EXPECT_EQ(b.all_mail(), 1u);
  } else {
    EXPECT_EQ(b.all_mail(), 0u);
  }
}

const std::string kLongRecipient = "/F HELLO " + std::string(40, 'B');   // not a user-ID

// The cases show how a line is parsed. The character after the slash decides in either case of
// letter, so /FORM works like /F, and a form name that merely begins with ? gets the usage answer.
// The recipient is the rest of the line, which is how "mary ann" is found. A form whose key is
// lacking is answered exactly like an unknown one, with <12>. The lambda turns each name into part
// of the test's name, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Lines, GlobalCommandLine,
    ::testing::Values(
        LineCase{"Sends", kAlice, "/F HELLO BOB", "<47|BOB>", "BOB"},
        LineCase{"OneWordIsNotTheCommand", kAlice, "/F", nullptr, nullptr},
        LineCase{"OtherCommandCharacter", kAlice, "!F HELLO BOB", nullptr, nullptr},
        LineCase{"OtherLetter", kAlice, "/X HELLO BOB", nullptr, nullptr},
        LineCase{"WithoutTheCommandKey", kBob, "/F HELLO ALICE", nullptr, nullptr},
        LineCase{"LowerCaseF", kAlice, "/f hello bob", "<47|BOB>", "BOB"},
        LineCase{"LongerFirstWord", kAlice, "/FORM HELLO BOB", "<47|BOB>", "BOB"},
        LineCase{"NoRecipient", kAlice, "/F HELLO", "<13|/|/>", nullptr},
        LineCase{"QuestionMark", kAlice, "/F ? BOB", "<13|/|/>", nullptr},
        LineCase{"NameBeginningWithQuestionMark", kAlice, "/F ?HELLO BOB", "<13|/|/>", nullptr},
        LineCase{"UnknownForm", kAlice, "/F NOSUCH BOB", "<12>", nullptr},
        LineCase{"KeyTheUserLacks", kAlice, "/F SECRET BOB", "<12>", nullptr},
        LineCase{"NameOf18Characters", kAlice, "/F ABCDEFGHIJKLMNOPQR BOB", "<12>", nullptr},
        LineCase{"NameOf200Characters", kAlice, "/F " + std::string(200, 'N') + " BOB",
                 "<12>", nullptr},
        LineCase{"UnknownRecipient", kAlice, "/F HELLO NOBODY", "<40>", nullptr},
        LineCase{"RecipientLongerThanAUserId", kAlice, kLongRecipient, "<40>", nullptr},
        LineCase{"RecipientWithASpace", kAlice, "/F HELLO mary ann", "<47|MARY ANN>", "MARY ANN"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(GlobalCommand, IsNotTakenWhileTheUserIsLoggingIn) {
  Board b;
  // Set after Board's login because logging in zeroes the flags.
  host::user_state_of(kAlice).flags |= kFlagLoggingIn;
  EXPECT_FALSE(answered_by_command(b.type(kAlice, "/F HELLO BOB")));
  EXPECT_EQ(b.all_mail(), 0u);
}

TEST(GlobalCommand, SendsTheExpandedFormWithItsDescriptionAndNoQuestions) {
  Board b;
  // DEPT and ROOM have no value here. Inside the module they would be asked for with <41> and
  // <42|name>; the command asks nothing and puts <Not defined> in their place.
  std::vector<std::string> got = b.type(kAlice, "/F BLANKS BOB");
  EXPECT_TRUE(in_order(got, {"<47|BOB>"})) << joined(got);
  EXPECT_FALSE(any_starts(got, "<41>"));
  EXPECT_FALSE(any_starts(got, "<42|"));
  std::vector<scripted::StoredMail> mail = b.host.mail_for("BOB");
  ASSERT_EQ(mail.size(), 1u);
  // A find result of 0 means that the text begins with this, whatever follows it.
  EXPECT_EQ(mail[0].text.find("Dept <Not defined>, room <Not defined>."), 0u) << mail[0].text;
  EXPECT_EQ(std::string(mail[0].header.topic), "Blanks");
  EXPECT_EQ(std::string(mail[0].header.sender), "ALICE");
  EXPECT_EQ(mail[0].header.flags, 0);
  EXPECT_FALSE(b.host.in_module(kAlice));
}

TEST(GlobalCommand, DefaultFileGoesByReferenceAndNotIntoTheNextCommand) {
  Board b;
  b.host.write_file("FILES/MANUAL.TXT", "manual");
  b.type(kAlice, "/F WITHFILE BOB");
  // The second form has no file. If the first command left its attachment settings behind, this
  // message would carry flags too.
  b.type(kAlice, "/F HELLO BOB");
  std::vector<scripted::StoredMail> mail = b.host.mail_for("BOB");
  ASSERT_EQ(mail.size(), 2u);
  EXPECT_EQ(mail[0].header.flags, 0xE0);
  EXPECT_EQ(mail[1].header.flags, 0);
  FILE* attached = std::fopen(
      b.host.path("EMAIL/" + std::to_string(mail[0].header.number) + ".ATT").c_str(), "rb");
  ASSERT_NE(attached, nullptr);
  // Larger than the 63 bytes expected, so a longer file would be seen as such. The array is not
  // initialised, which is why the size is asserted before the bytes are compared.
  char bytes[100];
  size_t size = std::fread(bytes, 1, sizeof bytes, attached);
  std::fclose(attached);
  ASSERT_EQ(size, 63u);
  // By reference means that the stored file holds the path, padded to 63 bytes, and not the six
  // bytes of "manual".
  EXPECT_STREQ(bytes, "FILES\\MANUAL.TXT");
}

TEST(GlobalCommand, AnExpansionReachingTheTextSizeSendsNothing) {
  scripted::Options options;
  options.text_size = 512;
  scripted::ScriptedHost host(options);
  host.add_user("ALICE", {"GLOBAL"});
  host.add_user("EFGHIJKLMNOPQRSTUVWXYZ1234567");
  // The form itself fits: 200 + 20 * 11 = 420 characters against 512. Each @@TOUSERID then becomes
  // a 29-character user-ID, giving 200 + 20 * 30 = 800, so the limit is reached by expansion
  // alone.
  std::string text(200, 'x');
  for (int i = 0; i < 20; ++i) text += " @@TOUSERID";
  host.add_form("BIG", "Big", text);
  host.login(kAlice, "ALICE");
  host.messages(kAlice);
  host.type(kAlice, "/F BIG EFGHIJKLMNOPQRSTUVWXYZ1234567");
  EXPECT_TRUE(in_order(host.messages(kAlice), {"<70|Message too large to expand.>"}));
  EXPECT_TRUE(host.mail_for("EFGHIJKLMNOPQRSTUVWXYZ1234567").empty());
}

TEST(GlobalCommand, LeavesAStoppedSendOnTheSameChannelExactlyAsItWas) {
  Board b;
  b.host.write_file("FILES/MANUAL.TXT", "manual");
  b.host.add_form("MEMO", "Memo", "Dept @@DEPT for @@TOUSERID.\r", "", "FILES\\MANUAL.TXT");
  // These answers bring a send to the point where it waits for DEPT. Their order is that of the
  // module's questions, so a change there must be followed here.
  b.host.enter_module(kAlice);
  b.type(kAlice, "MEMO");
  b.type(kAlice, "W");
  b.type(kAlice, "BOB");
  b.type(kAlice, "");    // topic: the description
  b.type(kAlice, "Y");   // a file goes with it
  b.type(kAlice, "R");   // by reference
  std::vector<std::string> asked = b.type(kAlice, "Y");   // flag 0x10
  ASSERT_TRUE(in_order(asked, {"<41>", "<42|DEPT>"})) << joined(asked);

  // This copies the struct but not what its pointers lead to; the buffer's bytes and the macro
  // count are therefore saved separately.
  ChannelFormState before = g_forms.states[kAlice];
  ASSERT_NE(before.text_buffer, nullptr);
  // The whole buffer is taken, not just the string in it, so a stray write behind the terminator
  // is caught too.
  std::string buffer_before(before.text_buffer, g_forms.text_size);
  // Points at the stored value instead of copying it: the comparison after the command reads
  // whatever is there by then.
  const char* touserid_before = nullptr;
  for (uint16_t i = 0; i < before.macros->count; ++i) {
    if (std::strcmp(before.macros->entries[i]->name, "TOUSERID") == 0) {
      touserid_before = before.macros->entries[i]->value;
    }
  }
  uint16_t count_before = before.macros->count;

  std::vector<std::string> command = b.type(kAlice, "/F HELLO CAROL");   // CAROL is 40 wide
  // The module prompts again after a global command, so the open question for DEPT follows the
  // command's own answer.
  EXPECT_TRUE(in_order(command, {"<47|CAROL>", "<42|DEPT>"})) << joined(command);

  const ChannelFormState& after = g_forms.states[kAlice];
  EXPECT_EQ(after.distribution, before.distribution);
  EXPECT_EQ(after.text_buffer, before.text_buffer);
  EXPECT_EQ(after.macros, before.macros);
  EXPECT_EQ(after.wrap_width, before.wrap_width);
  EXPECT_EQ(after.wrap_width, 80 - 6);
  EXPECT_EQ(after.attach, 1);
  EXPECT_EQ(after.from_default, 1);
  EXPECT_EQ(after.by_reference, 1);
  EXPECT_EQ(after.flag10, 1);
  EXPECT_EQ(std::string(after.text_buffer, g_forms.text_size), buffer_before);
  EXPECT_EQ(after.macros->count, count_before);
  ASSERT_NE(touserid_before, nullptr);
  EXPECT_STREQ(touserid_before, "BOB");

  // The next line is still taken as the answer for DEPT, and the stopped send completes with its
  // own recipient, file and flag.
  EXPECT_TRUE(in_order(b.type(kAlice, "Sales"), {"<47|BOB>"}));
  std::vector<scripted::StoredMail> bob = b.host.mail_for("BOB");
  ASSERT_EQ(bob.size(), 1u);
  EXPECT_EQ(bob[0].text.find("Dept Sales for BOB."), 0u) << bob[0].text;
  // 0xE0 comes with the file by reference, as in the test above, and 0x10 from the last Y.
  EXPECT_EQ(bob[0].header.flags, 0xE0 | 0x10);
  std::vector<scripted::StoredMail> carol = b.host.mail_for("CAROL");
  ASSERT_EQ(carol.size(), 1u);
  EXPECT_EQ(carol[0].header.flags, 0);
  EXPECT_TRUE(b.host.in_module(kAlice));
}

}  // namespace
