#include "server/ssh/ssh_server.h"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <deque>

// libssh marks its message accessors deprecated in favour of callbacks that must answer
// at once; the messages are kept because a password or key question waits for the board.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace server {

namespace {

// A connection's thread needs little stack: libssh's work is on the heap.
constexpr std::size_t kThreadStack = 512 * 1024;

bool is_new_user(const char* user) {
  if (user == nullptr || std::strlen(user) != 3) return false;
  return std::toupper(static_cast<unsigned char>(user[0])) == 'N' &&
         std::toupper(static_cast<unsigned char>(user[1])) == 'E' &&
         std::toupper(static_cast<unsigned char>(user[2])) == 'W';
}

void wipe(std::string& secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

// The key exchange, with this thread's own wait between libssh's steps instead of libssh's,
// so that every segment of the caller's is acknowledged at once (TCP_QUICKACK, which the
// kernel drops again whenever the board answers quickly). A client with Nagle's algorithm
// on holds a packet back until the one before it is acknowledged: libssh's client sends its
// KEXINIT and its key share back to back, and waited the 40 ms of the board's delayed
// acknowledgement on every login. Bounded by timeout_seconds; false on a failure, the
// deadline, or a socket cut by hang_up().
bool exchange_keys(ssh_session session, int timeout_seconds) {
  const int fd = ssh_get_fd(session);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  ssh_set_blocking(session, 0);
  for (;;) {
    const int rc = ssh_handle_key_exchange(session);
    if (rc == SSH_OK) break;
    if (rc != SSH_AGAIN) return false;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, static_cast<short>(POLLIN | ((ssh_get_status(session) & SSH_WRITE_PENDING) != 0 ? POLLOUT : 0)), 0};
    if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    if ((p.revents & POLLNVAL) != 0) return false;
  }
  ssh_set_blocking(session, 1);
  return true;
}

}  // namespace

// What the server and every connection's thread share: the host key's bind object and
// the notes on their way to the board.
struct SshServer::Shared {
  ~Shared() {
    if (bind != nullptr) ssh_bind_free(bind);
    if (wake_fd >= 0) ::close(wake_fd);
  }
  std::mutex bind_mutex;
  ssh_bind bind = nullptr;
  int timeout_seconds = 30;
  int wake_fd = -1;
  std::mutex notes_mutex;
  std::deque<SshNote> notes;

  // A copy goes to the board (which wipes its password); the caller wipes its own.
  void post(const SshNote& note) {
    {
      std::lock_guard<std::mutex> lock(notes_mutex);
      notes.push_back(note);
    }
    wake();
  }
  void wake() {
    const uint64_t one = 1;
    (void)!write(wake_fd, &one, sizeof one);
  }
};

struct SshServer::Session {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<SshLink> link;
  pthread_t thread{};
  std::atomic<bool> done{false};
  // Requests libssh takes itself and reports only here (agent forwarding).
  ssh_channel_callbacks_struct channel_callbacks{};

  // The connection's whole life, on its own thread.
  void run();
  // Post a question and wait for the board's answer; false when the board hung up.
  // The note's password is wiped.
  bool ask(SshNote& note);
  bool closed() {
    std::lock_guard<std::mutex> lock(link->mutex);
    return link->closed;
  }
  void refused(const std::string& what) {
    SshNote note;
    note.kind = SshNote::Kind::kRefused;
    note.link = link;
    note.what = what;
    shared->post(std::move(note));
  }
  bool authenticate_and_open(ssh_session session, ssh_channel* channel, SshNote* shell);
};

namespace {

void* session_thread(void* arg) {
  static_cast<SshServer::Session*>(arg)->run();
  return nullptr;
}

// libssh answers an agent forwarding request itself (no agent is ever set up); it is only
// logged.
void agent_requested(ssh_session, ssh_channel, void* userdata) {
  static_cast<SshServer::Session*>(userdata)->refused("agent forwarding");
}

}  // namespace

bool SshServer::Session::ask(SshNote& note) {
  std::unique_lock<std::mutex> lock(link->mutex);
  if (link->closed) {
    wipe(note.password);
    return false;
  }
  const uint64_t question = ++link->asked;
  note.question = question;
  note.link = link;
  lock.unlock();
  shared->post(note);
  wipe(note.password);
  lock.lock();
  link->changed.wait(lock, [&] { return link->closed || link->answered == question; });
  return !link->closed && link->answered == question && link->answer;
}

