// SSH end to end: a real torva-bbs with SSH on a free port, driven by OpenSSH's ssh on a
// pseudo-terminal with a home folder of its own; and the key handling the SSH login uses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "host/host_driver.h"
#include "host/ssh_keys.h"
#include "host/storage.h"
#include "server/ssh/ssh_host_key.h"
#include "tests/support/board_process.h"
#include "tests/support/lrzsz_bridge.h"
#include "tests/support/process_usage.h"
#include "tests/support/ssh_client.h"
#include "tests/support/welcome_upload_steps.h"

namespace {

using namespace std::chrono_literals;
using e2e::BoardProcess;
using e2e::SshClient;
using e2e::SshHome;
using e2e::SshOptions;
using Clock = std::chrono::steady_clock;

// Each session test starts a board of its own, logs in with as() and type_password(), and then
// takes turns with it: expect() waits for a prompt and line() answers. Results are checked from
// several sides: what the caller sees, the exit status of ssh, the audit lines, and what the sysop
// tool reports. Stalled handshakes are made with bare sockets, since ssh would complete them. The
// SshKeys tests call the key functions directly and start no board.
constexpr const char* kMenuPrompt = "Your choice: ";

using e2e::contains;

// Counts lines, not occurrences: a line that holds the part twice still adds one.
int count_of(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const auto& l : lines) n += contains(l, part) ? 1 : 0;
  return n;
}

SshOptions as(const std::string& user) {
  SshOptions o;
  o.user = user;
  return o;
}

void type_password(SshClient& c, const std::string& password) {
  // Without its first letter the prompt matches whether it is written with a capital or, as
  // OpenSSH does, as "user@host's password: ".
  c.expect("assword: ");
  c.line(password);
}

// Ann, with the key of home as her SSH key: the options that log her in with it, as login.
SshOptions ann_by_key(BoardProcess& board, SshHome& home, const std::string& login = "Ann") {
  board.add_user("Ann", "anns-pw1");
  const auto added = board.sysop({"ssh-key", "add", "Ann", home.key() + ".pub"});
  EXPECT_EQ(added.status, 0) << added.output;
  SshOptions key = as(login);
  key.use_key = true;
  return key;
}

// ---- Sessions

TEST(Ssh, AWholeSessionLogsInSendsAFormAndReadsTheMail) {
  BoardProcess board;
  board.start();
  ASSERT_GT(board.ssh_port(), 0);
  board.add_user("Bob", "bobs-pw1", {"--keys", "FORMSEND"});
  SshHome home;
  {
    SshClient bob(home, board.ssh_port(), as("bob"));
    type_password(bob, "bobs-pw1");
    bob.expect(kMenuPrompt);
    bob.line("/F WELCOME SYSOP");
    const std::string sent = bob.expect(kMenuPrompt);
    EXPECT_TRUE(contains(sent, "<47|SYSOP>")) << sent;
    bob.line("G");
    bob.expect("Goodbye, Bob.");
    EXPECT_EQ(bob.wait_exit(), 0);
  }
  SshOptions sysop = as("SYSOP");
  sysop.strict_host_key = true;   // the key accepted above
  SshClient c(home, board.ssh_port(), sysop);
  type_password(c, e2e::kSysopPassword);
  c.expect("Read your mail (1 message, 1 new)");
  c.expect(kMenuPrompt);
  c.line("M");
  const std::string list = c.expect("X back: ");
  EXPECT_TRUE(contains(list, "Bob")) << list;
  const auto mail = board.sysop({"mail", "list", "SYSOP"});
  const int number = std::atoi(mail.output.c_str());
  c.line("R " + std::to_string(number));
  const std::string read = c.expect("X back: ");
  EXPECT_TRUE(contains(read, "Bob")) << read;
  c.line("X");
  c.expect(kMenuPrompt);
  c.line("G");
  EXPECT_EQ(c.wait_exit(), 0);
  const auto audit = board.audit_lines();
  EXPECT_EQ(count_of(audit, "login: Bob"), 1);
  EXPECT_EQ(count_of(audit, "logoff: Bob on channel "), 1);
}

