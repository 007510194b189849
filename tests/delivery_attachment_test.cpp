// The delivered message as the mail base holds it, and its attachment file: numbering,
// header fields, flags, copies with their progress dots, references, failures, and a
// hang-up in the middle of a copy.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>

#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/storage.h"
#include "tests/support/send_one_steps.h"

using namespace send_one_steps;

namespace {

// A linear congruential generator with a fixed seed, so a size always gives the same bytes and a
// failing copy can be compared again. The multiplication wraps modulo 2^32, and each byte is bits
// 16 to 23 of the state. Varied bytes make a lost, repeated or swapped block show up in the
// comparison, which a constant filling would hide.
std::string bytes_of_size(std::size_t size) {
  std::string out(size, '\0');
  uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return out;
}

// Names come in the order readdir gives them, without those that begin with a dot. A folder that
// cannot be opened gives an empty list, just like an empty one, so the checks on EMAIL do not
// require that the folder exists.
std::vector<std::string> folder_entries(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(dir);
  }
  return names;
}

// The count includes the descriptor opendir itself holds while it reads /proc/self/fd. Each call
// adds the same one, so two counts can be compared but a single one is not exact.
int open_descriptors() { return int(folder_entries("/proc/self/fd").size()); }

bool audited(scripted::ScriptedHost& host, const std::string& what) {
  for (const std::string& line : host.audit_lines())
    if (line.find(what) != std::string::npos) return true;
  return false;
}

// What the progress of a copy showed: the dots between "Copying file: " and the CR.
int progress_dots(const std::string& output) {
  std::size_t at = output.find("\rCopying file: ");
  // A result of -1 means no copy was announced, which differs from 0, a copy announced without
  // dots; -2 means something other than dots stood on the row.
  if (at == std::string::npos) return -1;
  // 15 is the CR plus the 14 characters of "Copying file: ". Without a closing CR, the search
  // below gives npos and the rest of the output is taken.
  at += 15;
  std::size_t end = output.find('\r', at);
  std::string shown = output.substr(at, end - at);
  for (char c : shown)
    if (c != '.') return -2;
  return int(shown.size());
}

// Both helpers walk the same dialogue up to the attachment question. The first returns the
// separate messages; the raw one keeps the channel's stream, which is needed to count dots or
// compare positions in the output.
class Delivery : public SendOneBoard {
 protected:
  void SetUp() override {
    SendOneBoard::SetUp();
    host.write_file("FILES/INFO.TXT", "The price list.\r");
  }

  // Send form `name` to BOB with the given answers to 73 (and the menu) and 75.
  std::vector<std::string> send(const std::string& name, std::initializer_list<std::string> lines) {
    open_form(0, name);
    host.type(0, "W");
    host.type(0, "BOB");
    host.type(0, "");
    return answer(0, lines);
  }

  // The same, returning what the channel was sent as it stands.
  std::string send_raw(const std::string& name, std::initializer_list<std::string> lines) {
    open_form(0, name);
    for (const std::string& line : {std::string("W"), std::string("BOB"), std::string("")})
      host.type(0, line);
    for (const std::string& line : lines) host.type(0, line);
    return host.output(0);
  }

  std::string attachment(int32_t number) {
    return host.path("EMAIL/" + std::to_string(number) + ".ATT");
  }
};

// The counter is first raised to 41, so the message has to take 42 and its attachment file has to
// be 42.ATT.
TEST_F(Delivery, TheHeaderCarriesTheNextNumberBothIdsTheDateAndTime) {
  while (host.mail_counter() < 41) host_mail_counter();
  host.add_form("CARD", "A card", "Hi\r", "", "FILES\\INFO.TXT");
  uint16_t today = host_today();
  // The clock may move on during the send, so the header's time is only required to lie between
  // readings taken just before and just after it.
  uint16_t before = host_now();
  std::vector<std::string> seen = send("CARD", {"Y", "C", "N"});
  uint16_t after = host_now();
  EXPECT_TRUE(in_order(seen, {msg(MSG_ATTACH_MENU), msg(MSG_ATTACH_COPY, {"FILES\\INFO.TXT"}), msg(MSG_RECEIPT_PROMPT), msg(MSG_SENT, {"BOB"})}));
  EXPECT_EQ(host.mail_counter(), 42);
  std::vector<scripted::StoredMail> mail = host.mail_for("BOB");
  ASSERT_EQ(mail.size(), 1u);
  const MailHeader& h = mail[0].header;
  EXPECT_EQ(h.number, 42);
  EXPECT_STREQ(h.recipient, "BOB");
  EXPECT_STREQ(h.recipient2, "BOB");
  EXPECT_STREQ(h.sender, "ALICE");
  EXPECT_STREQ(h.topic, "A card");
  EXPECT_EQ(h.date, today);
  EXPECT_GE(h.time, before);
  EXPECT_LE(h.time, after);
  EXPECT_EQ(h.flags, kMailAttachment);
  EXPECT_EQ(read_file(attachment(42)), "The price list.\r");
}

