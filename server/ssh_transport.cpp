/*
 * Ties the board's end of one caller's local socket to the Transport interface. SshLink::transport
 * points at this object from the constructor until close(), and on_start() passes on the terminal
 * type and size kept from the shell request.
 */
#include "server/ssh_transport.h"

#include <sys/ioctl.h>

namespace server {

SshTransport::SshTransport(EventLoop& loop, SshServer& server, std::shared_ptr<SshLink> link, const SshNote& shell)
    : StreamTransport(loop, link->board_fd, link->board_fd, true, link->peer),
      loop_(loop),
      server_(server),
      link_(std::move(link)),
      user_(link_->authenticated ? link_->user_id : std::string()),
      terminal_(shell.terminal),
      width_(shell.width),
      height_(shell.height),
      registering_(!link_->authenticated) {
  link_->transport = this;
}

SshTransport::~SshTransport() { close(); }

void SshTransport::on_start() {
  started_ = true;
  if (!terminal_.empty() && events().terminal_type) events().terminal_type(terminal_);
  if (events().window_size) events().window_size(width_, height_);
  if (registering_) {
    // After the board's greeting, as if the caller had typed it.
    type_new_ = loop_.add_timer(std::chrono::milliseconds(0), [this] {
      // Cleared before received(), so that a close() from within it finds no timer to cancel.
      type_new_ = 0;
      received("NEW\r");
    });
  }
}

void SshTransport::window_changed(int width, int height) {
  if (started_ && events().window_size) events().window_size(width, height);
}

std::size_t SshTransport::pending_output() const {
  if (closed_) return 0;
  int in_socket = 0;
  // A failed query counts as an empty socket; the other two amounts still count.
  if (ioctl(link_->board_fd, TIOCOUTQ, &in_socket) != 0 || in_socket < 0) in_socket = 0;
  return StreamTransport::pending_output() + static_cast<std::size_t>(in_socket) + link_->thread_output;
}

void SshTransport::close() {
  // An explicit close() is followed by another from the destructor, so each step here must bear
  // being run twice.
  closed_ = true;
  if (type_new_ != 0) loop_.cancel_timer(type_new_);
  type_new_ = 0;
  StreamTransport::close();
  if (link_) {
    link_->transport = nullptr;
    server_.hang_up(*link_);
  }
}

}  // namespace server