TEST(Ssh, NewInAnyCaseRegistersAndAWindowChangeGivesTheStoredWidth) {
  BoardProcess board;
  board.start();
  SshHome home;
  SshOptions o = as("NeW");
  o.width = 100;
  SshClient c(home, board.ssh_port(), o);
  c.expect("Choose a user-ID");
  c.line("Nina New");
  c.expect("at least 6");
  c.line("ninas-pw1");
  c.expect("again: ");
  c.line("ninas-pw1");
  c.expect("real name: ");
  c.line("Nina N.");
  for (const char* prompt : {"line 1: ", "line 2: ", "line 3: ", "line 4: ", "Phone number: ", "Birthday: "}) {
    c.expect(prompt);
    c.line("");
  }
  c.expect("Screen width");
  c.window_size(50, 0);   // the caller's terminal shrinks before the width is asked for
  std::this_thread::sleep_for(300ms);
  c.line("");   // Enter: the terminal's width
  const std::string menu = c.expect(kMenuPrompt);
  EXPECT_TRUE(contains(menu, "Welcome aboard, Nina New!")) << menu;
  EXPECT_TRUE(contains(menu, "Screen width (now 50, by your terminal)")) << menu;
  c.line("G");
  EXPECT_EQ(c.wait_exit(), 0);
  // The new account logs in with its password, over SSH, at once.
  SshClient again(home, board.ssh_port(), as("nina new"));
  type_password(again, "ninas-pw1");
  again.expect(kMenuPrompt);
}

TEST(Ssh, APublicKeyLogsInWithoutAPasswordUntilItIsRemoved) {
  BoardProcess board;
  board.start();
  SshHome home;
  const SshOptions key = ann_by_key(board, home, "ann");   // the user-ID in any case
  ASSERT_FALSE(::testing::Test::HasFailure());
  {
    SshClient c(home, board.ssh_port(), key);
    const std::string got = c.expect(kMenuPrompt);
    EXPECT_FALSE(contains(got, "assword")) << got;
    // A second key, added by the caller from the top menu.
    SshHome laptop;
    c.line("K");
    c.expect("Public key (Enter or X goes back): ");
    c.line("ssh-ed25519 not-base64");
    c.expect("That is not a public key");
    c.line(laptop.public_key_line());
    const std::string taken = c.expect(kMenuPrompt);
    EXPECT_TRUE(contains(taken, "added")) << taken;
    c.line("G");
    EXPECT_EQ(c.wait_exit(), 0);
    SshClient other(laptop, board.ssh_port(), key);
    other.expect(kMenuPrompt);
  }
  const auto list = board.sysop({"ssh-key", "list", "Ann"});
  ASSERT_EQ(list.status, 0) << list.output;
  const std::string fingerprint = list.output.substr(0, list.output.find('\t'));
  const auto removed = board.sysop({"ssh-key", "remove", "Ann", fingerprint});
  ASSERT_EQ(removed.status, 0) << removed.output;
  SshClient refused(home, board.ssh_port(), key);
  EXPECT_EQ(refused.wait_exit(), 255);   // Permission denied (publickey)
  EXPECT_EQ(count_of(board.audit_lines(), "ssh key login: Ann"), 2);
}

