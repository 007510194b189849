// An SSH caller as the board sees it: the plain bytes its connection's thread passes on
// (server/ssh_server.h), on the board's end of a local socket, with the terminal type and
// window size of its pty request and every window change after.
//
// Guarantees (beside those of Transport and StreamTransport):
//  - authenticated_user() is the user the SSH authentication logged in; "" for a caller
//    who came as "new", for whom start() types NEW, so the board's registration runs.
//  - Nothing is escaped: the bytes are 8-bit clean both ways, so set_binary does nothing.
//  - close() also tells the connection's thread, which sends what the board wrote last
//    and ends the SSH connection.
//  - pending_output() counts everything on its way to the caller: the queue, the bytes
//    in the local socket, and what the connection's thread holds.
#pragma once

#include <memory>
#include <string>

#include "server/ssh_server.h"
#include "server/stream_transport.h"

namespace server {

class SshTransport final : public StreamTransport {
 public:
  SshTransport(EventLoop& loop, SshServer& server, std::shared_ptr<SshLink> link, const SshNote& shell);
  ~SshTransport() override;

  std::string_view kind() const override { return "ssh"; }
  bool carries_transfers() const override { return true; }
  const std::string& authenticated_user() const override { return user_; }
  std::size_t pending_output() const override;
  void close() override;

  void window_changed(int width, int height);

 private:
  void on_start() override;

  EventLoop& loop_;
  SshServer& server_;
  std::shared_ptr<SshLink> link_;
  std::string user_;
  std::string terminal_;
  int width_, height_;
  bool registering_;
  bool started_ = false;
  bool closed_ = false;
  EventLoop::TimerId type_new_ = 0;
};

}  // namespace server