TEST_F(Delivery, FlagsFollowTheAttachmentChosenAndTheReceiptAnswer) {
  host.add_form("CARD", "A card", "Hi\r", "", "FILES\\INFO.TXT");
  // The expected flags add up from bits: 0xC0 for an attachment, 0x20 more when it is a reference,
  // and 0x10 for a receipt. A reference with a receipt is therefore 0xC0 + 0x20 + 0x10 = 0xF0.
  struct Case {
    std::vector<std::string> lines;
    uint16_t flags;
    const char* attached;   // the attachment file's contents; nullptr = none
  } cases[] = {
      {{"N", "N"}, 0, nullptr},
      {{"N", "Y"}, 0x10, nullptr},
      {{"Y", "X", "N"}, 0, nullptr},
      {{"Y", "C", "N"}, 0xC0, "The price list.\r"},
      {{"Y", "C", "yes"}, 0xD0, "The price list.\r"},
      {{"Y", "R", "N"}, 0xE0, "FILES\\INFO.TXT"},
      {{"Y", "R", "Y"}, 0xF0, "FILES\\INFO.TXT"},
      {{"YC", "N"}, 0xC0, "The price list.\r"},   // the menu's answer typed ahead
      {{"yr", "N"}, 0xE0, "FILES\\INFO.TXT"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& line : c.lines) trace += "[" + line + "]";
    SCOPED_TRACE(trace);
    open_form(0, "CARD");
    for (const std::string& line : {std::string("W"), std::string("BOB"), std::string("")})
      host.type(0, line);
    for (const std::string& line : c.lines) host.type(0, line);
    host.type(0, "X");   // leave the form menu for the next case
    int32_t number = host.mail_counter();
    std::vector<scripted::StoredMail> mail = host.mail_for("BOB");
    ASSERT_FALSE(mail.empty());
    // The cases share one board and BOB's mail piles up, so only the last message belongs to this
    // case; the number check confirms it.
    const scripted::StoredMail& last = mail.back();
    EXPECT_EQ(last.header.number, number);
    EXPECT_EQ(last.header.flags, c.flags);
    if (c.attached == nullptr) {
      EXPECT_FALSE(file_exists(attachment(number)));
    } else if (c.flags & kMailReference) {
      std::string reference = read_file(attachment(number));
      ASSERT_EQ(reference.size(), kAttachmentReferenceSize);
      // A reference file holds the path, not the contents, filled with NUL bytes to a fixed size:
      // the 14 characters of "FILES\INFO.TXT" and 49 NULs make 63.
      EXPECT_EQ(reference, std::string(c.attached) + std::string(63 - 14, '\0'));
    } else {
      EXPECT_EQ(read_file(attachment(number)), c.attached);
    }
    host.output(0);
  }
}

// The dots stay on their row (79 columns at 80, after the 14 of "Copying file: "): a long
// copy's progress never wraps, so it never fills a page and stops the copy at "More".
TEST_F(Delivery, ACopyShowsADotPer64BlocksAndArrivesByteForByte) {
  // Blocks are 128 bytes and a begun block counts. 8064 bytes are 63 blocks, so no dot; one byte
  // more begins the 64th and gives one; 16384 bytes are 128 blocks and give two. 200 * 8192 bytes
  // would give 200 dots but stop at 79 - 14 = 65. An empty file is still announced and still sets
  // the attachment flag.
  struct Case {
    std::size_t size;
    int dots;
  } cases[] = {{8064, 0}, {8065, 1}, {16384, 2}, {0, 0}, {200 * 8192, 65}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string name = "FILES/C" + std::to_string(c.size) + ".BIN";
    std::string dos = "FILES\\C" + std::to_string(c.size) + ".BIN";
    std::string content = bytes_of_size(c.size);
    host.write_file(name, content);
    std::string form = "COPY" + std::to_string(c.size);
    host.add_form(form, "A copy", "Data\r", "", dos);
    std::string output = send_raw(form, {"Y", "C", "N"});
    host.type(0, "X");
    EXPECT_EQ(progress_dots(output), c.dots) << output;
    int32_t number = host.mail_counter();
    EXPECT_EQ(host.mail_for("BOB").back().header.flags, kMailAttachment);
    EXPECT_EQ(read_file(attachment(number)), content);
  }
}