TEST(Ssh, WrongPasswordsAreSlowedAuditedAndEndTheConnection) {
  BoardProcess board;
  board.start();
  board.add_user("Bob", "bobs-pw1");
  SshHome home;
  SshOptions o = as("Bob");
  // By default ssh stops after three prompts of its own accord. With five allowed, it must be the
  // board that ends the connection after the third.
  o.extra = {"-o", "NumberOfPasswordPrompts=5"};
  SshClient c(home, board.ssh_port(), o);
  std::vector<Clock::time_point> answered;
  for (int i = 0; i < 3; ++i) {
    type_password(c, "wrong-pw");
    // type_password first waits for the prompt, and the next prompt comes only after the refusal.
    // The gap between two of these times therefore contains the board's delay.
    answered.push_back(Clock::now());
  }
  // The third wrong password is the last: no fourth prompt, the connection ends.
  EXPECT_NE(c.wait_exit(), 0);
  // expect() has used up the prompts that were answered, so one still in the buffer would be a
  // fourth.
  EXPECT_FALSE(contains(c.buffer(), "assword: ")) << c.buffer();
  const auto audit = board.audit_lines();
  EXPECT_EQ(count_of(audit, "failed login: user-ID \"Bob\" over SSH"), 3);
  EXPECT_EQ(count_of(audit, "too many failed logins"), 1);
  // Each refusal came after the back-off.
  EXPECT_GE(answered[1] - answered[0], 900ms);
  EXPECT_GE(answered[2] - answered[1], 900ms);
  // The right password still works on a new connection.
  SshClient next(home, board.ssh_port(), o);
  type_password(next, "bobs-pw1");
  next.expect(kMenuPrompt);
}

