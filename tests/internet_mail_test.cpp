// Internet mail against a real SMTP server on loopback (Debian's aiosmtpd, started by each
// test as a sink that keeps every message in a Maildir): forwarding of a form with its
// file, a copy that waits while the relay is down, the address code, mail from outside
// stored, and the hostile cases.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/internet_mail.h"
#include "host/mime_message.h"
#include "host/storage.h"
#include "tests/support/forms_board.h"
#include "tests/support/smtp_sink.h"

namespace {

using namespace std::chrono_literals;
using smtp_sink::free_port;
using smtp_sink::Sink;
using smtp_sink::wait_for;

// A board whose relay address points at a local port where nothing answers until the test calls
// sink->start(). That lets a test choose whether the relay is up or down when mail is sent.
class InternetMail : public forms_board::Board {
 protected:
  // Initialised before the constructor body, which needs the number for the relay address.
  int port = free_port();
  std::unique_ptr<Sink> sink;

  InternetMail() {
    // The options are set here so that they are in place before Board::SetUp runs.
    options.smtp_relay = "smtp://127.0.0.1:" + std::to_string(port);
    options.smtp_retry = 1;
  }
  void SetUp() override {
    forms_board::Board::SetUp();
    sink = std::make_unique<Sink>(port, host().data_dir() + "-sink");
    // Sets the address directly, without the mailed code. It has to come before forwarding is
    // turned on, which is refused with kNoAddress for a user who has none.
    ASSERT_TRUE(host::set_mail_address("SAM", "sam@example.org"));
    ASSERT_EQ(host::mail_forwarding("SAM", true), host::ForwardingSet::kSet);
    // The length is given because the text holds a zero byte: 5 + 1 + 4 + 2 + 1 = 13. The zero,
    // the line end and the 0xFF would each show up a transfer that treats the file as text.
    host().write_file("FILES/PRICES.BIN", std::string("price\0list\r\n\xff", 13));
    host().add_form("CARD", "A card", "Hello @@TOUSERID, from @@FROMUSERID.\r", "", "FILES\\PRICES.BIN");
  }
  void TearDown() override {
    // The sink goes before its directory is removed, and data_dir() is read before the base class
    // takes the board down.
    sink.reset();
    std::error_code ec;
    std::filesystem::remove_all(host().data_dir() + "-sink", ec);
    forms_board::Board::TearDown();
  }
  void send_card_to_sam() {
    open_form(0, "PAUL", "CARD");
    // The lines answer the form's prompts one after another, so their order, the blank one
    // included, must follow its dialogue.
    for (const char* line : {"W", "SAM", "", "Y", "C", "N"}) say(0, line);
  }
  // Counts lines, not occurrences. Sending goes on in the background, so the tests poll this to
  // learn how far a copy has come.
  int audit_count(const std::string& what) {
    int n = 0;
    for (const auto& line : host().audit_lines()) n += line.find(what) != std::string::npos;
    return n;
  }
};

TEST_F(InternetMail, AFormToAForwardingUserArrivesWithItsTextAndItsFileByteForByte) {
  sink->start();
  send_card_to_sam();
  ASSERT_EQ(host().mail_for("SAM").size(), 1u);   // his mailbox has it as before
  ASSERT_TRUE(wait_for([&] { return sink->messages().size() == 1; }));
  const std::string raw = sink->messages().front();
  host::mime::Incoming got;
  std::string why;
  ASSERT_TRUE(host::mime::parse_message(raw, &got, &why)) << why;
  EXPECT_EQ(got.from, "PAUL@board.example");
  EXPECT_EQ(got.to, "sam@example.org");
  EXPECT_EQ(got.subject, "A card");
  EXPECT_NE(got.text.find("Hello SAM, from PAUL."), std::string::npos) << got.text;
  ASSERT_TRUE(got.has_file);
  EXPECT_EQ(got.file_name, "PRICES.BIN");
  EXPECT_EQ(got.file_bytes, std::string("price\0list\r\n\xff", 13));
  // The sink can hold the message before the board has logged it, so the audit line is waited for
  // as well.
  EXPECT_TRUE(wait_for([&] { return audit_count("internet mail sent") == 1; }));
}

TEST_F(InternetMail, ACopyWaitsWhileTheRelayIsDownAndArrivesOnceWhenItIsBack) {
  send_card_to_sam();
  // The sink is not running yet. Waiting for this line makes sure an attempt has failed before the
  // relay comes up.
  ASSERT_TRUE(wait_for([&] { return audit_count("internet mail waits") >= 1; }));
  sink->start();
  // The wait is longer here because the copy goes out only on a later retry.
  ASSERT_TRUE(wait_for([&] { return sink->messages().size() == 1; }, 9000ms));
  EXPECT_TRUE(wait_for([&] { return audit_count("internet mail sent") == 1; }));
  std::this_thread::sleep_for(300ms);   // nothing more is on its way: the queue is empty
  EXPECT_EQ(sink->messages().size(), 1u);
}

TEST_F(InternetMail, ACopyQueuedBeforeARestartArrivesOnceAfterIt) {
  send_card_to_sam();
  ASSERT_TRUE(wait_for([&] { return audit_count("internet mail waits") >= 1; }));
  host::stop_host();   // the board stops with the copy still queued
  sink->start();
  host::Settings again;
  // The same data directory is what lets the restarted board find the queued copy.
  again.data_dir = host().data_dir();
  again.durable = false;
  again.text_size = options.text_size;
  again.smtp_relay = options.smtp_relay;
  again.mail_domain = "board.example";
  std::string error;
  ASSERT_TRUE(host::start_host(again, &error)) << error;
  ASSERT_TRUE(wait_for([&] { return sink->messages().size() == 1; }));
  EXPECT_TRUE(wait_for([&] { return audit_count("internet mail sent") == 1; }));
  host::stop_host();
  // A copy left in the stored queue after its delivery would be sent again here and make two
  // messages.
  host::start_host(again, &error);   // and a second restart sends nothing again
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sink->messages().size(), 1u);
}

