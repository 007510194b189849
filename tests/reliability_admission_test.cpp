// The admission of callers, against a real board over TCP: a caller who may not type yet
// cannot hold the board, one address cannot take the web front's pool of requests waiting
// for their headers, running out of descriptors with the web front on does not spin, and
// password checks of one user-ID from many addresses take turns. Other callers come from
// other loopback addresses (127.0.0.N), as callers from elsewhere would.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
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
using e2e::contains;
using e2e::TelnetClient;

constexpr const char* kGreeting = "User-ID (or NEW to register): ";
constexpr const char* kMenuPrompt = "Your choice: ";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

int count_lines(const BoardProcess& board, const std::string& part) {
  int n = 0;
  for (const auto& line : board.audit_lines()) n += contains(line, part);
  return n;
}

// Reads until either text is in the client's buffer (taken out then) or the deadline; what
// was read.
std::string expect_either(TelnetClient& c, const std::string& a, const std::string& b,
                          std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  while (Clock::now() < until && !contains(c.buffer(), a) && !contains(c.buffer(), b)) c.read_some(20ms);
  std::string got;
  got.swap(c.buffer());
  return got;
}

// What comes on fd within the deadline, until it closes or holds text.
std::string read_for(int fd, const std::string& text, std::chrono::milliseconds deadline) {
  std::string got;
  const auto until = Clock::now() + deadline;
  char buffer[4096];
  while (Clock::now() < until && !contains(got, text)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(Admission, ACallerWhoFloodsDuringALoginPauseIsHeldWhileALoggedInCallerIsAnsweredAtOnce) {
  BoardProcess board;
  board.start();
  TelnetClient in(board.port(), "127.0.0.2");
  in.log_in("SYSOP", e2e::kSysopPassword);
  // A failed login pauses the flooder's connection; what it sends from then on is a
  // flood of lines that go on failing logins.
  e2e::UnreadingCaller flood(board.port());
  flood.send_once("nobody-here\r\nguess\r\n");
  std::this_thread::sleep_for(200ms);
  std::atomic<bool> stop{false};
  std::thread flooder([&] {
    std::string lines;
    for (int i = 0; i < 4096; ++i) lines += "?\r\n";
    while (!stop) flood.send_once(lines);
  });
  const long long read_before = e2e::bytes_read(board.pid());
  std::chrono::milliseconds slowest{0};
  for (int i = 0; i < 10; ++i) {
    const auto asked = Clock::now();
    in.line("");
    in.expect(kMenuPrompt, 3s);
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked));
    std::this_thread::sleep_for(200ms);
  }
  const long long read = e2e::bytes_read(board.pid()) - read_before;
  stop = true;
  flooder.join();
  // Unheld, the board read gigabytes in these two seconds and the prompt took seconds.
  EXPECT_LT(slowest, 1s);
  EXPECT_LT(read, 64LL << 20) << "bytes read by the board during the flood";
  RecordProperty("slowest_prompt_ms", static_cast<int>(slowest.count()));
  RecordProperty("flood_bytes_read", std::to_string(read));
  TelnetClient next(board.port(), "127.0.0.3");
  next.expect(kGreeting);
}