TEST(Ssh, TheHostKeyIsMadeOnceKeptAcrossRestartsAndOnlyTheBoardCanReadIt) {
  BoardProcess board;
  board.start();
  struct stat st {};
  ASSERT_EQ(stat(board.path(server::kHostKeyFile).c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto tool = board.sysop({"host-key"});
  ASSERT_EQ(tool.status, 0) << tool.output;
  SshHome home;
  {
    SshClient c(home, board.ssh_port(), as("SYSOP"));
    type_password(c, e2e::kSysopPassword);
    c.expect(kMenuPrompt);
  }
  // known_hosts names the port; the board comes back on another one, so the entry is
  // widened to any port of the address before the strict check.
  board.stop();
  board.start();
  std::ifstream in(home.known_hosts());
  std::string entry;
  std::getline(in, entry);
  // Keeps the text from the first blank on, which is the key type and the key, and drops the old
  // address and port.
  const std::string key_part = entry.substr(entry.find(' '));
  // The entry is written for the new port with the old key, so the strict login below passes only
  // if the board still has the same key after its restart.
  std::ofstream(home.known_hosts()) << "[127.0.0.1]:" << board.ssh_port() << key_part << "\n";
  SshOptions strict = as("SYSOP");
  strict.strict_host_key = true;
  SshClient c(home, board.ssh_port(), strict);
  type_password(c, e2e::kSysopPassword);
  c.expect(kMenuPrompt);
  EXPECT_EQ(board.sysop({"host-key"}).output, tool.output);
  std::string error;
  // The tool's output and the fingerprint computed here from the data directory must agree.
  EXPECT_TRUE(contains(tool.output, server::host_key_fingerprint(board.dir(), &error))) << tool.output;
}

// ---- ZMODEM over SSH

// From the top menu: the form WELCOME to the sysop, with a file that comes by ZMODEM.
void start_upload_to_sysop(SshClient& c) {
  e2e::send_welcome_with_upload(c);
  c.line("Z");
  c.expect("Start your ZMODEM upload now");
}

std::string every_byte_value() {
  std::string bytes;
  for (int round = 0; round < 64; ++round) {
    // As 7 is odd, b * 7 meets each of the 256 values once per round, and round shifts the start:
    // 0, 7, 14 in round 0, then 1, 8, 15 in round 1. The 64 rounds make 16384 bytes.
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>((b * 7 + round) & 255));
  }
  // The tail holds bytes that a link may treat as its own: a run of 0xff, which telnet has to
  // double, line ends, NUL, flow control, and the "~." with which ssh can be told to disconnect.
  // The length 9 is needed because the NUL would otherwise end the literal.
  return bytes + std::string(300, '\xff') + std::string("\r\n\r\0\x18\x11\x13~.", 9);
}

TEST(Ssh, ZmodemCarriesEveryByteValueUpAndDown) {
  TORVA_NEEDS_LRZSZ();
  BoardProcess board;
  board.start();
  board.add_user("Bob", "bobs-pw1");
  const std::string bytes = every_byte_value();
  board.write_file("upload/BINARY.BIN", bytes);
  SshHome home;
  SshClient c(home, board.ssh_port(), as("Bob"));
  type_password(c, "bobs-pw1");
  c.expect(kMenuPrompt);
  // Up: the file goes with a form to the sysop.
  start_upload_to_sysop(c);
  // sz runs inside the upload folder, so it announces the bare file name.
  ASSERT_TRUE(e2e::run_lrzsz(c, {"sz", "-b", "-q", "BINARY.BIN"}, board.path("upload")));
  c.expect("File received.");
  e2e::finish_welcome(c);
  const auto mail = board.sysop({"mail", "list", "SYSOP"});
  const int number = std::atoi(mail.output.c_str());
  // The attachment is stored under the message number. Comparing with == inside EXPECT_TRUE keeps
  // a failure from printing thousands of binary bytes.
  EXPECT_TRUE(board.read_file("EMAIL/" + std::to_string(number) + ".ATT") == bytes);
  c.line("X");
  c.drain(300ms);
  // Down: the sysop takes the attachment from the mail reader.
  SshClient s(home, board.ssh_port(), as("SYSOP"));
  type_password(s, e2e::kSysopPassword);
  s.expect(kMenuPrompt);
  s.line("M");
  s.expect("X back: ");
  s.line("F " + std::to_string(number));
  s.expect("Start your ZMODEM download now.");
  ASSERT_TRUE(e2e::receive_by_rz(s, board.path("received")));
  EXPECT_TRUE(board.read_file("received/BINARY.BIN") == bytes);   // under the upload's own name
}

TEST(Ssh, ACallerWhoLeavesMidTransferLeavesNoChildAndTheBoardGoesOn) {
  BoardProcess board;
  board.start();
  board.add_user("Bob", "bobs-pw1");
  SshHome home;
  {
    SshClient c(home, board.ssh_port(), as("Bob"));
    type_password(c, "bobs-pw1");
    c.expect(kMenuPrompt);
    start_upload_to_sysop(c);
    // The pause gives the board time to start the receiving program before its children are
    // counted.
    c.drain(300ms);
    EXPECT_EQ(board.child_processes().size(), 1u);   // rz
  }   // ssh is killed in the middle
  // The board notices the hang-up and ends the child some time after ssh is gone, so the check
  // repeats for up to 5 seconds.
  const auto until = Clock::now() + 5s;
  while (!board.child_processes().empty() && Clock::now() < until) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(board.child_processes().empty());
  SshClient next(home, board.ssh_port(), as("Bob"));
  type_password(next, "bobs-pw1");
  next.expect(kMenuPrompt);
}

// libssh's client keeps Nagle's algorithm on and sends its KEXINIT and its key share back to
// back, so the second waits until the board acknowledges the first: the board acknowledges
// at once, and the key exchange takes a few ms, not a delayed acknowledgement's 40.
TEST(Ssh, AKeyExchangeNeverWaitsForADelayedAcknowledgement) {
  BoardProcess board;
  board.start();
  auto fastest = Clock::duration::max();
  for (int i = 0; i < 5; ++i) {
    ssh_session s = ssh_new();
    ASSERT_NE(s, nullptr);
    const int port = board.ssh_port();
    const long timeout = 10;
    const int no = 0;
    ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s, SSH_OPTIONS_USER, "SYSOP");
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    const auto start = Clock::now();
    const int rc = ssh_connect(s);
    const auto took = Clock::now() - start;
    EXPECT_EQ(rc, SSH_OK) << ssh_get_error(s);
    fastest = std::min(fastest, took);
    ssh_disconnect(s);
    ssh_free(s);
  }
  // The fastest of five: a loaded machine slows some, the stall slowed every one.
  EXPECT_LT(fastest, 30ms) << std::chrono::duration<double, std::milli>(fastest).count() << " ms";
}

// ---- Hostile clients

// Reads until the peer closes; false on the deadline.
bool closed_within(int fd, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  char buffer[4096];
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // Fifty silent milliseconds, or a failed poll, lead back to the loop condition, so a quiet
    // peer cannot hold the test past the deadline.
    if (poll(&p, 1, 50) <= 0) continue;
    // Zero is an orderly close, and an error such as a reset counts as closed too. Bytes that do
    // arrive, such as the SSH greeting, are thrown away.
    if (read(fd, buffer, sizeof buffer) <= 0) return true;
  }
  return false;
}