TEST_F(InternetMail, OnlyAConfirmedAddressGetsMoreThanItsCode) {
  sink->start();
  EXPECT_EQ(host::mail_forwarding("EDITH", true), host::ForwardingSet::kNoAddress);
  EXPECT_EQ(host::mail_address_request("EDITH", "not an address"), host::AddressRequest::kNotAnAddress);
  ASSERT_EQ(host::mail_address_request("EDITH", "edith@example.org"), host::AddressRequest::kMailed);
  ASSERT_TRUE(wait_for([&] { return sink->messages().size() == 1; }));
  host::mime::Incoming code_mail;
  std::string why;
  ASSERT_TRUE(host::mime::parse_message(sink->messages().front(), &code_mail, &why));
  // The code stands after four spaces in the mail, so the search position plus 4 is its first
  // character, and the next 8 are the code.
  const std::size_t at = code_mail.text.find("    ") + 4;
  const std::string code = code_mail.text.substr(at, 8);
  EXPECT_TRUE(host::mail_address("EDITH").address.empty());
  // The wrong guess is switched if the real code happens to be all zeros, so it can never be right
  // by chance.
  EXPECT_EQ(host::mail_address_confirm("EDITH", "00000000" == code ? "11111111" : "00000000"),
            host::AddressConfirm::kWrongCode);
  // The wrong guess before this must not use up the code, but the success does: the same code then
  // gives kNoCode.
  EXPECT_EQ(host::mail_address_confirm("EDITH", code), host::AddressConfirm::kConfirmed);
  EXPECT_EQ(host::mail_address("EDITH").address, "edith@example.org");
  EXPECT_EQ(host::mail_address_confirm("EDITH", code), host::AddressConfirm::kNoCode);
}

