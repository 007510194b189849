// A listening TCP socket in the event loop: every connection it accepts is handed, with
// the peer's address, to the function given (which makes a transport of it).
//
// Guarantees:
//  - Port 0 takes any free port; port() tells which one was bound.
//  - Accepted sockets are non-blocking, close-on-exec, with Nagle off.
//  - The destructor stops listening.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "server/event_loop.h"

namespace server {

class Listener {
 public:
  using Accepted = std::function<void(int fd, std::string peer)>;

  // Listen on bind:port (bind an IPv4 address); nullptr with *error when it cannot.
  static std::unique_ptr<Listener> open(EventLoop& loop, const std::string& bind, int port,
                                        Accepted accepted, std::string* error);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return port_; }

 private:
  Listener(EventLoop& loop, Accepted accepted) : loop_(loop), accepted_(std::move(accepted)) {}
  void accept_ready();

  EventLoop& loop_;
  Accepted accepted_;
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace server
