// The board's limits on connections, against a real board over TCP: output a caller does
// not read, the time to log in, connections per address, password guesses across
// connections, running out of descriptors, and what the audit log may hold.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/crash/crash_board.h"
#include "tests/support/board_process.h"
#include "tests/support/process_usage.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using e2e::BoardProcess;
using e2e::TelnetClient;

// Waiting for this text shows that the board has given the caller a line and is ready for a
// user-ID.
constexpr const char* kGreeting = "User-ID (or NEW to register): ";

// The board under test is built like this test: with the sanitizers, its memory is larger
// (shadow, quarantine), and their runtime needs descriptors of its own to check memory.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
// The flag raises the memory bound of the first output test from 16 to 64 MiB and skips the test
// that uses up the descriptors.
constexpr bool kSanitized = false;
#endif

using e2e::contains;
using e2e::cpu_seconds;
using e2e::resident_kib;

// Each match adds a bool, so a line counts once however often it holds the text.
int count_lines(const BoardProcess& board, const std::string& part) {
  int n = 0;
  for (const auto& line : board.audit_lines()) n += contains(line, part);
  return n;
}

// One refused log-in from the greeting: the user-ID, a wrong password, "Login incorrect.".
void fail_log_in(TelnetClient& c, const std::string& id, const std::string& password,
                 std::chrono::milliseconds deadline = 5s) {
  // Starting at the greeting lets calls follow one another on one connection, since a refused
  // log-in leads back to it. The deadline applies to each of the three waits, not to their sum.
  c.expect(kGreeting, deadline);
  c.line(id);
  c.expect("Password: ", deadline);
  c.line(password);
  c.expect("Login incorrect.", deadline);
}

TEST(OutputBound, ACallerWhoSendsEmptyLinesAndNeverReadsNeitherGrowsTheBoardNorKeepsTheLine) {
  BoardProcess board;
  board.start({"--output-stall-timeout", "2"});
  // Taken after the start, so that only growth caused by the flood is measured.
  const long before = resident_kib(board.pid());
  e2e::UnreadingCaller flood(board.port());
  std::string lines;
  // 4096 empty lines of two bytes make blocks of 8 KiB.
  for (int i = 0; i < 4096; ++i) lines += "\r\n";
  EXPECT_TRUE(flood.send_until_hung_up(lines, 20s)) << "still connected after sending " << flood.sent();
  const long grown = resident_kib(board.pid()) - before;
  EXPECT_LT(grown, (kSanitized ? 64 : 16) * 1024) << "KiB after " << flood.sent() << " bytes sent";
  EXPECT_EQ(count_lines(board, "output stalled"), 1);
  // A greeting for a new caller shows that the board outlived the flood.
  TelnetClient next(board.port());
  next.expect(kGreeting);
}

// What the audit line of an output hang-up says was waiting: "B bytes not taken".
long stalled_bytes(const BoardProcess& board) {
  for (const auto& line : board.audit_lines()) {
    const auto at = line.find("output stalled");
    if (at == std::string::npos) continue;
    const auto end = line.find(" bytes not taken", at);
    // Searching back from the last digit finds the space before the number. In "output stalled:
    // 70000 bytes not taken" the number then starts one past that space, and atol stops after
    // 70000. If the ending text is missing, the test below rejects the line and the loop goes on.
    const auto start = line.rfind(' ', end - 1);
    if (end != std::string::npos && start != std::string::npos) return std::atol(line.c_str() + start + 1);
  }
  // No such line gives -1, which fails the caller's check that more than the limit was waiting.
  return -1;
}

// Each "?" line prints the top menu's help: an 8 KiB read of them is megabytes of output.
TEST(OutputBound, OutputForACallerWhoTypesButNeverReadsStaysNearTheLimit) {
  constexpr long kLimit = 65536;
  BoardProcess board;
  board.start({"--output-stall-timeout", "2", "--output-limit", std::to_string(kLimit)});
  TelnetClient client(board.port());
  // The log-in comes first because the flood's "?" lines need the top menu to produce their help.
  crash::log_in(client, "SYSOP", e2e::kSysopPassword);
  e2e::UnreadingCaller flood(client);
  std::string lines;
  for (int i = 0; i < 2048; ++i) lines += "?\r\n";
  EXPECT_TRUE(flood.send_until_hung_up(lines, 20s)) << "still connected after sending " << flood.sent();
  const long waiting = stalled_bytes(board);
  // More than 65536 bytes shows that the limit was really reached; less than 131072 shows that the
  // overshoot stayed below one more limit.
  EXPECT_GT(waiting, kLimit);
  EXPECT_LT(waiting, 2 * kLimit) << "bytes waiting for the caller at the hang-up";
}

