#include "server/ssh_server.h"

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
constexpr std::size_t kChunk = 16384;
constexpr std::size_t kSocketBuffer = 32768;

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
  int peer_fd = -1;                 // the thread's end of the plain-byte socket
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
  // False when the caller stopped taking what the board sent, or is gone.
  bool serve_shell(ssh_session session, ssh_channel channel);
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
  bool orderly = false;   // the caller took all the board said: the end is told properly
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
      if (ssh_handle_key_exchange(session) == SSH_OK && authenticate_and_open(session, &channel, &shell)) {
        link->in_shell = true;
        shared->post(std::move(shell));
        orderly = serve_shell(session, channel);
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(link->mutex);
    if (!handed_over && link->tcp_fd >= 0) ::close(link->tcp_fd);
    link->tcp_fd = -1;   // libssh closes it with the session, below
  }
  if (session != nullptr) {
    if (channel != nullptr) {
      if (orderly) ssh_channel_request_send_exit_status(channel, 0);
      ssh_channel_send_eof(channel);
      ssh_channel_close(channel);
      // After the shell the session is non-blocking: the end goes out in this time or not.
      if (orderly) ssh_blocking_flush(session, shared->timeout_seconds * 1000);
      ssh_channel_free(channel);
    }
    ssh_disconnect(session);
    ssh_free(session);
  }
  if (!link->in_shell) {
    SshNote note;
    note.kind = SshNote::Kind::kEnded;
    note.link = link;
    shared->post(std::move(note));
  }
  ::close(peer_fd);   // the board sees its socket end
  done = true;
  if (link->in_shell) shared->wake();   // the board joins this thread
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
    if (!replied) ssh_message_reply_default(msg);
    ssh_message_free(msg);
  }
  return false;
}

namespace {

struct ShellState {
  SshServer::Session* self;
};

// During the shell: window changes go to the board, everything else is refused.
int shell_message(ssh_session, ssh_message msg, void* userdata) {
  auto* s = static_cast<ShellState*>(userdata);
  if (ssh_message_type(msg) == SSH_REQUEST_CHANNEL &&
      ssh_message_subtype(msg) == SSH_CHANNEL_REQUEST_WINDOW_CHANGE) {
    SshNote note;
    note.kind = SshNote::Kind::kWindow;
    note.link = s->self->link;
    note.width = ssh_message_channel_request_pty_width(msg);
    note.height = ssh_message_channel_request_pty_height(msg);
    s->self->shared->post(std::move(note));
    ssh_message_channel_request_reply_success(msg);
    return 0;
  }
  // Logged: what would open a way past the board. Keep-alives and the like are only refused.
  const int type = ssh_message_type(msg);
  if (type == SSH_REQUEST_CHANNEL_OPEN) {
    s->self->refused("another channel or port forwarding");
  } else if (type == SSH_REQUEST_GLOBAL && ssh_message_subtype(msg) == SSH_GLOBAL_REQUEST_TCPIP_FORWARD) {
    s->self->refused("port forwarding");
  } else if (type == SSH_REQUEST_CHANNEL && (ssh_message_subtype(msg) == SSH_CHANNEL_REQUEST_EXEC ||
                                             ssh_message_subtype(msg) == SSH_CHANNEL_REQUEST_SUBSYSTEM)) {
    s->self->refused("a command or subsystem during the shell");
  }
  return 1;   // libssh answers it with a failure
}

// The board's socket is watched only for what the loop can take next; the loop does the
// work once ssh_event_dopoll returns.
int board_ready(socket_t, int, void*) { return 0; }

}  // namespace