TEST(InternetMessage, AHeaderValueWithCrLfAddsNoHeader) {
  host::mime::Outgoing m;
  m.from_name = "PAUL\r\nBcc: victim@example.org";
  m.from_address = "PAUL@board.example";
  m.to_address = "sam@example.org";
  m.subject = "Prices\r\nBcc: victim@example.org\r\n\r\nInjected body";
  m.text = "Body\n";
  m.has_file = true;
  m.file_name = "A.TXT\"\r\nX-Evil: 1";
  m.file_bytes = "x";
  const std::string raw = host::mime::build_message(m);
  // Cut at the first blank line, where the main headers end. X-Evil is searched for in the whole
  // message, because the file name stands in a part's headers further down.
  const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
  EXPECT_EQ(head.find("\nBcc:"), std::string::npos) << head;
  EXPECT_EQ(raw.find("\nX-Evil"), std::string::npos) << raw;
  host::mime::Incoming back;
  std::string why;
  ASSERT_TRUE(host::mime::parse_message(raw, &back, &why));
  // Each run of line ends becomes one space, even the double one, so the text survives but stays
  // within the subject.
  EXPECT_EQ(back.subject, "Prices Bcc: victim@example.org Injected body");
}

class MailFromOutside : public forms_board::Board {};

TEST_F(MailFromOutside, AMimeMessageWithAnAttachmentIsStoredWithItsFile) {
  // The body is HTML alone, so the stored text must come from it: tags are dropped and each
  // paragraph ends in a CR. The subject is an encoded UTF-8 word that has to be turned into code
  // page 437.
  const std::string message =
      "From: Ann <ann@example.org>\r\nTo: sam@board.example\r\nSubject: =?UTF-8?B?UHLDpHNlbnQ=?=\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Dear Sam,</p><p>see the <b>file</b>.</p>\r\n"
      "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"list.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nAAECA/8=\r\n--b--\r\n";
  std::string detail;
  ASSERT_EQ(host::deliver_inbound_mail(message, "", &detail), host::InboundResult::kStored) << detail;
  const auto mail = host().mail_for("SAM");
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_STREQ(mail[0].header.sender, "ann@example.org");
  EXPECT_STREQ(mail[0].header.topic, "Pr\x84sent");   // code page 437
  EXPECT_EQ(mail[0].text, "Dear Sam,\rsee the file.\r");
  EXPECT_EQ(mail[0].header.flags & kMailAttachment, kMailAttachment);
  // The file is stored under the mail's number, and its own name is kept apart and read with
  // mail_file_name.
  std::ifstream in(host().path("EMAIL/" + std::to_string(mail[0].header.number) + ".ATT"), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), std::string("\0\1\2\3\xff", 5));
  EXPECT_EQ(host::mail_file_name(mail[0].header.number), "list.bin");
}

TEST_F(MailFromOutside, HostileMessagesAreRefusedWithTheCodesMtasUnderstand) {
  const std::string good = "From: a@example.org\r\nSubject: s\r\n\r\nhi\r\n";
  // An unknown name, another domain and a path in place of a name give kNoUser. A missing sender,
  // an empty message and a body of 11 << 20 = 11,534,336 bytes give kDataError. Terminal escapes
  // are no reason to refuse; they are stripped and the mail is stored.
  struct Case {
    std::string message, to;
    host::InboundResult want;
  } cases[] = {
      {good, "nobody@board.example", host::InboundResult::kNoUser},
      {good, "sam@elsewhere.example", host::InboundResult::kNoUser},
      {good, "../sam@board.example", host::InboundResult::kNoUser},
      {"Subject: no sender\r\n\r\nhi\r\n", "sam@board.example", host::InboundResult::kDataError},
      {"", "sam@board.example", host::InboundResult::kDataError},
      {good + std::string(11 << 20, 'x'), "sam@board.example", host::InboundResult::kDataError},
      {"From: a@example.org\r\nSubject: \x1b[2J\r\n\r\n\x1b]0;owned\x07text\r\n", "sam@board.example",
       host::InboundResult::kStored},
  };
  for (const Case& c : cases) {
    // Cut to 40 characters so that a failure does not print the whole oversized message.
    SCOPED_TRACE(c.to + " " + c.message.substr(0, 40));
    std::string detail;
    EXPECT_EQ(host::deliver_inbound_mail(c.message, c.to, &detail), c.want) << detail;
  }
  const auto mail = host().mail_for("SAM");
  ASSERT_EQ(mail.size(), 1u);   // only the last; its escapes are gone
  EXPECT_EQ(mail[0].text.find('\x1b'), std::string::npos);
  EXPECT_EQ(std::string(mail[0].header.topic).find('\x1b'), std::string::npos);
}

}  // namespace