void SshServer::Session::run() {
  ssh_session session = ssh_new();
  ssh_channel channel = nullptr;
  bool handed_over = false;
  if (session != nullptr) {
    const long timeout = shared->timeout_seconds;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
    int rc;
    {
      std::lock_guard<std::mutex> lock(shared->bind_mutex);
      rc = ssh_bind_accept_fd(shared->bind, session, link->tcp_fd);
    }
    if (rc == SSH_OK) {
      handed_over = true;
      SshNote shell;
      if (exchange_keys(session, shared->timeout_seconds) && authenticate_and_open(session, &channel, &shell)) {
        // From here on the board's thread alone touches the session: nothing of this
        // thread's stays in it.
        ssh_remove_channel_callbacks(channel, &channel_callbacks);
        ssh_set_blocking(session, 0);
        {
          std::lock_guard<std::mutex> lock(link->mutex);
          link->tcp_fd = -1;   // the session holds it now
          link->in_shell = true;
        }
        shell.connection = std::make_shared<SshConnection>(session, channel);
        session = nullptr;
        channel = nullptr;
        shared->post(std::move(shell));
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(link->mutex);
    if (!handed_over && link->tcp_fd >= 0) ::close(link->tcp_fd);
    link->tcp_fd = -1;   // libssh closes it with the session, below
  }
  if (session != nullptr) {
    if (channel != nullptr) ssh_channel_free(channel);
    ssh_disconnect(session);
    ssh_free(session);
  }
  if (!link->in_shell) {
    SshNote note;
    note.kind = SshNote::Kind::kEnded;
    note.link = link;
    shared->post(std::move(note));
  }
  done = true;
  shared->wake();   // the board joins this thread
}

bool SshServer::Session::authenticate_and_open(ssh_session session, ssh_channel* channel, SshNote* shell) {
  channel_callbacks.userdata = this;
  channel_callbacks.channel_auth_agent_req_function = agent_requested;
  ssh_callbacks_init(&channel_callbacks);
  ssh_set_auth_methods(session, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY | SSH_AUTH_METHOD_INTERACTIVE);
  bool authenticated = false;
  bool pty = false;
  std::string kbdint_user;
  shell->kind = SshNote::Kind::kShell;
  shell->link = link;
  while (!closed()) {
    ssh_message msg = ssh_message_get(session);
    if (msg == nullptr) return false;   // the caller left, broke the protocol, or timed out
    bool replied = false;
    const int type = ssh_message_type(msg);
    const int subtype = ssh_message_subtype(msg);
    if (type == SSH_REQUEST_AUTH && !authenticated) {
      const char* user = ssh_message_auth_user(msg);
      if (is_new_user(user) && subtype == SSH_AUTH_METHOD_NONE) {
        ssh_message_auth_reply_success(msg, 0);
        authenticated = replied = true;
        shell->user = "NEW";
      } else if (subtype == SSH_AUTH_METHOD_PASSWORD && user != nullptr) {
        SshNote note;
        note.kind = SshNote::Kind::kPassword;
        note.user = user;
        const char* password = ssh_message_auth_password(msg);
        note.password = password != nullptr ? password : "";
        if (ask(note)) {
          ssh_message_auth_reply_success(msg, 0);
          authenticated = replied = true;
          shell->user = user;
        }
      } else if (subtype == SSH_AUTH_METHOD_INTERACTIVE) {
        // The response carries no user name: it is the one of the request.
        if (!ssh_message_auth_kbdint_is_response(msg)) {
          kbdint_user = user != nullptr ? user : "";
          const char* prompts[] = {"Password: "};
          char echo[] = {0};
          ssh_message_auth_interactive_request(msg, "", "", 1, prompts, echo);
          replied = true;
        } else if (ssh_userauth_kbdint_getnanswers(session) == 1) {
          SshNote note;
          note.kind = SshNote::Kind::kPassword;
          note.user = kbdint_user;
          const char* answer = ssh_userauth_kbdint_getanswer(session, 0);
          note.password = answer != nullptr ? answer : "";
          if (ask(note)) {
            ssh_message_auth_reply_success(msg, 0);
            authenticated = replied = true;
            shell->user = kbdint_user;
          }
        }
      } else if (subtype == SSH_AUTH_METHOD_PUBLICKEY && user != nullptr) {
        ssh_key key = ssh_message_auth_pubkey(msg);
        const auto state = ssh_message_auth_publickey_state(msg);
        char* blob = nullptr;
        if (key != nullptr && (state == SSH_PUBLICKEY_STATE_NONE || state == SSH_PUBLICKEY_STATE_VALID) &&
            ssh_pki_export_pubkey_base64(key, &blob) == SSH_OK) {
          SshNote note;
          note.kind = SshNote::Kind::kPublicKey;
          note.user = user;
          note.key_type = ssh_key_type_to_char(ssh_key_type(key));
          note.key_data = blob;
          note.key_signed = state == SSH_PUBLICKEY_STATE_VALID;
          ssh_string_free_char(blob);
          if (ask(note)) {
            if (state == SSH_PUBLICKEY_STATE_VALID) {
              ssh_message_auth_reply_success(msg, 0);
              authenticated = true;
              shell->user = user;
            } else {
              ssh_message_auth_reply_pk_ok_simple(msg);
            }
            replied = true;
          }
        }
      }
    } else if (type == SSH_REQUEST_CHANNEL_OPEN && authenticated) {
      if (subtype == SSH_CHANNEL_SESSION && *channel == nullptr) {
        *channel = ssh_message_channel_request_open_reply_accept(msg);
        replied = *channel != nullptr;
        if (*channel != nullptr) ssh_set_channel_callbacks(*channel, &channel_callbacks);
      } else {
        refused(subtype == SSH_CHANNEL_SESSION ? "a second channel" : "port forwarding");
      }
    } else if (type == SSH_REQUEST_CHANNEL && *channel != nullptr &&
               ssh_message_channel_request_channel(msg) == *channel) {
      if (subtype == SSH_CHANNEL_REQUEST_PTY) {
        const char* term = ssh_message_channel_request_pty_term(msg);
        shell->terminal = term != nullptr ? term : "";
        shell->width = ssh_message_channel_request_pty_width(msg);
        shell->height = ssh_message_channel_request_pty_height(msg);
        pty = true;
        ssh_message_channel_request_reply_success(msg);
        replied = true;
      } else if (subtype == SSH_CHANNEL_REQUEST_WINDOW_CHANGE) {
        shell->width = ssh_message_channel_request_pty_width(msg);
        shell->height = ssh_message_channel_request_pty_height(msg);
        ssh_message_channel_request_reply_success(msg);
        replied = true;
      } else if (subtype == SSH_CHANNEL_REQUEST_SHELL) {
        ssh_message_channel_request_reply_success(msg);
        ssh_message_free(msg);
        if (!pty) shell->terminal.clear();
        return true;
      } else if (subtype == SSH_CHANNEL_REQUEST_EXEC) {
        refused("a command (exec)");
      } else if (subtype == SSH_CHANNEL_REQUEST_SUBSYSTEM) {
        refused("a subsystem");
      } else if (subtype == SSH_CHANNEL_REQUEST_X11) {
        refused("X11 forwarding");
      } else if (subtype == SSH_CHANNEL_REQUEST_UNKNOWN) {
        refused("an unknown channel request");
      }
    } else if (type == SSH_REQUEST_GLOBAL && subtype == SSH_GLOBAL_REQUEST_TCPIP_FORWARD) {
      refused("port forwarding");
    }
    if (!replied && !closed()) ssh_message_reply_default(msg);   // a hung-up caller gets no reply
    ssh_message_free(msg);
  }
  return false;
}

SshConnection::SshConnection(ssh_session session, ssh_channel channel)
    : session_(session), channel_(channel), event_(ssh_event_new()) {
  if (event_ != nullptr) ssh_event_add_session(event_, session_);
}

SshConnection::~SshConnection() {
  if (event_ != nullptr) {
    ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
  }
  if (orderly_) ssh_channel_request_send_exit_status(channel_, 0);
  ssh_channel_send_eof(channel_);
  ssh_channel_close(channel_);
  ssh_channel_free(channel_);
  ssh_disconnect(session_);
  ssh_free(session_);
}

int SshConnection::fd() const { return ssh_get_fd(session_); }

bool SshConnection::pump() {
  if (event_ == nullptr || ssh_event_dopoll(event_, 0) == SSH_ERROR) return false;
  return ssh_is_connected(session_) && !ssh_channel_is_closed(channel_);
}

bool SshConnection::write_pending() const { return (ssh_get_status(session_) & SSH_WRITE_PENDING) != 0; }

bool SshConnection::window_shut() const { return ssh_channel_window_size(channel_) == 0; }

bool SshConnection::alive() const { return ssh_is_connected(session_) && !ssh_channel_is_closed(channel_); }

bool SshConnection::lend(ssh_event to) {
  if (event_ == nullptr || ssh_event_remove_session(event_, session_) != SSH_OK) return false;
  if (ssh_event_add_session(to, session_) == SSH_OK) return true;
  ssh_event_add_session(event_, session_);
  return false;
}

void SshConnection::take_back(ssh_event from) {
  ssh_event_remove_session(from, session_);
  ssh_event_add_session(event_, session_);
}

std::size_t SshConnection::held() const { return write_pending() ? kChunk : 0; }

bool SshConnection::write(std::string& out) {
  while (!out.empty() && !write_pending()) {
    const std::size_t window = ssh_channel_window_size(channel_);
    if (window == 0) return true;
    const auto n = static_cast<uint32_t>(std::min({out.size(), window, kChunk}));
    const int written = ssh_channel_write(channel_, out.data(), n);
    if (written == SSH_ERROR) return false;
    if (written <= 0) return true;
    out.erase(0, static_cast<std::size_t>(written));
  }
  return true;
}

SshRound::SshRound(EventLoop& loop) : loop_(loop), event_(ssh_event_new()) {}

SshRound::~SshRound() {
  if (timer_ != 0) loop_.cancel_timer(timer_);
  if (event_ != nullptr) ssh_event_free(event_);
}

void SshRound::join(SshConnection& connection, std::function<void(bool alive)> pumped) {
  for (const Turn& t : waiting_) {
    if (t.connection == &connection) return;
  }
  waiting_.push_back(Turn{&connection, std::move(pumped)});
  // A timer due now runs after every event of the round has been handled.
  if (timer_ == 0) timer_ = loop_.add_timer(std::chrono::milliseconds(0), [this] { run(); });
}

void SshRound::leave(const SshConnection& connection) {
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->connection == &connection) {
      waiting_.erase(it);
      break;
    }
  }
  for (Turn& t : running_) {
    if (t.connection == &connection) t.connection = nullptr;
  }
}