// The shell, in libssh's non-blocking mode: no call waits for the caller, so the thread
// always sees the board's end. Each way holds at most one chunk of its own:
//  - caller to board: read from the channel only when the last chunk went to the board;
//    what stays in libssh keeps the channel's window shut, so the caller stops sending;
//  - board to caller: read from the board only when the last chunk went into libssh,
//    libssh has written everything to the caller's socket, and the caller's window is
//    open; otherwise the board's socket fills up and the board holds the rest.
// After the board's end (its socket closed, or hang_up), nothing more is read from the
// caller; what the board said last goes out while the caller takes it, and the connection
// ends as soon as the caller's window is shut or timeout_seconds have passed.
bool SshServer::Session::serve_shell(ssh_session session, ssh_channel channel) {
  ShellState state{this};
  ssh_set_message_callback(session, shell_message, &state);
  ssh_set_blocking(session, 0);
  fcntl(peer_fd, F_SETFL, fcntl(peer_fd, F_GETFL) | O_NONBLOCK);
  ssh_event event = ssh_event_new();
  if (event == nullptr) return false;
  ssh_event_add_session(event, session);
  std::string to_board, to_caller;
  short watched = 0;
  bool board_ended = false;
  bool taken = true;   // the caller took everything
  std::chrono::steady_clock::time_point deadline{};
  char buffer[kChunk];
  for (;;) {
    if (!ssh_is_connected(session) || ssh_channel_is_closed(channel)) {
      taken = false;
      break;
    }
    if (!board_ended && closed()) board_ended = true;
    // Caller to board.
    if (!board_ended && to_board.empty() && !ssh_channel_is_eof(channel)) {
      const int n = ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, 0);
      if (n == SSH_ERROR) {
        taken = false;
        break;
      }
      if (n > 0) to_board.assign(buffer, static_cast<std::size_t>(n));
    }
    if (!board_ended && !to_board.empty()) {
      const ssize_t n = write(peer_fd, to_board.data(), to_board.size());
      if (n > 0) to_board.erase(0, static_cast<std::size_t>(n));
      else if (n < 0 && errno != EAGAIN && errno != EINTR) board_ended = true;
    }
    if (!board_ended && to_board.empty() && ssh_channel_is_eof(channel)) break;   // the caller left
    // Board to caller.
    if (!to_caller.empty()) {
      const int n = ssh_channel_write(channel, to_caller.data(), static_cast<uint32_t>(to_caller.size()));
      if (n == SSH_ERROR) {
        taken = false;
        break;
      }
      if (n > 0) to_caller.erase(0, static_cast<std::size_t>(n));
    }
    const bool libssh_idle = (ssh_get_status(session) & SSH_WRITE_PENDING) == 0;
    const bool room = to_caller.empty() && libssh_idle && ssh_channel_window_size(channel) > 0;
    bool board_empty = false;
    if (room) {
      const ssize_t n = read(peer_fd, buffer, sizeof buffer);
      if (n > 0) {
        to_caller.assign(buffer, static_cast<std::size_t>(n));
        continue;   // straight into libssh
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        board_ended = true;
        board_empty = true;
      }
    }
    link->thread_output = to_caller.size() + (libssh_idle ? 0 : kChunk);
    if (board_ended) {
      if (deadline == std::chrono::steady_clock::time_point{}) {
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(shared->timeout_seconds);
      }
      if (board_empty && to_caller.empty() && libssh_idle) break;   // all said
      if (ssh_channel_window_size(channel) == 0 || std::chrono::steady_clock::now() >= deadline) {
        taken = false;   // the caller takes nothing more
        break;
      }
    }
    const short want = board_ended ? (room ? POLLIN : 0)
                                   : static_cast<short>((room ? POLLIN : 0) | (to_board.empty() ? 0 : POLLOUT));
    if (want != watched) {
      if (watched != 0) ssh_event_remove_fd(event, peer_fd);
      if (want != 0) ssh_event_add_fd(event, peer_fd, want, board_ready, &state);
      watched = want;
    }
    if (ssh_event_dopoll(event, 1000) == SSH_ERROR) {
      taken = false;
      break;
    }
  }
  if (watched != 0) ssh_event_remove_fd(event, peer_fd);
  ssh_event_remove_session(event, session);
  ssh_event_free(event);
  link->thread_output = 0;
  return taken;
}

SshServer::SshServer(EventLoop& loop, NoteHandler handler)
    : loop_(loop), handler_(std::move(handler)), shared_(std::make_shared<Shared>()) {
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
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    ::close(tcp_fd);
    return nullptr;
  }
  fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
  // The board's output waits in its own queue, where it is counted, more than here.
  const int socket_buffer = static_cast<int>(kSocketBuffer);
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &socket_buffer, sizeof socket_buffer);
  // The caller's socket is blocking for libssh on the connection's thread.
  fcntl(tcp_fd, F_SETFL, fcntl(tcp_fd, F_GETFL) & ~O_NONBLOCK);
  const int one = 1;
  setsockopt(tcp_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto session = std::make_unique<Session>();
  session->shared = shared_;
  session->link = std::make_shared<SshLink>();
  session->link->peer = std::move(peer);
  session->link->tcp_fd = tcp_fd;
  session->link->board_fd = pair[0];
  session->peer_fd = pair[1];
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kThreadStack);
  const int rc = pthread_create(&session->thread, &attr, session_thread, session.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    ::close(pair[0]);
    ::close(pair[1]);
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
  // so that it returns. In the shell, the board's closed socket ends it, after the
  // board's last words are sent.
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

void SshServer::close() {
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