TEST(Ssh, UnfinishedKeyExchangesAreHungUpWhileOtherCallersAreServed) {
  BoardProcess board;
  board.start({"--ssh-handshake-timeout", "5", "--ssh-handshakes", "4"});
  std::vector<int> stalled;
  // These sockets connect and send nothing, so they take up all four handshake places until the 5
  // second time-out.
  for (int i = 0; i < 4; ++i) stalled.push_back(e2e::connect_loopback(board.ssh_port()));
  // One more than ssh_handshakes: turned away at once.
  const int extra = e2e::connect_loopback(board.ssh_port());
  std::this_thread::sleep_for(200ms);
  // Two seconds is well below the handshake time-out, so a close this early means the connection
  // was turned away for lack of a place.
  EXPECT_TRUE(closed_within(extra, 2s));
  close(extra);
  // Meanwhile a telnet caller logs in and is answered, long before the stalled handshakes
  // time out (the bound leaves room for a loaded machine's password check).
  const auto start = Clock::now();
  e2e::TelnetClient t(board.port());
  t.expect("register): ");
  t.line("SYSOP");
  t.expect("Password: ");
  t.line(e2e::kSysopPassword);
  t.expect(kMenuPrompt);
  EXPECT_LT(Clock::now() - start, 4000ms);
  for (int fd : stalled) {
    EXPECT_TRUE(closed_within(fd, 7s));
    close(fd);
  }
  // The connection's thread closes first and reports after: the lines come a moment later.
  auto audit = board.audit_lines();
  // Tries again up to 50 times, 100 ms apart, and stops as soon as all four lines are there.
  for (int i = 0; i < 50 && count_of(audit, "ssh handshake time-out") < 4; ++i) {
    std::this_thread::sleep_for(100ms);
    audit = board.audit_lines();
  }
  std::string log;
  for (const auto& l : audit) log += l + "\n";
  EXPECT_EQ(count_of(audit, "ssh handshake time-out"), 4) << log;
  // Only the extra connection ran into the limit, so the setting is named once.
  EXPECT_EQ(count_of(audit, "(ssh_handshakes)"), 1) << log;
  // Room again for a real caller.
  SshHome home;
  SshClient c(home, board.ssh_port(), as("SYSOP"));
  type_password(c, e2e::kSysopPassword);
  c.expect(kMenuPrompt);
}

TEST(Ssh, OneAddressHoldsOnlyItsShareOfTheHandshakesAndOthersStillGetIn) {
  BoardProcess board;
  board.start();   // 64 handshakes at once, 16 connections from one address
  std::vector<int> silent;
  for (int i = 0; i < 64; ++i) silent.push_back(e2e::connect_loopback(board.ssh_port()));
  // Those beyond the address's share are closed at once, before any key exchange.
  int closed = 0;
  for (int fd : silent) closed += closed_within(fd, 20ms) ? 1 : 0;
  EXPECT_EQ(closed, 64 - 16);
  // Callers from elsewhere get in while the address holds what it may.
  for (const char* from : {"127.0.0.2", "127.0.0.3"}) {
    SshHome home;
    SshOptions o = as("SYSOP");
    o.extra = {"-b", from};
    SshClient c(home, board.ssh_port(), o);
    type_password(c, e2e::kSysopPassword);
    c.expect(kMenuPrompt);
  }
  for (int fd : silent) close(fd);
  EXPECT_GT(count_of(board.audit_lines(), "too many connections from 127.0.0.1"), 0);
}