void SshRound::run() {
  timer_ = 0;
  running_.swap(waiting_);
  // libssh's poll callbacks touch only their own session's transport (they note what came),
  // so nothing joins or leaves while the sockets are lent.
  bool together = running_.size() > 1 && event_ != nullptr;
  if (together) {
    std::size_t lent = 0;
    while (lent < running_.size() && running_[lent].connection->lend(event_)) ++lent;
    together = lent == running_.size() && ssh_event_dopoll(event_, 0) != SSH_ERROR;
    for (std::size_t i = 0; i < lent; ++i) running_[i].connection->take_back(event_);
  }
  for (Turn& t : running_) {
    if (t.connection == nullptr) continue;   // its shell ended in an earlier turn
    const auto pumped = std::move(t.pumped);
    pumped(together ? t.connection->alive() : t.connection->pump());
  }
  running_.clear();
}

namespace {

// A connection the board has left takes no more requests.
int refuse_request(ssh_session, ssh_message, void*) { return 1; }

}  // namespace

// A connection the board has left, while its last output goes out.
struct SshServer::Ending {
  std::shared_ptr<SshConnection> connection;
  std::string out;
  EventLoop::TimerId deadline = 0;
  uint32_t watched = 0;
};

SshServer::SshServer(EventLoop& loop, NoteHandler handler)
    : loop_(loop), handler_(std::move(handler)), shared_(std::make_shared<Shared>()), round_(loop) {
  ssh_init();
  shared_->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

SshServer::~SshServer() { close(); }

bool SshServer::start(SshKey host_key, int timeout_seconds, std::string* error) {
  if (shared_->wake_fd < 0) {
    *error = "cannot make an eventfd for SSH";
    return false;
  }
  shared_->timeout_seconds = timeout_seconds;
  shared_->bind = ssh_bind_new();
  if (shared_->bind == nullptr ||
      ssh_bind_options_set(shared_->bind, SSH_BIND_OPTIONS_IMPORT_KEY, host_key.get()) != SSH_OK) {
    *error = "cannot set up the SSH host key";
    return false;
  }
  host_key.release();   // the bind owns it now
  watching_ = loop_.watch(shared_->wake_fd, EPOLLIN, [this](uint32_t) { notes_ready(); });
  return watching_;
}

std::shared_ptr<SshLink> SshServer::serve(int tcp_fd, std::string peer) {
  reap();
  // The caller's socket is blocking for libssh on the connection's thread, until the shell.
  fcntl(tcp_fd, F_SETFL, fcntl(tcp_fd, F_GETFL) & ~O_NONBLOCK);
  const int one = 1;
  setsockopt(tcp_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto session = std::make_unique<Session>();
  session->shared = shared_;
  session->link = std::make_shared<SshLink>();
  session->link->peer = std::move(peer);
  session->link->tcp_fd = tcp_fd;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kThreadStack);
  const int rc = pthread_create(&session->thread, &attr, session_thread, session.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    ::close(tcp_fd);
    return nullptr;
  }
  pthread_setname_np(session->thread, "torva-ssh");
  std::shared_ptr<SshLink> link = session->link;
  sessions_.push_back(std::move(session));
  return link;
}

void SshServer::answer(SshLink& link, uint64_t question, bool yes) {
  std::lock_guard<std::mutex> lock(link.mutex);
  if (question != link.asked) return;
  link.answered = question;
  link.answer = yes;
  link.changed.notify_all();
}

void SshServer::hang_up(SshLink& link) {
  std::lock_guard<std::mutex> lock(link.mutex);
  link.closed = true;
  // Before the shell, the thread may sit in libssh waiting for the caller: cut the socket
  // so that it returns. After the hand-over the board ends the connection itself.
  if (!link.in_shell && link.tcp_fd >= 0) ::shutdown(link.tcp_fd, SHUT_RDWR);
  link.changed.notify_all();
}

void SshServer::notes_ready() {
  uint64_t count = 0;
  (void)!read(shared_->wake_fd, &count, sizeof count);
  std::deque<SshNote> notes;
  {
    std::lock_guard<std::mutex> lock(shared_->notes_mutex);
    notes.swap(shared_->notes);
  }
  for (SshNote& note : notes) {
    handler_(note);
    wipe(note.password);
  }
  reap();
}

void SshServer::reap() {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if ((*it)->done) {
      pthread_join((*it)->thread, nullptr);
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

void SshServer::finish(std::shared_ptr<SshConnection> connection, std::string out) {
  if (!connection) return;
  ssh_set_message_callback(connection->session(), refuse_request, nullptr);
  auto e = std::make_unique<Ending>();
  e->connection = std::move(connection);
  e->out = std::move(out);
  Ending* ending = e.get();
  if (!loop_.watch(e->connection->fd(), 0, [this, ending](uint32_t) { ending_ready(*ending); })) return;
  e->deadline = loop_.add_timer(std::chrono::seconds(shared_->timeout_seconds), [this, ending] {
    ending->deadline = 0;
    end(*ending);
  });
  endings_.push_back(std::move(e));
  ending_ready(*ending);
}

// What the board said last goes out while the caller takes it; nothing more of the
// caller's is read (libssh keeps it, and the caller's sending window stays shut).
void SshServer::ending_ready(Ending& e) {
  SshConnection& c = *e.connection;
  if (!c.pump() || !c.write(e.out)) {
    end(e);
    return;
  }
  if (e.out.empty() && !c.write_pending()) {
    c.set_orderly();   // the caller took everything
    end(e);
    return;
  }
  if (!c.write_pending() && c.window_shut()) {
    end(e);   // the caller takes nothing more
    return;
  }
  const uint32_t want = c.write_pending() ? EPOLLIN | EPOLLOUT : EPOLLIN;
  if (want != e.watched) {
    loop_.modify(c.fd(), want);
    e.watched = want;
  }
}

void SshServer::end(Ending& e) {
  loop_.unwatch(e.connection->fd());
  if (e.deadline != 0) loop_.cancel_timer(e.deadline);
  for (auto it = endings_.begin(); it != endings_.end(); ++it) {
    if (it->get() == &e) {
      endings_.erase(it);   // the connection ends with it
      return;
    }
  }
}

void SshServer::close() {
  while (!endings_.empty()) end(*endings_.back());
  for (auto& s : sessions_) {
    hang_up(*s->link);
    std::lock_guard<std::mutex> lock(s->link->mutex);
    if (s->link->tcp_fd >= 0) ::shutdown(s->link->tcp_fd, SHUT_RDWR);
  }
  for (auto& s : sessions_) pthread_join(s->thread, nullptr);
  sessions_.clear();
  {
    std::lock_guard<std::mutex> lock(shared_->notes_mutex);
    for (SshNote& note : shared_->notes) wipe(note.password);
    shared_->notes.clear();
  }
  if (watching_) {
    loop_.unwatch(shared_->wake_fd);
    watching_ = false;
  }
}

}  // namespace server