// A message never claims a file it does not carry; the counter still moves once. A copy
// the sender was promised (message 81) and that cannot be made is told in one plain line.
TEST_F(Delivery, AnAttachmentThatCannotBeMadeLeavesTheFlagsOffAndIsAudited) {
  // The cases are a file that does not exist and paths that lead out of the board's directory, by
  // climbing or by an absolute path. A reference to such a path is refused too, although it would
  // copy nothing.
  struct Case {
    const char* default_file;
    const char* choice;
  } cases[] = {
      {"FILES\\GONE.TXT", "C"},
      {"FILES\\GONE.TXT", "R"},
      {"..\\..\\..\\..\\..\\..\\..\\..\\etc\\hostname", "C"},
      {"..\\..\\..\\..\\..\\..\\..\\..\\etc\\hostname", "R"},
      {"/etc/hostname", "C"},
  };
  const std::string told = "\rThe copy of the default file could not be made: the message goes without it.\r";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.default_file) + " " + c.choice);
    std::string form = "BAD" + std::to_string(n++);
    host.add_form(form, "Bad file", "Text\r", "", c.default_file);
    int32_t counter = host.mail_counter();
    std::string output = send_raw(form, {"Y", c.choice, "N"});
    host.type(0, "X");
    EXPECT_EQ(output.find("Copying file"), std::string::npos);
    const bool copy = std::string(c.choice) == "C";
    // Only a failed copy is told to the sender, once and ahead of the sent message. A failed
    // reference goes without the line.
    const std::size_t at = output.find(told);
    EXPECT_EQ(at != std::string::npos, copy) << output;
    if (copy) {
      EXPECT_EQ(output.find(told, at + 1), std::string::npos) << output;   // one line
      EXPECT_LT(at, output.find(msg(MSG_SENT, {"BOB"}))) << output;
    }
    EXPECT_EQ(host.mail_counter(), counter + 1);
    std::vector<scripted::StoredMail> mail = host.mail_for("BOB");
    ASSERT_FALSE(mail.empty());
    EXPECT_EQ(mail.back().header.number, counter + 1);
    EXPECT_EQ(mail.back().header.flags, 0);
    EXPECT_FALSE(file_exists(attachment(counter + 1)));
  }
  EXPECT_TRUE(audited(host, "ATTACHMENT NOT MADE"));
}

TEST_F(Delivery, ACopyThenXAtTheReceiptQuestionLeavesTheNextSendWithoutAttachment) {
  host.add_form("CARD", "A card", "Hi\r", "", "FILES\\INFO.TXT");
  std::vector<std::string> seen = send("CARD", {"Y", "C", "X"});
  EXPECT_FALSE(has(seen, msg(MSG_SENT, {"BOB"})));
  EXPECT_TRUE(host.mail_for("BOB").empty());
  // After the X the channel is back at the form menu, so this send begins with W without opening
  // the form again. It would show any attachment choice kept from the abandoned one.
  seen = answer(0, {"W", "BOB", "", "N", "N"});
  EXPECT_TRUE(has(seen, msg(MSG_SENT, {"BOB"})));
  ASSERT_EQ(host.mail_for("BOB").size(), 1u);
  EXPECT_EQ(host.mail_for("BOB")[0].header.flags, 0);
  EXPECT_TRUE(folder_entries(host.path("EMAIL")).empty());
}

TEST_F(Delivery, TheTextIsExpandedAndReflowedToTheRecipientsWidth) {
  // The width is set on BOB's account because the text is laid out for its reader, not for ALICE
  // who sends it.
  AccountRecord bob = host.account("BOB");
  bob.screen_width = 26;
  ASSERT_TRUE(host::write_account(bob));
  host.add_form("SHOP", "Thanks",
                "Dear @@NAME, thank\ryou for the visit\rto our shop.\r\rBye\r");
  send("SHOP", {"N", "N", "Frederick Montgomery"});
  std::vector<scripted::StoredMail> mail = host.mail_for("BOB");
  ASSERT_EQ(mail.size(), 1u);
  // "Dear Frederick Montgomery," is exactly 26 characters and still breaks, so a line must stay
  // shorter than the width. The form's own line ends are kept: "you" would fit after "thank" but
  // is not pulled up.
  EXPECT_EQ(mail[0].text, "Dear Frederick\rMontgomery, thank\ryou for the visit\rto our shop.\r\rBye\r");
}

TEST_F(Delivery, AHangupDuringACopyClosesItsFilesAndRemovesThePartialAttachment) {
  std::string content = bytes_of_size(64 * 1024);
  host.write_file("FILES/BIG.BIN", content);
  host.add_form("BIG", "Big file", "Big\r", "", "FILES\\BIG.BIN");
  send("BIG", {"Y", "C"});
  // The baseline is taken at the receipt question, before the copy has opened anything, so a
  // source or target file left open would raise the later count.
  int descriptors = open_descriptors();
  int32_t counter = host.mail_counter();

  // A typed line would run the send to its end, as the other tests rely on. Queueing the answer
  // and running a single round stops inside the copy: 8 KiB of 64 are done, which is 64 blocks and
  // so one dot.
  host.queue(0, "N");
  host::run_until_idle(1);   // the copy has begun and yields after its first 8 KiB
  EXPECT_NE(host.output(0).find("Copying file: ."), std::string::npos);
  EXPECT_FALSE(host::channel_idle(0));
  host.hangup(0);
  host.run();

  EXPECT_EQ(open_descriptors(), descriptors);
  EXPECT_TRUE(folder_entries(host.path("EMAIL")).empty());
  EXPECT_TRUE(host.mail_for("BOB").empty());
  // The number is taken before the copy starts and is not given back after the hang-up, which is
  // why the next message's attachment is counter + 2.
  EXPECT_EQ(host.mail_counter(), counter + 1);

  // The channel's next dialogue copies the same file whole.
  host.login(0, "ALICE");
  send("BIG", {"Y", "C", "N"});
  EXPECT_EQ(read_file(attachment(counter + 2)), content);
  EXPECT_EQ(host.mail_for("BOB").size(), 1u);
}

}  // namespace