TEST(Ssh, ALoginWhoseCheckWaitsItsTurnIsNotCutByTheHandshakeDeadline) {
  BoardProcess board;
  board.add_user("Bob", "bobs-pw1");
  board.start({"--ssh-handshake-timeout", "2", "--login-backoff-max", "4"});
  // Three guesses at once from three addresses: Bob's next check waits 4 s.
  std::vector<std::thread> guessers;
  for (int g = 0; g < 3; ++g) {
    guessers.emplace_back([&board, g] {
      e2e::TelnetClient t(board.port(), "127.0.0." + std::to_string(g + 2));
      t.expect("register): ");
      t.line("Bob");
      t.expect("Password: ");
      t.line("guess");
      t.expect("Login incorrect.");
    });
  }
  for (auto& t : guessers) t.join();
  const auto start = Clock::now();
  SshHome home;
  SshClient c(home, board.ssh_port(), as("Bob"));
  type_password(c, "bobs-pw1");
  c.expect(kMenuPrompt);
  EXPECT_GE(Clock::now() - start, 2s);   // past the handshake deadline
  EXPECT_EQ(count_of(board.audit_lines(), "ssh handshake time-out"), 0);
}

TEST(Ssh, ForwardingCommandsAndFloodsAreRefusedAndTheBoardGoesOn) {
  BoardProcess board;
  board.start();
  board.add_user("Bob", "bobs-pw1");
  SshHome home;
  {
    SshOptions o = as("Bob");
    o.extra = {"-o", "ExitOnForwardFailure=yes", "-R", "0:127.0.0.1:9", "-A"};
    SshClient c(home, board.ssh_port(), o);
    type_password(c, "bobs-pw1");
    EXPECT_NE(c.wait_exit(), 0);   // the remote forwarding failed, and ssh gives up
  }
  {
    SshOptions o = as("Bob");
    o.command = "cat /etc/passwd";
    SshClient c(home, board.ssh_port(), o);
    type_password(c, "bobs-pw1");
    EXPECT_NE(c.wait_exit(), 0);
    EXPECT_FALSE(contains(c.buffer(), "root:")) << c.buffer();
  }
  SshOptions agent = as("Bob");
  agent.agent = home.agent();
  SshClient c(home, board.ssh_port(), agent);
  type_password(c, "bobs-pw1");
  c.expect(kMenuPrompt);
  c.send(std::string(200000, 'z'));   // no line end, far over the longest line
  c.line("");
  c.line("W");
  c.expect("Screen width, 20 to 255");
  // The refusals are logged as the board takes each connection's requests, which on a
  // loaded machine may come after the prompt the client saw.
  auto audit = board.audit_lines();
  for (int i = 0; i < 50 && (count_of(audit, "ssh request refused: port forwarding") == 0 ||
                             count_of(audit, "ssh request refused: a command (exec)") == 0 ||
                             count_of(audit, "ssh request refused: agent forwarding") == 0); ++i) {
    std::this_thread::sleep_for(100ms);
    audit = board.audit_lines();
  }
  EXPECT_GE(count_of(audit, "ssh request refused: port forwarding"), 1);
  EXPECT_GE(count_of(audit, "ssh request refused: a command (exec)"), 1);
  EXPECT_EQ(count_of(audit, "ssh request refused: agent forwarding"), 1);
}

