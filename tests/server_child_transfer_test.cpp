// Child transfers: output bridged before the outcome, the outcome from the exit status,
// and no child left behind when the transfer is dropped.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "server/net/child_transfer.h"
#include "server/net/event_loop.h"

namespace {

using namespace std::chrono_literals;

// Runs real programs through server::ChildTransfer and checks what reaches its two callbacks. In
// the first two tests these fill an Outcome, which run_loop_until polls until the done callback
// has counted a call. The last test drops its transfer without running the loop.
struct Outcome {
  std::string output;
  int done_calls = 0;
  bool ok = false;
};

void run_loop_until(server::EventLoop& loop, const Outcome& run) {
  // Ends the wait after 5 s, so a transfer that never finishes fails on done_calls instead of
  // hanging the test.
  const auto guard = loop.add_timer(5s, [&loop] { loop.stop(); });
  std::function<void()> poll;
  poll = [&] {
    if (run.done_calls > 0) loop.stop();
    else loop.add_timer(5ms, poll);
  };
  loop.add_timer(1ms, poll);
  loop.run();
  loop.cancel_timer(guard);
}

TEST(ChildTransfer, BridgesBothWaysAndReportsSuccessAfterTheLastOutput) {
  server::EventLoop loop;
  Outcome run;
  auto t = server::ChildTransfer::start(
      loop, {"head", "-c", "6"}, "/tmp", [&](std::string_view b) { run.output.append(b); },
      [&](bool ok) {
        ++run.done_calls;
        run.ok = ok;
        EXPECT_EQ(run.output.size(), 6u);   // everything arrived before the outcome
      });
  ASSERT_NE(t, nullptr);
  // The explicit length 6 keeps the zero byte, where a plain literal would end, and is just what
  // head -c 6 copies before it exits.
  t->from_client(std::string("\xff\x00" "abcd", 6));
  run_loop_until(loop, run);
  EXPECT_EQ(run.done_calls, 1);
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.output, std::string("\xff\x00" "abcd", 6));
}

TEST(ChildTransfer, ReportsFailureForANonZeroExitOrAMissingProgram) {
  for (const char* program : {"false", "no-such-transfer-program"}) {
    server::EventLoop loop;
    Outcome run;
    auto t = server::ChildTransfer::start(
        loop, {program}, "/tmp", [&](std::string_view b) { run.output.append(b); },
        [&](bool ok) {
          ++run.done_calls;
          run.ok = ok;
        });
    // Even a missing program yields a transfer; its failure comes through the done callback.
    ASSERT_NE(t, nullptr) << program;
    run_loop_until(loop, run);
    EXPECT_EQ(run.done_calls, 1) << program;
    EXPECT_FALSE(run.ok) << program;
  }
}

TEST(ChildTransfer, DroppingTheTransferKillsAndReapsTheChild) {
  server::EventLoop loop;
  bool called = false;
  auto t = server::ChildTransfer::start(
      loop, {"sleep", "60"}, "/tmp", [](std::string_view) {}, [&](bool) { called = true; });
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(t->running());
  // The loop never runs here, so the kill and the reaping must both be finished when reset
  // returns.
  t.reset();
  // No child of ours is left, not even a zombie.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  // waitpid would give 0 for a running child and its pid for a zombie.
  EXPECT_EQ(errno, ECHILD);
  EXPECT_FALSE(called);
}

}  // namespace
