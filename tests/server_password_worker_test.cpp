// Password hashing and checking on worker threads: results come back on the loop's
// thread, in order for each key, and never after the pool is gone; over telnet, many
// logins at once leave a caller already in answered at once, a result for a caller who
// hung up is dropped (never given to the next caller on that channel), and a wrong
// password still counts as a failure, slowed by the delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/storage.h"
#include "server/net/event_loop.h"
#include "server/password_worker.h"
#include "tests/crash/crash_board.h"
#include "tests/support/board_process.h"

namespace {

using namespace std::chrono_literals;
using server::EventLoop;
using server::PasswordWorker;

// Run the loop until stop() or a deadline, which fails the test.
void run_for_at_most(EventLoop& loop, std::chrono::milliseconds deadline) {
  bool late = false;
  const auto timer = loop.add_timer(deadline, [&] {
    late = true;
    loop.stop();
  });
  loop.run();
  loop.cancel_timer(timer);
  EXPECT_FALSE(late) << "the results did not all come back in time";
}

TEST(PasswordWorker, ChecksAndHashesOnCopiesAndHandsEveryResultBackOnTheLoopThread) {
  const std::string stored = host::hash_password("right-pw");
  ASSERT_EQ(stored.rfind("$y$", 0), 0u);
  struct Case {
    const char* name;
    std::string hash;
    std::string password;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"right password", stored, "right-pw", true},
      {"wrong password", stored, "wrong-pw", false},
      {"other case", stored, "Right-pw", false},
      {"empty password", stored, "", false},
      {"embedded NUL", stored, std::string("right-pw\0x", 10), false},
      {"over-long", stored, std::string(2000, 'r'), false},
      {"no stored hash", "", "right-pw", false},
      {"locked hash", "*0", "right-pw", false},
  };
  EventLoop loop;
  PasswordWorker worker(loop, 3);
  const auto loop_thread = std::this_thread::get_id();
  std::vector<int> answers(cases.size(), -1);
  std::string new_hash, refused_hash = "unset";
  std::size_t pending = cases.size() + 2;
  bool off_thread = false;
  auto finished = [&] {
    off_thread = off_thread || std::this_thread::get_id() != loop_thread;
    if (--pending == 0) loop.stop();
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    worker.verify(i, cases[i].hash, cases[i].password, [&, i](const PasswordWorker::Result& r) {
      answers[i] = r.matches ? 1 : 0;
      finished();
    });
  }
  worker.hash(100, "new-password", [&](const PasswordWorker::Result& r) {
    new_hash = r.hash;
    finished();
  });
  worker.hash(101, "", [&](const PasswordWorker::Result& r) {
    refused_hash = r.hash;
    finished();
  });
  run_for_at_most(loop, 20s);
  EXPECT_FALSE(off_thread);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(answers[i], cases[i].matches ? 1 : 0) << cases[i].name;
  EXPECT_TRUE(host::password_matches(new_hash, "new-password"));
  EXPECT_FALSE(host::password_matches(new_hash, "new-passworD"));
  EXPECT_EQ(refused_hash, "");
}

TEST(PasswordWorker, ResultsOfOneKeyComeBackInTheOrderGiven) {
  const std::string stored = host::hash_password("pw-123456");
  EventLoop loop;
  PasswordWorker worker(loop, 4);
  constexpr int kJobs = 6;
  std::vector<std::vector<std::pair<int, bool>>> seen(3);
  int pending = 3 * kJobs;
  for (int i = 0; i < kJobs; ++i) {
    for (uint64_t key = 0; key < 3; ++key) {
      const bool right = (i + static_cast<int>(key)) % 2 == 0;
      worker.verify(key, stored, right ? "pw-123456" : "pw-654321", [&, key, i](const PasswordWorker::Result& r) {
        seen[key].emplace_back(i, r.matches);
        if (--pending == 0) loop.stop();
      });
    }
  }
  run_for_at_most(loop, 20s);
  for (uint64_t key = 0; key < 3; ++key) {
    ASSERT_EQ(seen[key].size(), static_cast<std::size_t>(kJobs)) << key;
    for (int i = 0; i < kJobs; ++i) {
      EXPECT_EQ(seen[key][i].first, i) << "key " << key;
      EXPECT_EQ(seen[key][i].second, (i + static_cast<int>(key)) % 2 == 0) << "key " << key << " job " << i;
    }
  }
}

TEST(PasswordWorker, GoingAwayDropsQueuedJobsAndUndeliveredResults) {
  EventLoop loop;
  bool called = false;
  {
    PasswordWorker worker(loop, 2);
    for (uint64_t i = 0; i < 12; ++i) {
      worker.hash(i, "dropped-pw", [&](const PasswordWorker::Result&) { called = true; });
    }
    std::this_thread::sleep_for(30ms);   // some done, some running, some queued
  }
  // Nothing of the pool is left in the loop: a round runs without calling anything.
  loop.add_timer(50ms, [&] { loop.stop(); });
  loop.run();
  EXPECT_FALSE(called);
}

