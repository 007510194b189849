// What the transports promise past their own kind (server/net/transport.h).
#include <fcntl.h>
#include <gtest/gtest.h>

#include "server/net/console_transport.h"
#include "server/net/event_loop.h"

namespace {

// The console has no caller's address: the board's lines that name a peer must not take
// its kind for one.
TEST(ConsoleTransport, HasNoPeerAddressAndSaysWhatItIs) {
  const int flags = fcntl(0, F_GETFL);   // the console makes stdin non-blocking
  {
    server::EventLoop loop;
    server::ConsoleTransport console(loop);
    EXPECT_EQ(console.peer(), "");
    EXPECT_EQ(console.kind(), "console");
    EXPECT_EQ(console.authenticated_user(), "");
  }
  fcntl(0, F_SETFL, flags);
}

}  // namespace