// A caller who types "?" lines (each prints the top menu's help) and never reads: ssh
// stops taking what the board sends, the board hangs up for output not taken, and then
// the connection ends while the caller goes on typing; what waited stays near the output
// limit and the board spends no CPU on the gone caller's bytes. A shell holds no thread of
// its own: with the caller at the menu the board has the threads it had with a telnet
// caller there.
TEST(Ssh, ACallerWhoStopsReadingIsHungUpAndItsConnectionEnds) {
  constexpr long kLimit = 65536;
  BoardProcess board;
  board.start({"--output-stall-timeout", "2", "--output-limit", std::to_string(kLimit)});
  e2e::TelnetClient first(board.port());   // starts what every login uses (password workers)
  first.expect("register): ");
  first.line("SYSOP");
  first.expect("Password: ");
  first.line(e2e::kSysopPassword);
  first.expect(kMenuPrompt);
  const int threads = e2e::thread_count(board.pid());
  SshHome home;
  SshClient c(home, board.ssh_port(), as("SYSOP"));
  type_password(c, e2e::kSysopPassword);
  c.expect(kMenuPrompt);
  const auto until = Clock::now() + 5s;   // the handshake's thread ends after the hand-over
  while (e2e::thread_count(board.pid()) > threads && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(e2e::thread_count(board.pid()), threads);
  const int descriptors = e2e::descriptor_count(board.pid()) - 1;   // without the caller's socket
  [[maybe_unused]] const long memory = e2e::resident_kib(board.pid());
  std::string lines;
  for (int i = 0; i < 1024; ++i) lines += "?\r";
  const auto typing = [&](std::chrono::milliseconds how_long, const std::function<bool()>& until) {
    const auto end = Clock::now() + how_long;
    while (Clock::now() < end && !until()) {
      if (c.send_unread(lines) == 0) std::this_thread::sleep_for(5ms);
    }
    return until();
  };
  ASSERT_TRUE(typing(20s, [&] { return count_of(board.audit_lines(), "output stalled") > 0; }));
  EXPECT_TRUE(typing(5s, [&] { return e2e::descriptor_count(board.pid()) <= descriptors; }))
      << e2e::descriptor_count(board.pid()) << " descriptors, " << descriptors << " without the caller's";
  const double cpu = e2e::cpu_seconds(board.pid());
  typing(3s, [] { return false; });
  EXPECT_LT(e2e::cpu_seconds(board.pid()) - cpu, 0.3) << "CPU seconds while the gone caller typed for 3 s";
#if !defined(__SANITIZE_ADDRESS__)   // the sanitizer's quarantine keeps what libssh freed
  EXPECT_LT(e2e::resident_kib(board.pid()) - memory, 16 * 1024) << "KiB grown";
#endif
  const auto audit = board.audit_lines();
  for (const auto& line : audit) {
    if (!contains(line, "output stalled")) continue;
    const auto end = line.find(" bytes not taken");
    const long waiting = std::atol(line.c_str() + line.rfind(' ', end - 1) + 1);
    EXPECT_LT(waiting, 2 * kLimit) << line;
  }
  SshClient next(home, board.ssh_port(), as("SYSOP"));
  type_password(next, e2e::kSysopPassword);
  next.expect(kMenuPrompt);
}

// Shells whose sockets are ready in the same round of the board's loop are pumped together
// with one poll: callers who all type at once are each answered, line after line, and one who
// drops at the moment the others type leaves them served and the board taking new callers.
TEST(Ssh, CallersTypingAtOnceAreEachAnsweredAndOneWhoDropsAmongThemLeavesTheRestServed) {
  BoardProcess board;
  board.start();
  SshHome home;
  const SshOptions key = ann_by_key(board, home);
  ASSERT_FALSE(::testing::Test::HasFailure());
  constexpr int kCallers = 6;
  std::vector<std::unique_ptr<SshClient>> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.push_back(std::make_unique<SshClient>(home, board.ssh_port(), key));
    callers.back()->expect(kMenuPrompt);
  }
  for (int round = 0; round < 20; ++round) {
    for (auto& c : callers) c->line("W");
    for (auto& c : callers) c->expect("Screen width, 20 to 255");
    for (auto& c : callers) c->line("");
    for (auto& c : callers) c->expect(kMenuPrompt);
  }
  // The last one's line and its end come with the others' lines.
  for (auto& c : callers) c->line("W");
  callers.pop_back();
  for (auto& c : callers) c->expect("Screen width, 20 to 255");
  for (auto& c : callers) c->line("");
  for (auto& c : callers) c->expect(kMenuPrompt);
  SshClient next(home, board.ssh_port(), key);
  next.expect(kMenuPrompt);
  next.line("G");
  EXPECT_EQ(next.wait_exit(), 0);
}

TEST(Ssh, ACallerWhoFindsEveryChannelBusyIsToldSoOverTheEncryptedChannel) {
  BoardProcess board;
  board.start({"--channels", "1"});
  e2e::TelnetClient holder(board.port());
  // Seeing this prompt means the telnet caller already holds the only channel, before any login.
  holder.expect("register): ");
  SshHome home;
  SshClient c(home, board.ssh_port(), as("SYSOP"));
  // The password is asked for first; the busy message comes once the login is through.
  type_password(c, e2e::kSysopPassword);
  c.expect("All lines are busy.");
  EXPECT_NE(c.wait_exit(), -1);
  holder.line("SYSOP");   // the telnet caller never noticed
  holder.expect("Password: ");
}