TEST(Admission, OneAddressCannotTakeTheWebFrontsPoolOfRequestsWaitingForTheirHeaders) {
  BoardProcess board;
  board.start({"--web-port", "0"});
  std::vector<int> idle;
  for (int i = 0; i < 64; ++i) {
    const int fd = e2e::connect_loopback(board.web_port());
    ASSERT_GE(fd, 0);
    (void)!::send(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", 34, MSG_NOSIGNAL);
    idle.push_back(fd);
  }
  std::this_thread::sleep_for(300ms);
  // A page caller from elsewhere is answered at once; the library's 64 header slots are
  // not all the one address's.
  const auto start = Clock::now();
  const int page = e2e::connect_loopback(board.web_port(), 0, "127.0.0.2");
  ASSERT_GE(page, 0);
  const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)!::send(page, get.data(), get.size(), MSG_NOSIGNAL);
  const std::string answer = read_for(page, "</html>", 5s);
  const auto waited = Clock::now() - start;
  EXPECT_TRUE(contains(answer, "200 OK")) << answer.substr(0, 200);
  EXPECT_LT(waited, 1s);
  RecordProperty("page_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
  ::close(page);
  // The address beyond its share was told so.
  int refused = 0;
  for (int fd : idle) {
    refused += contains(read_for(fd, "Too many connections", 50ms), "503") ? 1 : 0;
    ::close(fd);
  }
  EXPECT_EQ(refused, 64 - 16);
  EXPECT_GT(count_lines(board, "too many connections from 127.0.0.1"), 0);
}

TEST(Admission, WithNoDescriptorLeftTheWebFrontAnswersBusyAndTheBoardDoesNotSpin) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime fails without descriptors of its own";
  BoardProcess board;
  board.set_limit(RLIMIT_NOFILE, 64);
  board.start({"--channels", "200", "--connections-per-address", "200", "--web-port", "0"});
  std::vector<std::unique_ptr<TelnetClient>> callers;
  bool busy = false;
  for (int i = 0; i < 100 && !busy; ++i) {
    callers.push_back(std::make_unique<TelnetClient>(board.port()));
    busy = contains(expect_either(*callers.back(), kGreeting, "All lines are busy", 3s), "All lines are busy");
  }
  ASSERT_TRUE(busy);
  std::vector<int> knocking;
  for (int i = 0; i < 3; ++i) knocking.push_back(e2e::connect_loopback(board.web_port()));
  const double cpu = e2e::cpu_seconds(board.pid());
  std::this_thread::sleep_for(1500ms);
  const double used = e2e::cpu_seconds(board.pid()) - cpu;
  EXPECT_LT(used, 0.5) << "CPU seconds in 1.5 s with the descriptors exhausted";
  RecordProperty("cpu_ms", static_cast<int>(used * 1000));
  int told = 0;
  for (int fd : knocking) {
    told += contains(read_for(fd, "busy", 1s), "All lines are busy") ? 1 : 0;
    ::close(fd);
  }
  EXPECT_GT(told, 0);
  EXPECT_GT(count_lines(board, "descriptors exhausted: web:"), 0);
  callers.clear();
  std::this_thread::sleep_for(300ms);
  const int page = e2e::connect_loopback(board.web_port());
  const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)!::send(page, get.data(), get.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(contains(read_for(page, "200 OK", 3s), "200 OK"));
  ::close(page);
}

TEST(Admission, ChecksOfOneUserIdFromManyAddressesTakeTurnsOnePerPeriod) {
  BoardProcess board;
  crash::add_user(board, "Bob", "right-pw");
  board.start({"--login-backoff-max", "1", "--login-attempts", "10"});
  constexpr int kAddresses = 10;
  std::vector<std::thread> guessers;
  for (int g = 0; g < kAddresses; ++g) {
    guessers.emplace_back([&board, g] {
      TelnetClient c(board.port(), "127.0.0." + std::to_string(g + 2));
      for (int attempt = 0; attempt < 10; ++attempt) {
        if (!contains(expect_either(c, kGreeting, "Goodbye", 20s), kGreeting)) return;
        c.line("Bob");
        if (!contains(expect_either(c, "Password: ", "Goodbye", 20s), "Password: ")) return;
        c.line("guess-" + std::to_string(g) + "-" + std::to_string(attempt));
        if (!contains(expect_either(c, "Login incorrect.", "Goodbye", 20s), "Login incorrect.")) return;
      }
    });
  }
  std::this_thread::sleep_for(4s);
  const int answered = count_lines(board, "failed login: user-ID \"Bob\"");
  board.stop();   // the guessers' connections end with it
  for (auto& t : guessers) t.join();
  // Each address's first check ran before Bob had a failure; from then on one check a
  // second. In bursts it was one per address a second, some 40 in these 4 s.
  EXPECT_LE(answered, kAddresses + 5) << "guesses answered in 4 s from " << kAddresses << " addresses";
  EXPECT_GE(answered, kAddresses);
  RecordProperty("guesses_in_4s", answered);
}

}  // namespace
