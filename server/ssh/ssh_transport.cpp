#include "server/ssh/ssh_transport.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <algorithm>

#include "host/storage.h"

// libssh marks its message accessors deprecated in favour of callbacks that must answer
// at once; the shell's requests are answered at once here, but with the same accessors
// the connection's thread uses before the shell.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace server {

namespace {

// During the shell: window changes are taken, everything else is refused.
int shell_message(ssh_session, ssh_message msg, void* userdata) {
  auto* t = static_cast<SshTransport*>(userdata);
  const int type = ssh_message_type(msg);
  const int subtype = ssh_message_subtype(msg);
  if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_WINDOW_CHANGE) {
    t->window_changed(ssh_message_channel_request_pty_width(msg), ssh_message_channel_request_pty_height(msg));
    ssh_message_channel_request_reply_success(msg);
    return 0;
  }
  // Logged: what would open a way past the board. Keep-alives and the like are only refused.
  if (type == SSH_REQUEST_CHANNEL_OPEN) {
    t->refused("another channel or port forwarding");
  } else if (type == SSH_REQUEST_GLOBAL && subtype == SSH_GLOBAL_REQUEST_TCPIP_FORWARD) {
    t->refused("port forwarding");
  } else if (type == SSH_REQUEST_CHANNEL &&
             (subtype == SSH_CHANNEL_REQUEST_EXEC || subtype == SSH_CHANNEL_REQUEST_SUBSYSTEM)) {
    t->refused("a command or subsystem during the shell");
  }
  return 1;   // libssh answers it with a failure
}

// libssh answers an agent forwarding request itself (no agent is ever set up).
void agent_requested(ssh_session, ssh_channel, void* userdata) {
  static_cast<SshTransport*>(userdata)->refused("agent forwarding");
}

// Any call into libssh may read the socket and leave the caller's data in the channel's
// buffer (a write does, for instance), where no event of the socket tells of it any more:
// the transport hears of every arrival here and reads it in the next round. Nothing is
// taken (0), so libssh keeps the bytes for take_input.
int data_arrived(ssh_session, ssh_channel, void*, uint32_t, int, void* userdata) {
  static_cast<SshTransport*>(userdata)->note_arrival();
  return 0;
}

}  // namespace

SshTransport::SshTransport(EventLoop& loop, SshServer& server, std::shared_ptr<SshLink> link, const SshNote& shell)
    : loop_(loop),
      server_(server),
      link_(std::move(link)),
      connection_(shell.connection),
      fd_(connection_->fd()),
      user_(link_->authenticated ? link_->user_id : std::string()),
      terminal_(shell.terminal),
      width_(shell.width),
      height_(shell.height),
      registering_(!link_->authenticated),
      channel_callbacks_(std::make_unique<ssh_channel_callbacks_struct>()) {
  channel_callbacks_->userdata = this;
  channel_callbacks_->channel_auth_agent_req_function = agent_requested;
  channel_callbacks_->channel_data_function = data_arrived;
  ssh_callbacks_init(channel_callbacks_.get());
  ssh_add_channel_callbacks(connection_->channel(), channel_callbacks_.get());
  ssh_set_message_callback(connection_->session(), shell_message, this);
}

SshTransport::~SshTransport() { close(); }

void SshTransport::start(Events events) {
  events_ = std::move(events);
  started_ = true;
  watching_ = loop_.watch(fd_, EPOLLIN, [this](uint32_t) { ready(); });
  watched_ = EPOLLIN;
  if (!terminal_.empty() && events_.terminal_type) events_.terminal_type(terminal_);
  if (events_.window_size) events_.window_size(width_, height_);
  if (registering_) {
    // After the board's greeting, as if the caller had typed it.
    type_new_ = loop_.add_timer(std::chrono::milliseconds(0), [this] {
      type_new_ = 0;
      if (events_.data) events_.data("NEW\r");
    });
  }
  // What came with the shell request, or after it, may already be in libssh.
  read_again();
}

void SshTransport::window_changed(int width, int height) {
  window_ = true;
  new_width_ = width;
  new_height_ = height;
}

void SshTransport::refused(const std::string& what) {
  host::audit("ssh request refused", what + " from " + link_->peer);
}

void SshTransport::ready() {
  if (closed_) return;
  server_.round().join(*connection_, [this](bool alive) { pumped(alive); });
}

