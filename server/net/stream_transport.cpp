/*
 * Moves bytes between a pair of descriptors and the event loop. Input goes from the loop's watch
 * through ready() to the virtual received(); output gathers in out_ until flush() writes it, be it
 * called from outside, by queue(), by close() or on write-readiness. input_ and want_write_
 * together decide what is watched, and closed_ ends queueing and flushing alike.
 */
#include "server/net/stream_transport.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace server {

StreamTransport::StreamTransport(EventLoop& loop, int in_fd, int out_fd, bool owns, std::string peer)
    : loop_(loop), in_fd_(in_fd), out_fd_(out_fd), owns_(owns), peer_(std::move(peer)) {}

StreamTransport::~StreamTransport() { close(); }

void StreamTransport::start(Events events) {
  events_ = std::move(events);
  // events_ is filled before the watch exists, so the first read finds its callbacks; on_start()
  // comes last because what it queues may already report output_queued.
  watching_ = loop_.watch(in_fd_, EPOLLIN, [this](uint32_t ev) { ready(ev); });
  on_start();
}

void StreamTransport::received(std::string_view bytes) {
  if (events_.data) events_.data(bytes);
}

void StreamTransport::ready(uint32_t events) {
  if (events & EPOLLOUT) flush();
  if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR))) return;
  if (!input_) {
    // Input is held back: only a hang-up is of interest now.
    if ((events & (EPOLLHUP | EPOLLERR)) && !dropped_) {
      dropped_ = true;
      if (events_.hung_up) events_.hung_up("connection dropped");
    }
    return;
  }
  char buffer[8192];
  // Eight full buffers of 8192 bytes make up the 65536 of kReadShare.
  for (std::size_t taken = 0; taken < kReadShare;) {
    const ssize_t n = read(in_fd_, buffer, sizeof buffer);
    if (n > 0) {
      if (events_.input_arrived) events_.input_arrived();
      received(std::string_view(buffer, static_cast<std::size_t>(n)));
      // The callbacks just run may have held input or closed the transport, so both are tested
      // before the descriptor is read again.
      if (!input_ || closed_) break;
      // A short read took all there was; the level-triggered watch reports what
      // arrives later, so no second read is spent just to learn the socket is empty.
      if (static_cast<std::size_t>(n) < sizeof buffer) break;
      taken += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // A read of 0 (end of input) and errors other than those above arrive here.
    if (!dropped_) {
      dropped_ = true;
      if (events_.hung_up) events_.hung_up("connection dropped");
    }
    break;
  }
}

void StreamTransport::queue(std::string_view bytes) {
  if (closed_ || bytes.empty()) return;
  const bool was_empty = out_.empty();
  out_.append(bytes);
  if (was_empty && events_.output_queued) events_.output_queued();
  if (out_.size() > kFlushAt) flush();
}

void StreamTransport::flush() {
  if (closed_) return;
  while (!out_.empty()) {
    const ssize_t n = write(out_fd_, out_.data(), out_.size());
    if (n > 0) {
      out_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The watch sits on in_fd_, so write-readiness can be asked for only when that is also the
      // descriptor written to.
      if (!want_write_ && in_fd_ == out_fd_) {
        want_write_ = true;
        update_watch();
      }
      return;
    }
    out_.clear();   // the peer is gone; the read side will notice
    return;
  }
  if (want_write_) {
    want_write_ = false;
    update_watch();
  }
}

void StreamTransport::drain_input() {
  int waiting = 0;
  if (closed_ || ioctl(in_fd_, FIONREAD, &waiting) != 0) return;
  char buffer[8192];
  // The count taken at the start bounds the loop even if more keeps arriving: with 10000 bytes
  // waiting, the reads ask for 8192 and then 1808.
  for (std::size_t left = static_cast<std::size_t>(std::max(waiting, 0)); left > 0 && !closed_;) {
    const ssize_t n = read(in_fd_, buffer, std::min(left, sizeof buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;   // the watch reports the end or the error once input is read again
    left -= static_cast<std::size_t>(n);
    received(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

void StreamTransport::set_input(bool on) {
  if (input_ == on) return;
  input_ = on;
  update_watch();
}

void StreamTransport::update_watch() {
  if (!watching_) return;
  // The mask is rebuilt from both flags: held input with output waiting gives EPOLLOUT alone. With
  // neither it is 0, and epoll still reports EPOLLHUP and EPOLLERR.
  loop_.modify(in_fd_, (input_ ? EPOLLIN : 0u) | (want_write_ ? EPOLLOUT : 0u));
}

void StreamTransport::close() {
  if (closed_) return;
  // This must precede closed_ = true, after which flush() does nothing.
  flush();
  closed_ = true;
  if (watching_) loop_.unwatch(in_fd_);
  watching_ = false;
  if (owns_) {
    ::shutdown(in_fd_, SHUT_RDWR);
    ::close(in_fd_);
  }
}

void StreamTransport::refuse(std::string_view text) {
  (void)!write(out_fd_, text.data(), text.size());
  // Bytes queued earlier are dropped, or the flush in close() would send them after the text.
  out_.clear();
  close();
}

}  // namespace server