TEST(LoginDeadline, SilentAndSlowCallersAreHungUpAtTheDeadlineAndAUserWhoIsInIsNot) {
  BoardProcess board;
  crash::add_user(board, "Bob", "right-pw");
  board.start({"--login-timeout", "2"});
  TelnetClient in(board.port());
  // This caller connects first, so its two seconds are over too by the time the others are hung
  // up.
  crash::log_in(in, "Bob", "right-pw");
  TelnetClient silent(board.port());
  TelnetClient slow(board.port());
  TelnetClient registering(board.port());
  slow.expect(kGreeting);
  registering.expect(kGreeting);
  registering.line("NEW");
  const auto start = Clock::now();
  while (!slow.closed_by_peer(300ms) && Clock::now() - start < 8s) slow.send_raw("a");
  // The loop gives up after 8 s, so a caller whose single bytes kept renewing its time would fail
  // here.
  EXPECT_LT(Clock::now() - start, 6s);
  EXPECT_TRUE(silent.closed_by_peer(3s));
  EXPECT_TRUE(registering.closed_by_peer(3s));
  EXPECT_TRUE(contains(registering.buffer() + silent.buffer(), "The time to log in is up."));
  // The three are the silent, the slow and the registering caller; the user who logged in adds
  // none.
  EXPECT_EQ(count_lines(board, "login time-out"), 3);
  in.line("");
  in.expect("Your choice: ");
}

TEST(PerAddressCap, ConnectionsBeyondTheCapFromOneAddressAreToldWhyAndClosed) {
  BoardProcess board;
  board.start({"--connections-per-address", "3"});
  std::vector<std::unique_ptr<TelnetClient>> three;
  for (int i = 0; i < 3; ++i) {
    three.push_back(std::make_unique<TelnetClient>(board.port()));
    // Waiting for each greeting makes sure that all three are connected before the fourth calls.
    three.back()->expect(kGreeting);
  }
  TelnetClient fourth(board.port());
  fourth.expect("Too many connections from your address.");
  EXPECT_TRUE(fourth.closed_by_peer());
  EXPECT_EQ(count_lines(board, "too many connections from 127.0.0.1"), 1);
  three.front()->close();
  // The board needs a moment to notice the hang-up; until then the closed connection could still
  // count against the cap.
  std::this_thread::sleep_for(200ms);
  TelnetClient again(board.port());
  again.expect(kGreeting);
}

TEST(LoginBackoff, GuessesAcrossConnectionsAreSlowedPerAccountYetTheRealUserGetsIn) {
  BoardProcess board;
  crash::add_user(board, "Bob", "right-pw");
  board.start({"--login-backoff-max", "1", "--connections-per-address", "50"});
  constexpr int kGuessers = 3;
  std::vector<std::thread> guessers;
  const auto start = Clock::now();
  for (int g = 0; g < kGuessers; ++g) {
    // g is captured by value because the loop goes on changing it while the threads run.
    guessers.emplace_back([&board, g] {
      TelnetClient c(board.port());
      for (int attempt = 0; attempt < 3; ++attempt) {
        // The wait is long because a guess may have to queue behind the other guessers' turns.
        fail_log_in(c, "Bob", "guess-" + std::to_string(g) + "-" + std::to_string(attempt), 20s);
      }
      c.expect("Too many failed logins", 20s);
    });
  }
  for (auto& t : guessers) t.join();
  // Unslowed, the 9 guesses took three 1 s pauses and the checks: about 2.2 s; taking
  // turns, all but the first three wait a second each.
  EXPECT_GE(Clock::now() - start, 4500ms);
  EXPECT_GT(count_lines(board, "login delayed"), 0);
  const auto real = Clock::now();
  TelnetClient c(board.port());
  crash::log_in(c, "Bob", "right-pw");
  // Nine failures on the account must not shut its owner out: the delay is capped at 1 s, well
  // inside these 4 s.
  EXPECT_LT(Clock::now() - real, 4s);
}

