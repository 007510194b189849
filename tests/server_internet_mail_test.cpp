// The caller's internet mail end to end: a real torva-bbs over telnet, its relay an SMTP
// sink on loopback (aiosmtpd): an address confirmed by the code mailed to it, forwarding
// switched on and a message arriving at the sink, every refusal told and changing
// nothing, and a notice of a copy given up at the next login.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/mime_message.h"
#include "tests/support/board_process.h"
#include "tests/support/smtp_sink.h"

namespace {

using e2e::BoardProcess;
using e2e::contains;
using e2e::TelnetClient;
using smtp_sink::Sink;
using smtp_sink::wait_for;

constexpr const char* kMenuPrompt = "Your choice: ";

// One line, and what the board shows up to its next prompt.
std::string answer(TelnetClient& c, const std::string& line, const std::string& prompt = kMenuPrompt) {
  c.line(line);
  return c.expect(prompt);
}

// The code in a confirmation mail: the eight characters its text indents by four.
std::string code_in(const std::string& raw) {
  host::mime::Incoming mail;
  std::string why;
  EXPECT_TRUE(host::mime::parse_message(raw, &mail, &why)) << why;
  const std::size_t at = mail.text.find("    ");
  return at == std::string::npos ? std::string() : mail.text.substr(at + 4, 8);
}

class CallerInternetMail : public ::testing::Test {
 protected:
  int port = smtp_sink::free_port();
  BoardProcess board;
  std::unique_ptr<Sink> sink;

