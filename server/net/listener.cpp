/*
 * Listens on an IPv4 address and passes each accepted socket, with the caller's address as text,
 * to a callback. accept_ready empties the queue of waiting callers whenever the loop reports the
 * socket readable. When descriptors run out, exhausted uses a spare one to answer a single caller,
 * then stops watching until a timer calls resume.
 */
#include "server/net/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace server {

std::unique_ptr<Listener> Listener::open(EventLoop& loop, const std::string& bind, int port,
                                         Accepted accepted, std::string* error) {
  // Created before the socket, so that each early return below closes the descriptor through the
  // destructor.
  std::unique_ptr<Listener> l(new Listener(loop, std::move(accepted)));
  l->fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (l->fd_ < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return nullptr;
  }
  const int one = 1;
  // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
  setsockopt(l->fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, bind.c_str(), &addr.sin_addr) != 1) {
    *error = "bind address " + bind + " is not an IPv4 address";
    return nullptr;
  }
  if (::bind(l->fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l->fd_, 1024) != 0) {
    *error = "cannot listen on " + bind + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return nullptr;
  }
  socklen_t len = sizeof addr;
  // Reads the port back from the socket: with port 0 the system picks one, and port_ must hold the
  // real number.
  getsockname(l->fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  l->port_ = ntohs(addr.sin_port);
  Listener* self = l.get();
  loop.watch(l->fd_, EPOLLIN, [self](uint32_t) { self->accept_ready(); });
  l->spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return l;
}

Listener::~Listener() {
  // A pending timer holds a pointer to this object, so it is cancelled before the object goes.
  if (resume_timer_) loop_.cancel_timer(resume_timer_);
  if (spare_ >= 0) ::close(spare_);
  if (fd_ < 0) return;
  loop_.unwatch(fd_);
  ::close(fd_);
}

void Listener::on_exhaustion(std::string busy_text, Log log) {
  busy_text_ = std::move(busy_text);
  log_ = std::move(log);
}

void Listener::exhausted(int error) {
  // Answer the one caller waiting with the spare descriptor, then keep it spare again.
  if (spare_ >= 0) {
    ::close(spare_);
    // Cleared at once, so that a failed reopen leaves -1 and not a number that may belong to
    // something else.
    spare_ = -1;
    // The accepted socket is non-blocking, so a slow caller can't hold up the loop during the
    // write.
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      (void)!::write(fd, busy_text_.data(), busy_text_.size());
      ::close(fd);
    }
    spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  if (log_) {
    log_(std::string(error == ENFILE ? "the system" : "the process") +
         " has no file descriptor left; a caller was told the lines are busy and accepting pauses for " +
         std::to_string(kPause.count()) + " ms");
  }
  // Callers still queued keep the socket readable, and the loop would call accept_ready over and
  // over with no descriptor to give.
  loop_.unwatch(fd_);
  resume_timer_ = loop_.add_timer(kPause, [this] { resume(); });
}

void Listener::resume() {
  // The timer has fired; 0 tells the destructor there is nothing to cancel.
  resume_timer_ = 0;
  // Tries again for the spare if it couldn't be reopened earlier.
  if (spare_ < 0) spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  loop_.watch(fd_, EPOLLIN, [this](uint32_t) { accept_ready(); });
}

void Listener::accept_ready() {
  for (;;) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // A signal only interrupts the call, so it is repeated. Other errors end the round, among
      // them EAGAIN when the queue is empty; the next caller makes the socket readable again.
      if (errno == EINTR) continue;
      if (errno == EMFILE || errno == ENFILE) exhausted(errno);
      return;
    }
    const int one = 1;
    // Small writes, such as echoed keystrokes, go out at once and aren't held back to be merged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    // The callback takes over the descriptor, as nothing here closes it. It must leave the
    // listener alive, because the loop goes on to use fd_.
    accepted_(fd, text);
  }
}

}  // namespace server
