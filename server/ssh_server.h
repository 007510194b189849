// SSH connections, through libssh's server API. Every SSH connection runs its protocol work
// (key exchange, authentication, encryption, window handling) on a thread of its own, so
// the board's thread never runs crypto or waits on a slow peer; what the board sees of a
// caller is a local socket carrying plain bytes both ways, and a few questions and notes:
//   - a password (password or keyboard-interactive method) or a public key to check,
//   - the shell request with the terminal type and window size,
//   - window changes,
//   - the end of a connection that never reached the shell (after the shell, the end
//     shows as the end of the socket).
//
// Guarantees:
//  - Nothing is passed to the board's socket before the caller is authenticated and has
//    asked for a shell; after that the bytes pass unchanged both ways (8-bit clean).
//  - Questions and notes reach the board on its own thread, from EventLoop::run; a question
//    waits, on the connection's thread only, until the board answers it or hangs up.
//  - Only the session channel with a pty and a shell is served, one per connection; exec,
//    subsystem, agent and X11 requests, port forwarding and further channels are refused.
//  - User name "new" (any case) is authenticated by the "none" method, for registration.
//  - hang_up() ends a connection at any stage; close() ends them all and waits for their
//    threads. A connection's thread touches nothing of the board's, and only the mutex
//    guarded fields of its SshLink.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/event_loop.h"
#include "server/ssh_host_key.h"

struct ssh_bind_struct;

namespace server {

// What a connection's thread and the board share.
struct SshLink {
  std::string peer;                // the caller's address
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t asked = 0;              // the question being asked
  uint64_t answered = 0;           // the question the answer is for
  bool answer = false;
  bool closed = false;             // the board hung up
  int tcp_fd = -1;                 // the caller's socket, while the thread holds it
  std::atomic<bool> in_shell{false};
  int board_fd = -1;               // the board's end of the plain-byte socket
  // Bytes of the board's output the connection's thread holds (read from the socket,
  // not yet written to the caller's).
  std::atomic<std::size_t> thread_output{0};

  // Touched on the board's thread only (server/ssh_listener.cpp).
  uint64_t id = 0;
  int failures = 0;
  std::string user_id;             // as stored, once authenticated
  bool authenticated = false;
  EventLoop::TimerId deadline = 0;
  EventLoop::TimerId delay = 0;
  bool checking = false;           // its password check waits its turn or runs
  bool overdue = false;            // the deadline passed meanwhile
  class SshTransport* transport = nullptr;   // once attached to the board
};

struct SshNote {
  enum class Kind { kPassword, kPublicKey, kShell, kWindow, kRefused, kEnded };
  Kind kind = Kind::kPassword;
  std::shared_ptr<SshLink> link;
  uint64_t question = 0;           // kPassword, kPublicKey: answer with this
  std::string user;
  std::string password;            // kPassword; wiped after the board's handler returns
  std::string key_type, key_data;  // kPublicKey
  bool key_signed = false;         // kPublicKey: the client proved it holds the key
  std::string terminal;            // kShell
  int width = 0, height = 0;       // kShell, kWindow
  std::string what;                // kRefused: the request refused, for the audit log
};

class SshServer {
 public:
  using NoteHandler = std::function<void(SshNote&)>;

  SshServer(EventLoop& loop, NoteHandler handler);
  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  // Take the host key; timeout_seconds bounds every wait for the caller in libssh.
  bool start(SshKey host_key, int timeout_seconds, std::string* error);

  // Serve an accepted connection; link->board_fd is the board's end of the plain-byte
  // socket (non-blocking). Null, with tcp_fd closed, when no thread or socket could be had.
  std::shared_ptr<SshLink> serve(int tcp_fd, std::string peer);
  std::size_t connections() const { return sessions_.size(); }   // threads not yet reaped
  void answer(SshLink& link, uint64_t question, bool yes);
  void hang_up(SshLink& link);
  void close();

  struct Session;   // one connection, served on its own thread
  struct Shared;

 private:
  void notes_ready();
  void reap();

  EventLoop& loop_;
  NoteHandler handler_;
  std::shared_ptr<Shared> shared_;
  bool watching_ = false;
  std::vector<std::unique_ptr<Session>> sessions_;
};

}  // namespace server