TEST(Descriptors, WhenTheBoardHasNoDescriptorLeftANewCallerIsToldTheLinesAreBusyAndTheBoardDoesNotSpin) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime fails without descriptors of its own";
  BoardProcess board;
  // Both the channels and the connections per address are set to 200, above the 100 callers tried,
  // so the 64 descriptors run out first.
  board.set_limit(RLIMIT_NOFILE, 64);
  board.start({"--channels", "200", "--connections-per-address", "200"});
  std::vector<std::unique_ptr<TelnetClient>> callers;
  bool busy = false;
  for (int i = 0; i < 100 && !busy; ++i) {
    callers.push_back(std::make_unique<TelnetClient>(board.port()));
    TelnetClient& c = *callers.back();
    const auto until = Clock::now() + 3s;
    while (Clock::now() < until && !contains(c.buffer(), kGreeting) && !contains(c.buffer(), "All lines are busy")) {
      c.read_some(20ms);
    }
    ASSERT_TRUE(contains(c.buffer(), kGreeting) || contains(c.buffer(), "All lines are busy"))
        << "caller " << i << " got nothing: " << c.buffer();
    busy = contains(c.buffer(), "All lines are busy");
  }
  // Without a busy answer the descriptors were not used up, and the checks below would prove
  // nothing.
  ASSERT_TRUE(busy);
  // With every descriptor in use and callers still knocking, the board waits, not spins.
  std::vector<std::unique_ptr<TelnetClient>> knocking;
  for (int i = 0; i < 3; ++i) knocking.push_back(std::make_unique<TelnetClient>(board.port()));
  const double cpu = cpu_seconds(board.pid());
  std::this_thread::sleep_for(1500ms);
  // A spinning loop would use about 1.5 CPU seconds in this time.
  EXPECT_LT(cpu_seconds(board.pid()) - cpu, 0.5);
  for (auto& k : knocking) EXPECT_TRUE(contains(k->drain(500ms), "All lines are busy"));
  EXPECT_GT(count_lines(board, "descriptors exhausted"), 0);
  // Hanging up gives the descriptors back; after a pause for the board to notice, a new caller
  // must be greeted again.
  callers.clear();
  std::this_thread::sleep_for(300ms);
  TelnetClient after(board.port());
  after.expect(kGreeting);
}

TEST(AuditLog, APasswordTypedAtTheUserIdPromptIsNotLogged) {
  BoardProcess board;
  crash::add_user(board, "Bob", "right-pw");
  board.start();
  TelnetClient c(board.port());
  // The first name stands for a password typed at the wrong prompt. The log may say that an
  // unknown user-ID failed but not what was typed, while a known one like Bob is named.
  fail_log_in(c, "secret12", "anything");
  fail_log_in(c, "Bob", "wrong-pw");
  bool unknown = false;
  bool known = false;
  for (const auto& line : board.audit_lines()) {
    EXPECT_FALSE(contains(line, "secret12")) << line;
    unknown = unknown || contains(line, "failed login: unknown user-ID");
    known = known || contains(line, "failed login: user-ID \"Bob\"");
  }
  // Both kinds of line must be there, so an empty log cannot pass.
  EXPECT_TRUE(unknown);
  EXPECT_TRUE(known);
}

TEST(AuditLog, TypeAheadDuringTheFailedLoginPauseIsDiscardedNotEchoed) {
  BoardProcess board;
  crash::add_user(board, "Bob", "right-pw");
  board.start();
  TelnetClient c(board.port());
  c.expect(kGreeting);
  c.line("Bob");
  c.expect("Password: ");
  c.line("wrong-pw");
  // These lines go out without waiting for the refusal. Had they been kept, they would have
  // answered the next prompts and logged Bob in.
  c.line("Bob");        // typed ahead, during the check
  c.line("right-pw");
  const std::string shown = c.expect(kGreeting);
  EXPECT_FALSE(contains(shown, "right-pw")) << shown;
  // The log-in has to be typed afresh from the greeting.
  c.line("Bob");
  c.expect("Password: ");
  c.line("right-pw");
  c.expect("Your choice: ");
}