void SshTransport::pumped(bool alive) {
  if (closed_ || dropped_) return;
  if (!alive) {
    if (input_) take_input(kReadShare);   // what the caller said before leaving
    dropped();
    return;
  }
  if (window_ && started_) {
    window_ = false;
    if (events_.window_size) events_.window_size(new_width_, new_height_);
    if (closed_) return;
  }
  // Output that waited for the caller's window or socket goes on first; what the input
  // makes now goes at the end of the round, with the board's answer, in one packet.
  if (!out_.empty()) flush();
  if (closed_) return;
  if (input_) take_input(kReadShare);
  if (!closed_ && !left()) update_watch();
}

bool SshTransport::left() {
  if (!ssh_channel_is_eof(connection_->channel()) || ssh_channel_poll(connection_->channel(), 0) > 0) return false;
  dropped();   // the caller closed its side and everything it sent was read
  return true;
}

void SshTransport::take_input(std::size_t limit) {
  char buffer[8192];
  for (std::size_t taken = 0; taken < limit && !closed_;) {
    arrived_ = false;
    const int n = ssh_channel_read_nonblocking(connection_->channel(), buffer,
                                               static_cast<uint32_t>(std::min(sizeof buffer, limit - taken)), 0);
    if (n <= 0) {
      arrived_ = false;   // libssh holds nothing now
      return;
    }
    if (events_.input_arrived) events_.input_arrived();
    if (events_.data) events_.data(std::string_view(buffer, static_cast<std::size_t>(n)));
    taken += static_cast<std::size_t>(n);
    if (!input_ && limit == kReadShare) return;
    if (static_cast<std::size_t>(n) < sizeof buffer && !arrived_) return;   // libssh held no more
  }
  // The share is used up: the rest is read in the next round, after every other caller's.
  if (!closed_ && input_) read_again();
}

void SshTransport::read_again() {
  if (again_ != 0 || closed_) return;
  again_ = loop_.add_timer(std::chrono::milliseconds(0), [this] {
    again_ = 0;
    if (input_ && !closed_) take_input(kReadShare);
    if (!closed_ && !left()) update_watch();
  });
}

void SshTransport::dropped() {
  if (dropped_) return;
  dropped_ = true;
  if (watching_) loop_.unwatch(fd_);
  watching_ = false;
  if (events_.hung_up) events_.hung_up("connection dropped");
}

void SshTransport::send(std::string_view bytes) {
  if (closed_ || bytes.empty()) return;
  const bool was_empty = out_.empty();
  out_.append(bytes);
  if (was_empty && events_.output_queued) events_.output_queued();
  if (out_.size() > kFlushAt) flush();
}

void SshTransport::flush() {
  if (closed_ || dropped_) return;
  if (!connection_->write(out_)) {
    out_.clear();   // the connection is broken; the next pump reports it
    return;
  }
  update_watch();
}

std::size_t SshTransport::pending_output() const {
  if (closed_) return 0;
  return out_.size() + connection_->held();
}

void SshTransport::set_input(bool on) {
  if (input_ == on) return;
  input_ = on;
  if (on) read_again();   // what waited in libssh while input was held
  update_watch();
}

void SshTransport::drain_input() {
  if (closed_) return;
  connection_->pump();
  const int waiting = ssh_channel_poll(connection_->channel(), 0);
  if (waiting > 0) take_input(static_cast<std::size_t>(waiting));
}

// The caller's socket is read while input is taken, and while the board's output waits
// (for the caller's window to open); it is written when libssh holds what it could not
// write at once.
void SshTransport::update_watch() {
  if (!watching_ || closed_ || dropped_) return;
  if (arrived_ && input_) read_again();   // data libssh took in outside take_input
  const bool pending = connection_->write_pending();
  const uint32_t want = (input_ || pending || !out_.empty() ? EPOLLIN : 0u) | (pending ? EPOLLOUT : 0u);
  if (want == watched_) return;
  loop_.modify(fd_, want);
  watched_ = want;
}

void SshTransport::close() {
  if (closed_) return;
  closed_ = true;
  if (type_new_ != 0) loop_.cancel_timer(type_new_);
  if (again_ != 0) loop_.cancel_timer(again_);
  type_new_ = again_ = 0;
  if (watching_) loop_.unwatch(fd_);
  watching_ = false;
  server_.round().leave(*connection_);
  ssh_set_message_callback(connection_->session(), nullptr, nullptr);
  ssh_remove_channel_callbacks(connection_->channel(), channel_callbacks_.get());
  server_.finish(std::move(connection_), std::move(out_));
}

void SshTransport::refuse(std::string_view text) {
  out_.assign(text);
  close();
}

}  // namespace server
