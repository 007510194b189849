// A listening TCP socket in the event loop: every connection it accepts is handed, with
// the peer's address, to the function given (which makes a transport of it).
//
// Guarantees:
//  - Port 0 takes any free port; port() tells which one was bound.
//  - Accepted sockets are non-blocking, close-on-exec, with Nagle off.
//  - When the process is out of descriptors (EMFILE, ENFILE), the caller waiting is still
//    answered: a descriptor kept spare for this is let go, the connection accepted with it,
//    told busy_text and closed, and the spare taken again; accepting then pauses for
//    kPause (the loop does not spin on a listening socket it cannot serve), and it is
//    reported once per pause to the log function.
//  - The destructor stops listening.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <chrono>

#include "server/net/event_loop.h"

namespace server {

class Listener {
 public:
  using Accepted = std::function<void(int fd, std::string peer)>;
  using Log = std::function<void(std::string_view what)>;
  static constexpr std::chrono::milliseconds kPause{250};

  // Listen on bind:port (bind an IPv4 address); nullptr with *error when it cannot.
  static std::unique_ptr<Listener> open(EventLoop& loop, const std::string& bind, int port,
                                        Accepted accepted, std::string* error);
  // What a caller hears when no descriptor is left for them, and where that is reported.
  void on_exhaustion(std::string busy_text, Log log);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return port_; }

 private:
  Listener(EventLoop& loop, Accepted accepted) : loop_(loop), accepted_(std::move(accepted)) {}
  void accept_ready();
  void exhausted(int error);
  void resume();

  EventLoop& loop_;
  Accepted accepted_;
  int fd_ = -1;
  int port_ = 0;
  int spare_ = -1;              // kept for a caller who arrives when descriptors run out
  EventLoop::TimerId resume_timer_ = 0;
  std::string busy_text_ = "All lines are busy. Please call again later.\r\n";
  Log log_;
};

}  // namespace server
