// What the board reads from every transport: a caller's address, or "" where there is none.
#include <gtest/gtest.h>

#include "server/console_transport.h"
#include "server/event_loop.h"

namespace {

// The console was "console", so the per-address limit counted it as an address and the
// login line read "console over console".
TEST(ConsoleTransport, HasNoCallerAddress) {
  server::EventLoop loop;
  server::ConsoleTransport console(loop);
  EXPECT_EQ(console.peer(), "");
  EXPECT_EQ(console.kind(), "console");
}

}  // namespace
