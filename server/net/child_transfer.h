// A file-transfer program (lrzsz's rz or sz) run as a child process whose stdin and
// stdout are bridged to one connection.
//
// Guarantees:
//  - The child runs in the folder given, with stderr discarded; it is killed if the
//    server dies (parent-death signal), and the destructor kills and reaps it, so a
//    child never outlives the channel that started it.
//  - Everything the child writes reaches to_client before done is called; done is
//    called once, with true only when the child exited with status 0.
//  - Writes to the child never block the loop: what the pipe cannot take waits in a
//    buffer until it can.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/net/event_loop.h"

namespace server {

class ChildTransfer {
 public:
  using ToClient = std::function<void(std::string_view)>;
  using Done = std::function<void(bool ok)>;

  // Start argv[0] (found on PATH) in folder; nullptr when it cannot be started.
  static std::unique_ptr<ChildTransfer> start(EventLoop& loop, const std::vector<std::string>& argv,
                                              const std::string& folder, ToClient to_client,
                                              Done done);
  ~ChildTransfer();
  ChildTransfer(const ChildTransfer&) = delete;
  ChildTransfer& operator=(const ChildTransfer&) = delete;

  void from_client(std::string_view bytes);   // bytes for the child's stdin
  // Stop or resume reading the child's output (while the caller's connection cannot take
  // more); the child then blocks on its full pipe. What it wrote is still delivered
  // before done.
  void hold_output(bool on);
  bool running() const { return pid_ > 0; }

 private:
  explicit ChildTransfer(EventLoop& loop) : loop_(loop) {}
  void read_output();
  void write_pending();
  void reap();
  void close_fds();

  EventLoop& loop_;
  pid_t pid_ = -1;
  int pid_fd_ = -1;
  int in_fd_ = -1;    // the child's stdin
  int out_fd_ = -1;   // the child's stdout
  std::string pending_;
  bool held_ = false;
  ToClient to_client_;
  Done done_;
};

}  // namespace server