  void start(long size_limit = 0, const std::vector<std::string>& more = {}) {
    sink = std::make_unique<Sink>(port, board.dir() + "-sink", size_limit);
    sink->start();
    std::vector<std::string> options = {"--smtp-relay", "smtp://127.0.0.1:" + std::to_string(port),
                                        "--smtp-retry", "1", "--mail-domain", "board.example"};
    options.insert(options.end(), more.begin(), more.end());
    board.start(options);
    board.add_user("Bob", "bobs-pw");
    board.add_user("Eve", "eves-pw");
  }
  void TearDown() override {
    sink.reset();
    std::error_code ec;
    std::filesystem::remove_all(board.dir() + "-sink", ec);
  }
  // Eve writes Bob a message in the line editor.
  void eve_writes_to_bob(const std::string& topic, const std::vector<std::string>& lines) {
    TelnetClient eve(board.port());
    eve.log_in("Eve", "eves-pw");
    answer(eve, "M", "X back: ");
    answer(eve, "W", "Write to (user-ID, X cancels): ");
    answer(eve, "Bob", "characters, X cancels): ");
    answer(eve, topic, "/S");
    for (const std::string& l : lines) eve.line(l);
    EXPECT_TRUE(contains(answer(eve, "/S", "X back: "), "sent to Bob."));
  }
  int audit_count(const std::string& what) {
    int n = 0;
    for (const auto& line : board.audit_lines()) n += contains(line, what);
    return n;
  }
};

TEST_F(CallerInternetMail, AnAddressConfirmedByItsCodeGetsTheCallersMailOnceForwardingIsOn) {
  start();
  TelnetClient bob(board.port());
  EXPECT_TRUE(contains(bob.log_in("Bob", "bobs-pw"), "Internet address and forwarding"));
  const std::string screen = answer(bob, "I");
  EXPECT_TRUE(contains(screen, "Your address: none confirmed")) << screen;
  EXPECT_TRUE(contains(screen, "Forwarding: off")) << screen;
  EXPECT_TRUE(contains(answer(bob, "F"), "Forwarding needs a confirmed address"));

  answer(bob, "A", "(Enter or X goes back): ");
  EXPECT_TRUE(contains(answer(bob, "bob at example", "(Enter or X goes back): "), "not an internet address"));
  EXPECT_TRUE(contains(answer(bob, "bob@example.org", "(Enter or X goes back): "),
                       "A code is on its way to bob@example.org"));
  ASSERT_TRUE(wait_for([&] { return sink->messages().size() == 1; }));
  const std::string code = code_in(sink->messages().front());
  ASSERT_EQ(code.size(), 8u);
  EXPECT_TRUE(contains(answer(bob, code == "00000000" ? "11111111" : "00000000", "(Enter or X goes back): "),
                       "That is not the code"));
  const std::string confirmed = answer(bob, code);
  EXPECT_TRUE(contains(confirmed, "your internet address is confirmed")) << confirmed;
  EXPECT_TRUE(contains(confirmed, "Your address: bob@example.org (confirmed)")) << confirmed;
  const std::string on = answer(bob, "F");
  EXPECT_TRUE(contains(on, "Forwarding on")) << on;
  EXPECT_TRUE(contains(on, "Forwarding: on")) << on;
  EXPECT_TRUE(contains(answer(bob, "X"), "Top menu"));

  eve_writes_to_bob("Lunch", {"Shall we meet at noon?"});
  ASSERT_TRUE(wait_for([&] { return sink->messages().size() == 2; }));
  bool found = false;
  for (const std::string& raw : sink->messages()) {
    host::mime::Incoming mail;
    std::string why;
    ASSERT_TRUE(host::mime::parse_message(raw, &mail, &why)) << why;
    if (mail.subject != "Lunch") continue;
    found = true;
    EXPECT_EQ(mail.to, "bob@example.org");
    EXPECT_EQ(mail.from, "Eve@board.example");
    EXPECT_TRUE(contains(mail.text, "Shall we meet at noon?")) << mail.text;
  }
  EXPECT_TRUE(found);
}

// Three wrong codes make the code void: the right one typed then confirms nothing, the
// address stays unconfirmed, forwarding cannot be switched on and nothing is forwarded.
TEST_F(CallerInternetMail, WrongCodesConfirmNothingAndNothingIsForwarded) {
  start();
  TelnetClient bob(board.port());
  bob.log_in("Bob", "bobs-pw");
  answer(bob, "I");
  answer(bob, "A", "(Enter or X goes back): ");
  const std::string asked = answer(bob, "bob@example.org", "(Enter or X goes back): ");
  ASSERT_TRUE(contains(asked, "A code is on its way")) << asked;
  ASSERT_TRUE(wait_for([&] { return sink->messages().size() == 1; }));
  const std::string code = code_in(sink->messages().front());
  const std::string wrong = code == "00000000" ? "11111111" : "00000000";
  answer(bob, wrong, "(Enter or X goes back): ");
  answer(bob, wrong + " ", "(Enter or X goes back): ");   // trimmed: the same wrong code
  EXPECT_TRUE(contains(answer(bob, wrong), "No code is waiting for you"));
  answer(bob, "C", "(Enter or X goes back): ");
  const std::string late = answer(bob, code);
  EXPECT_TRUE(contains(late, "No code is waiting for you")) << late;
  EXPECT_TRUE(contains(late, "Your address: none confirmed")) << late;
  EXPECT_TRUE(contains(answer(bob, "F"), "Forwarding needs a confirmed address"));
  answer(bob, "X");

  eve_writes_to_bob("Lunch", {"Shall we meet at noon?"});
  // A second code queued after Eve's message: once it has arrived, a copy of her message
  // would have gone before it.
  answer(bob, "I");
  answer(bob, "A", "(Enter or X goes back): ");
  answer(bob, "bob@example.net", "(Enter or X goes back): ");
  ASSERT_TRUE(wait_for([&] { return sink->messages().size() >= 2; }));
  for (const std::string& raw : sink->messages()) EXPECT_EQ(code_in(raw).size(), 8u) << raw;
  EXPECT_EQ(sink->messages().size(), 2u);
  EXPECT_EQ(audit_count("internet address confirmed"), 0);
}

TEST_F(CallerInternetMail, EveryRefusalIsToldInPlainWordsAndChangesNothing) {
  start(0, {"--mail-out-per-user", "1"});
  TelnetClient bob(board.port());
  bob.log_in("Bob", "bobs-pw");
  answer(bob, "internet");   // the menu's word for I
  for (const char* bad : {"Q", "AB", "FF"}) EXPECT_TRUE(contains(answer(bob, bad), "There is no such choice")) << bad;
  answer(bob, "C", "(Enter or X goes back): ");
  EXPECT_TRUE(contains(answer(bob, "12345678"), "No code is waiting for you"));
  answer(bob, "A", "(Enter or X goes back): ");
  answer(bob, "bob@example.org", "(Enter or X goes back): ");
  EXPECT_TRUE(contains(answer(bob, ""), "Waiting for its code: bob@example.org (not confirmed)"));
  answer(bob, "A", "(Enter or X goes back): ");
  const std::string limited = answer(bob, "bob@example.net");
  EXPECT_TRUE(contains(limited, "hourly limit of internet mail is reached")) << limited;
  EXPECT_TRUE(contains(limited, "Your address: none confirmed")) << limited;
  EXPECT_TRUE(contains(answer(bob, ""), "Top menu"));   // Enter alone leaves

  BoardProcess quiet;   // a board without a relay sends no internet mail
  quiet.start();
  quiet.add_user("Bob", "bobs-pw");
  TelnetClient other(quiet.port());
  other.log_in("Bob", "bobs-pw");
  answer(other, "I");
  answer(other, "A", "(Enter or X goes back): ");
  EXPECT_TRUE(contains(answer(other, "bob@example.org"), "This board sends no internet mail"));
}

// The sink takes nothing over 1500 bytes: the copy of a longer message is refused for
// good, given up, and its recipient is told once, at his next login.
TEST_F(CallerInternetMail, ACopyGivenUpIsToldToItsRecipientAtHisNextLogin) {
  start(1500);
  ASSERT_EQ(board.sysop({"user", "modify", "Bob", "--email", "bob@example.org", "--forward", "on"}).status, 0);
  eve_writes_to_bob("Long", std::vector<std::string>(30, std::string(70, 'x')));
  ASSERT_TRUE(wait_for([&] { return audit_count("internet mail given up") == 1; }));
  {
    TelnetClient bob(board.port());
    const std::string login = bob.log_in("Bob", "bobs-pw");
    EXPECT_TRUE(contains(login, "Internet mail:")) << login;
    EXPECT_TRUE(contains(login, "could not be forwarded to bob@example.org")) << login;
    EXPECT_LT(login.find("Internet mail:"), login.find("Top menu")) << login;
  }
  TelnetClient again(board.port());
  EXPECT_FALSE(contains(again.log_in("Bob", "bobs-pw"), "Internet mail:"));
  EXPECT_TRUE(sink->messages().empty());
}

}  // namespace