TEST(DataDirectoryLock, ASecondBoardOnTheSameDirectoryIsRefusedAndWritesNothingToTheLog) {
  BoardProcess board;
  board.start();
  const auto before = board.audit_lines();
  const e2e::CommandResult second = e2e::run_command(
      {TORVA_BBS_PROGRAM, "--data-dir", board.dir(), "--port", std::to_string(board.port())});
  EXPECT_EQ(second.status, 1);
  // The second board is given the same port as well, so the text is checked to show that the
  // directory was the cause.
  EXPECT_TRUE(contains(second.output, "is in use by another board")) << second.output;
  EXPECT_EQ(board.audit_lines(), before);
  TelnetClient c(board.port());
  c.expect(kGreeting);
}

TEST(MessageFile, ARefusedBinaryMessageSourceIsReportedWithoutControlBytes) {
  BoardProcess board;
  // The length is given because the text holds a NUL, which would otherwise end it after five
  // bytes.
  board.write_file("BINARY.MSG", std::string("\x1b[2J\x07\x00\x01garbage\x9b\r\n", 17));
  const e2e::CommandResult r = e2e::run_command(
      {TORVA_BBS_PROGRAM, "--data-dir", board.dir(), "--port", "0", "--ssh-port", "off", "--web-port", "off",
       "--message-source", "BINARY.MSG"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.output, "message file is refused")) << r.output;
  for (char ch : r.output) {
    // Where char is signed, a byte such as 0x9b would be negative; the conversion makes the range
    // check work on 0 to 255.
    const auto u = static_cast<unsigned char>(ch);
    EXPECT_TRUE(ch == '\n' || (u >= 0x20 && u < 0x7f)) << "byte " << int(u) << " in " << r.output;
  }
}

TEST(StartChecks, MoreChannelsThanTheDescriptorLimitServesAreNamedWithBothNumbers) {
  BoardProcess board;
  board.set_limit(RLIMIT_NOFILE, 256);
  board.start({"--channels", "200"});
  EXPECT_EQ(count_lines(board, "start warning: channels = 200 is more than the descriptor limit of 256 can serve"), 1);
  board.stop();
  board.start({"--channels", "40"});
  // The log carries on over both starts, so a count still at 1 means that the second start added
  // no warning.
  EXPECT_EQ(count_lines(board, "start warning"), 1) << "only the first start was warned";
}

// The stacks' mappings: the runtime's own line stays, the board's names the kernel's limit.
TEST(StartChecks, MoreChannelsThanTheMappingLimitAllowsNameTheCauseAndTheLargestCountThatFits) {
  std::ifstream in("/proc/sys/vm/max_map_count");
  long allowed = 0;
  in >> allowed;
  // The bound reckons two mappings for each of the 32767 channels, 65534 in all. With a limit of
  // 65530 the test runs.
  if (allowed <= 0 || allowed > 2 * 32767) GTEST_SKIP() << "vm.max_map_count " << allowed << " fits every channel count";
  BoardProcess board;
  const e2e::CommandResult r = e2e::run_command(
      {TORVA_BBS_PROGRAM, "--data-dir", board.dir(), "--port", "0", "--ssh-port", "off", "--web-port", "off",
       "--channels", "32767"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(contains(r.output, "DOSALLOCSEG ERROR 12!")) << r.output;
  const auto at = r.output.find("vm.max_map_count of " + std::to_string(allowed) + " leaves: at most ");
  ASSERT_NE(at, std::string::npos) << r.output;
  // The 8 is the length of "at most ", so atol starts at the first digit.
  const long fit = std::atol(r.output.c_str() + r.output.find("at most ", at) + 8);
  // The count must come near half the limit, with up to 1024 channels' worth of mappings left for
  // other uses: for 65530 it must be above 31741.
  EXPECT_GT(fit, allowed / 2 - 1024) << r.output;
  EXPECT_LT(fit, 32767) << r.output;
}

}  // namespace