// The names of a process's threads, from /proc.
std::vector<std::string> thread_names(int pid) {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Over telnet, to a real board.
constexpr const char* kUser = "STORM USER";
constexpr const char* kPassword = "storm-pw";

std::unique_ptr<e2e::TelnetClient> at_password_prompt(int port) {
  auto c = std::make_unique<e2e::TelnetClient>(port);
  c->expect("User-ID (or NEW to register): ");
  c->line(kUser);
  c->expect("Password: ");
  return c;
}

// Every thread was "torva-bbs": a stack dump or top could not tell the workers from the loop.
TEST(BoardThreads, AreNamedForWhatTheyDo) {
  e2e::BoardProcess board;
  crash::add_user(board, kUser, kPassword);
  board.start();
  e2e::TelnetClient in(board.port());
  crash::log_in(in, kUser, kPassword);   // the password workers start at the first check
  const auto names = thread_names(board.pid());
  EXPECT_EQ(std::count(names.begin(), names.end(), "torva-bbs"), 1) << testing::PrintToString(names);
  EXPECT_GE(std::count(names.begin(), names.end(), "torva-password"), 2) << testing::PrintToString(names);
  EXPECT_GE(std::count(names.begin(), names.end(), "torva-checkpt"), 1) << testing::PrintToString(names);
  ASSERT_EQ(board.stop(), 0);
}

TEST(LoginStorm, FiftyLoginsAtOnceLeaveACallerWhoIsInAnsweredAtOnce) {
  e2e::BoardProcess board;
  crash::add_user(board, kUser, kPassword);
  board.start({"--channels", "64", "--connections-per-address", "64"});
  e2e::TelnetClient in(board.port());
  crash::log_in(in, kUser, kPassword);

  std::vector<std::unique_ptr<e2e::TelnetClient>> storm;
  for (int i = 0; i < 50; ++i) storm.push_back(at_password_prompt(board.port()));
  for (auto& c : storm) c->line(kPassword);
  std::this_thread::sleep_for(20ms);   // every password is at the board before the line

  const auto sent = std::chrono::steady_clock::now();
  in.line("Q");
  in.expect("Your choice: ");
  const auto waited = std::chrono::steady_clock::now() - sent;
  // Fifty checks one after another on the board's thread take about 900 ms.
  EXPECT_LT(waited, 400ms) << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
  for (auto& c : storm) c->expect("Your choice: ", 20s);
  ASSERT_EQ(board.stop(), 0);
}

TEST(LoginStorm, ResultForACallerWhoHungUpIsDroppedNotGivenToTheNextCallerOnTheChannel) {
  constexpr int kFillers = 16;
  e2e::BoardProcess board;
  crash::add_user(board, kUser, kPassword);
  board.start({"--channels", std::to_string(kFillers + 1), "--connections-per-address", std::to_string(kFillers + 1)});
  std::vector<std::unique_ptr<e2e::TelnetClient>> fillers;
  for (int i = 0; i < kFillers; ++i) fillers.push_back(at_password_prompt(board.port()));
  auto leaving = at_password_prompt(board.port());
  // The fillers' checks keep the workers busy, so the leaver's check is still waiting
  // when the next caller takes over its channel.
  for (auto& c : fillers) c->line(kPassword);
  leaving->line(kPassword);
  leaving->close();

  std::unique_ptr<e2e::TelnetClient> next;
  for (int attempt = 0; attempt < 200 && !next; ++attempt) {
    auto c = std::make_unique<e2e::TelnetClient>(board.port());
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (c->buffer().find("User-ID") == std::string::npos && c->buffer().find("busy") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      c->read_some(2ms);
    }
    if (c->buffer().find("User-ID") != std::string::npos) next = std::move(c);
  }
  ASSERT_TRUE(next) << "the leaver's channel never came free";
  next->buffer().clear();
  next->line(kUser);
  next->expect("Password: ");
  const std::string meanwhile = next->drain(400ms);
  EXPECT_EQ(meanwhile.find("Your choice: "), std::string::npos) << meanwhile;
  next->line("not-the-password");
  next->expect("Login incorrect.");
  for (auto& c : fillers) c->expect("Your choice: ", 10s);
  ASSERT_EQ(board.stop(), 0);
}

TEST(LoginStorm, WrongPasswordCountsAsAFailureAndIsSlowedDown) {
  e2e::BoardProcess board;
  crash::add_user(board, kUser, kPassword);
  board.start({"--login-attempts", "2"});
  auto c = at_password_prompt(board.port());
  c->line("wrong-pw-1");
  c->expect("Login incorrect.");
  const auto failed = std::chrono::steady_clock::now();
  c->expect("User-ID (or NEW to register): ");
  EXPECT_GE(std::chrono::steady_clock::now() - failed, 900ms);
  c->line(kUser);
  c->expect("Password: ");
  c->line("wrong-pw-2");
  c->expect("Too many failed logins. Goodbye.");
  EXPECT_TRUE(c->closed_by_peer());
  ASSERT_EQ(board.stop(), 0);
  int failures = 0;
  for (const std::string& line : board.audit_lines()) {
    if (line.find("failed login") != std::string::npos) ++failures;
    EXPECT_EQ(line.find("wrong-pw"), std::string::npos) << line;
  }
  EXPECT_EQ(failures, 2);
}

}  // namespace
