// An SSH caller as the board sees it: the connection its thread handed over at the shell
// request (server/ssh/ssh_server.h), served on the board's own loop from then on: libssh,
// non-blocking, reads and decrypts what the caller sends and encrypts what the board says,
// with the terminal type and window size of the pty request and every window change after.
// No other thread takes part in a shell: a line costs no wake-up but the board's own, and the
// shells ready in one round share one poll of their sockets (SshRound).
//
// Guarantees (beside those of Transport):
//  - authenticated_user() is the user the SSH authentication logged in; "" for a caller
//    who came as "new", for whom start() types NEW, so the board's registration runs.
//  - Nothing is escaped: the bytes are 8-bit clean both ways, so set_binary does nothing.
//  - What libssh holds of the board's output is at most one chunk (SshConnection::write);
//    the rest waits in the transport's queue, and pending_output() counts both.
//  - Held input is left in libssh, whose channel window then stays shut, so the caller
//    stops sending; at most kReadShare bytes of a caller are read in one round.
//  - A request during the shell other than a window change is refused; one that would
//    open a way past the board (a channel, forwarding, a command) is audited.
//  - close() hands the connection to the SshServer, which sends what the board wrote last
//    and ends the SSH connection (SshServer::finish).
#pragma once

#include <memory>
#include <string>

#include "server/net/event_loop.h"
#include "server/ssh/ssh_server.h"
#include "server/net/transport.h"

struct ssh_channel_callbacks_struct;

namespace server {

class SshTransport final : public Transport {
 public:
  SshTransport(EventLoop& loop, SshServer& server, std::shared_ptr<SshLink> link, const SshNote& shell);
  ~SshTransport() override;
  SshTransport(const SshTransport&) = delete;
  SshTransport& operator=(const SshTransport&) = delete;

  std::string_view kind() const override { return "ssh"; }
  const std::string& peer() const override { return link_->peer; }
  const std::string& authenticated_user() const override { return user_; }
  bool carries_transfers() const override { return true; }
  void start(Events events) override;
  void send(std::string_view bytes) override;
  void flush() override;
  std::size_t pending_output() const override;
  void set_binary(bool) override {}
  void set_input(bool on) override;
  void drain_input() override;
  void close() override;
  void refuse(std::string_view text) override;

  static constexpr std::size_t kFlushAt = 65536;
  static constexpr std::size_t kReadShare = 65536;

  // From libssh's callbacks, while the connection is pumped.
  void window_changed(int width, int height);
  void refused(const std::string& what);
  void note_arrival() { arrived_ = true; }   // libssh's data callback

 private:
  void ready();     // the socket is ready: pumped with the round's other shells
  void pumped(bool alive);
  // Pass on what libssh holds of the caller's bytes, up to limit.
  void take_input(std::size_t limit);
  void dropped();
  bool left();         // the caller sent its end and all before it was read: hung_up
  void update_watch();
  void read_again();   // in the next round: what the last one left in libssh

  EventLoop& loop_;
  SshServer& server_;
  std::shared_ptr<SshLink> link_;
  std::shared_ptr<SshConnection> connection_;
  int fd_;
  std::string user_;
  std::string terminal_;
  int width_, height_;
  bool registering_;
  Events events_;
  std::string out_;
  std::unique_ptr<ssh_channel_callbacks_struct> channel_callbacks_;
  bool started_ = false;
  bool watching_ = false;
  uint32_t watched_ = 0;
  bool input_ = true;
  bool dropped_ = false;
  bool closed_ = false;
  bool window_ = false;    // a window change came while pumping
  bool arrived_ = false;   // the caller's data came into libssh's buffer since the last read
  int new_width_ = 0, new_height_ = 0;
  EventLoop::TimerId type_new_ = 0;
  EventLoop::TimerId again_ = 0;
};

}  // namespace server
