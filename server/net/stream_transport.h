// A transport over byte-stream descriptors of the process (a TCP socket, or stdin and
// stdout): the reading, the output queue and the watches in the event loop that telnet
// and the console share. What the bytes mean is left to the transport built on it.
//
// Guarantees (beside those of Transport):
//  - Reads and writes never block the loop: what the descriptor cannot take waits in the
//    queue, and the loop's write-readiness is asked for only while something waits (on a
//    socket; stdout is retried at the next flush).
//  - Output beyond kFlushAt bytes is written at once, not only at the end of the round.
//  - At most kReadShare bytes are read in one round, so a caller who floods never keeps
//    the loop to itself.
//  - End of input or a read error reports hung_up once ("connection dropped"); a write
//    error drops what waits (the read side then notices the peer is gone).
//  - A descriptor it owns is shut down and closed by close(); stdin and stdout are only
//    unwatched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/net/event_loop.h"
#include "server/net/transport.h"

namespace server {

class StreamTransport : public Transport {
 public:
  // in_fd == out_fd for a socket; owns says whether close() closes it.
  StreamTransport(EventLoop& loop, int in_fd, int out_fd, bool owns, std::string peer);
  ~StreamTransport() override;
  StreamTransport(const StreamTransport&) = delete;
  StreamTransport& operator=(const StreamTransport&) = delete;

  const std::string& peer() const override { return peer_; }
  const std::string& authenticated_user() const override { return no_user_; }
  void start(Events events) override;
  void send(std::string_view bytes) override { queue(bytes); }
  void flush() override;
  std::size_t pending_output() const override { return out_.size(); }
  void set_binary(bool) override {}
  void set_input(bool on) override;
  void drain_input() override;
  void close() override;
  void refuse(std::string_view text) override;

  static constexpr std::size_t kFlushAt = 65536;
  // Bytes read for one caller in one round at most: the level-triggered watch brings the
  // rest in the next, after every other caller's turn.
  static constexpr std::size_t kReadShare = 65536;

 protected:
  virtual void on_start() {}
  // Bytes read from the descriptor; by default they are the caller's data as they are.
  virtual void received(std::string_view bytes);
  // Wire bytes for the descriptor, queued behind what waits.
  void queue(std::string_view bytes);
  Events& events() { return events_; }

 private:
  void ready(uint32_t events);
  void update_watch();

  EventLoop& loop_;
  int in_fd_;
  int out_fd_;
  bool owns_;
  std::string peer_;
  std::string no_user_;
  Events events_;
  std::string out_;             // bytes waiting for the descriptor
  bool watching_ = false;
  bool input_ = true;
  bool want_write_ = false;
  bool dropped_ = false;        // hung_up has been reported
  bool closed_ = false;
};

}  // namespace server
