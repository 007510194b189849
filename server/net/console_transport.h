// The local console: the board's own terminal (stdin and stdout) as a transport, for the
// sysop logged in without a network. The terminal echoes and edits for itself; there is
// nothing to negotiate, and transfers and the full-screen editor do not run on it. It has
// no caller's address: peer() is "", which the connection limits and the login line read as
// "none" (the login line names the transport instead).
#pragma once

#include <string>

#include "server/net/stream_transport.h"

namespace server {

class ConsoleTransport final : public StreamTransport {
 public:
  explicit ConsoleTransport(EventLoop& loop);

  std::string_view kind() const override { return "console"; }
  bool carries_transfers() const override { return false; }
};

}  // namespace server