// ---- Key handling

TEST(SshKeys, PublicKeyLinesAreParsedOrRefusedWithAReason) {
  SshHome home;
  host::SshPublicKey key;
  std::string why;
  ASSERT_TRUE(server::parse_public_key_line("  " + home.public_key_line() + "  ", &key, &why)) << why;
  EXPECT_EQ(key.type, "ssh-ed25519");
  EXPECT_EQ(key.comment, "tester");
  EXPECT_EQ(server::stored_key_fingerprint(key).rfind("SHA256:", 0), 0u);
  struct Case {
    const char* line;
    const char* reason;
  };
  for (const Case& c : {Case{"", "its type, the key and a comment"}, Case{"ssh-ed25519", "such as: ssh-ed25519 AAAA..."},
                        Case{"ssh-foo AAAAC3NzaC1lZDI1NTE5", "unknown key type"},
                        Case{"ssh-ed25519 AAAA!!!!", "does not parse"},
                        Case{"ssh-rsa AAAAC3NzaC1lZDI1NTE5AAAAIG0O0O0O0O0O0O0O0O0O0O0O0O0O0O0O0O0O0O0O0O0O",
                             "does not parse"}}) {
    host::SshPublicKey k;
    std::string reason;
    EXPECT_FALSE(server::parse_public_key_line(c.line, &k, &reason)) << c.line;
    EXPECT_TRUE(contains(reason, c.reason)) << c.line << ": " << reason;
  }
}

TEST(SshKeys, TheStoreKeepsEachKeyOnceUpToTheLimitAndDropsThemWithTheAccount) {
  BoardProcess board;   // only its data directory
  board.add_user("Ann", "anns-pw1");
  std::string error;
  ASSERT_TRUE(board.start_host_here(&error)) << error;
  SshHome a, b, c;
  host::SshPublicKey ka, kb, kc;
  ASSERT_TRUE(server::parse_public_key_line(a.public_key_line(), &ka, &error));
  ASSERT_TRUE(server::parse_public_key_line(b.public_key_line(), &kb, &error));
  ASSERT_TRUE(server::parse_public_key_line(c.public_key_line(), &kc, &error));
  EXPECT_EQ(host::add_ssh_key("ann", ka, 2), host::SshKeyAdded::kAdded);
  EXPECT_EQ(host::add_ssh_key("ANN", ka, 2), host::SshKeyAdded::kAlreadyThere);
  EXPECT_EQ(host::add_ssh_key("Ann", kb, 2), host::SshKeyAdded::kAdded);
  EXPECT_EQ(host::add_ssh_key("Ann", kc, 2), host::SshKeyAdded::kTooMany);
  EXPECT_EQ(host::add_ssh_key("Nobody", kc, 2), host::SshKeyAdded::kNoAccount);
  EXPECT_TRUE(host::ssh_key_held("ann", ka.type, ka.data));
  EXPECT_FALSE(host::ssh_key_held("ann", "ssh-rsa", ka.data));
  EXPECT_FALSE(host::ssh_key_held("SYSOP", ka.type, ka.data));
  ASSERT_EQ(host::ssh_keys_of("Ann").size(), 2u);
  EXPECT_EQ(host::ssh_keys_of("Ann")[0].data, ka.data);
  EXPECT_TRUE(host::remove_ssh_key("Ann", ka.data));
  EXPECT_FALSE(host::remove_ssh_key("Ann", ka.data));
  EXPECT_TRUE(host::delete_account("Ann"));
  AccountRecord again{};
  std::strncpy(again.user_id, "Ann", sizeof again.user_id - 1);
  ASSERT_TRUE(host::write_account(again));
  EXPECT_TRUE(host::ssh_keys_of("Ann").empty());   // the old account's keys went with it
  host::stop_host();
}

}  // namespace
