// SSH connections, through libssh's server API. Every SSH connection runs its key exchange
// and authentication on a thread of its own, so the board's thread never runs the key
// exchange's crypto or waits on a slow peer during it; the thread asks the board a few
// questions and tells it a few notes:
//   - a password (password or keyboard-interactive method) or a public key to check,
//   - the shell request with the terminal type and window size, which hands the connection
//     over (SshConnection: the session and its one channel, non-blocking from then on); the
//     thread ends there, and the board's thread serves the shell (server/ssh/ssh_transport.h),
//   - the end of a connection that never reached the shell.
//
// Guarantees:
//  - Nothing of the caller reaches the board before the caller is authenticated and has
//    asked for a shell.
//  - The key exchange acknowledges each of the caller's packets at once, so a client that
//    holds a packet back until the one before it is acknowledged (Nagle's algorithm) never
//    waits for a delayed acknowledgement; it ends within timeout_seconds.
//  - Questions and notes reach the board on its own thread, from EventLoop::run; a question
//    waits, on the connection's thread only, until the board answers it or hangs up.
//  - Only the session channel with a pty and a shell is served, one per connection; exec,
//    subsystem, agent and X11 requests, port forwarding and further channels are refused.
//  - User name "new" (any case) is authenticated by the "none" method, for registration.
//  - hang_up() ends a connection before its shell; finish() ends one after it, sending what
//    the board said last while the caller takes it; close() ends them all and waits for the
//    threads. A connection's thread touches nothing of the board's, and only the mutex
//    guarded fields of its SshLink; after the hand-over it touches nothing at all.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/net/event_loop.h"
#include "server/ssh/ssh_host_key.h"

struct ssh_bind_struct;
struct ssh_session_struct;
struct ssh_channel_struct;
struct ssh_event_struct;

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

  // Touched on the board's thread only (server/ssh/ssh_listener.cpp).
  uint64_t id = 0;
  int failures = 0;
  std::string user_id;             // as stored, once authenticated
  bool authenticated = false;
  EventLoop::TimerId deadline = 0;
  EventLoop::TimerId delay = 0;
  bool checking = false;           // its password check waits its turn or runs
  bool overdue = false;            // the deadline passed meanwhile
};

// A connection past its shell request, on the board's thread: libssh's session, non-blocking,
// with its one channel and an event that polls the session's socket only. Owned by one
// SshTransport, then by the SshServer while its last output goes out; the destructor ends
// the channel (with exit status 0 when orderly) and the connection.
class SshConnection {
 public:
  SshConnection(ssh_session_struct* session, ssh_channel_struct* channel);
  ~SshConnection();
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;

  ssh_session_struct* session() const { return session_; }
  ssh_channel_struct* channel() const { return channel_; }
  int fd() const;
  // Read and handle what the caller sent, and write what libssh holds, without waiting.
  // False once the connection is broken or the caller closed the channel.
  bool pump();
  // Pass bytes from the front of out into libssh: only while libssh has written all it
  // held to the socket and the caller's window is open, a chunk at a time, so that libssh
  // holds at most one chunk. False on an error.
  bool write(std::string& out);
  bool write_pending() const;
  bool window_shut() const;
  // Bytes libssh may hold on their way to the caller.
  std::size_t held() const;
  void set_orderly() { orderly_ = true; }
  // What pump() says after the caller's bytes were handled elsewhere (SshRound).
  bool alive() const;
  // Move the session's socket into another event for one poll, and back to its own.
  bool lend(ssh_event_struct* to);
  void take_back(ssh_event_struct* from);

  static constexpr std::size_t kChunk = 16384;

 private:
  ssh_session_struct* session_;
  ssh_channel_struct* channel_;
  ssh_event_struct* event_ = nullptr;
  bool orderly_ = false;
};

// The shells whose sockets one round of the board's loop found ready, pumped together after
// the round's events with one poll of all their sockets instead of one poll each: at
// saturation one system call serves the lines of every caller ready at once, and a round
// with one ready shell pumps it as before. Each joined connection gets its pumped(alive)
// call once, in the order they joined; a connection that leaves before its turn gets none.
// When the poll fails (one of the sockets broke under it), each pumps on its own, so the
// others are served in the same round and the broken one reports itself. Board's thread only.
class SshRound {
 public:
  explicit SshRound(EventLoop& loop);
  ~SshRound();
  SshRound(const SshRound&) = delete;
  SshRound& operator=(const SshRound&) = delete;

  // Joining again before the turn keeps the first turn.
  void join(SshConnection& connection, std::function<void(bool alive)> pumped);
  void leave(const SshConnection& connection);

 private:
  struct Turn {
    SshConnection* connection;
    std::function<void(bool)> pumped;
  };
  void run();

  EventLoop& loop_;
  ssh_event_struct* event_ = nullptr;
  std::vector<Turn> waiting_;
  std::vector<Turn> running_;
  EventLoop::TimerId timer_ = 0;
};

struct SshNote {
  enum class Kind { kPassword, kPublicKey, kShell, kRefused, kEnded };
  Kind kind = Kind::kPassword;
  std::shared_ptr<SshLink> link;
  uint64_t question = 0;           // kPassword, kPublicKey: answer with this
  std::string user;
  std::string password;            // kPassword; wiped after the board's handler returns
  std::string key_type, key_data;  // kPublicKey
  bool key_signed = false;         // kPublicKey: the client proved it holds the key
  std::string terminal;            // kShell
  int width = 0, height = 0;       // kShell
  std::shared_ptr<SshConnection> connection;   // kShell: the hand-over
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

  // Serve an accepted connection up to its shell. Null, with tcp_fd closed, when no thread
  // could be had.
  std::shared_ptr<SshLink> serve(int tcp_fd, std::string peer);
  void answer(SshLink& link, uint64_t question, bool yes);
  void hang_up(SshLink& link);
  // End a connection past its shell once out (what the board said last) has gone out;
  // sooner when the caller's window is shut or timeout_seconds have passed. Never waits.
  void finish(std::shared_ptr<SshConnection> connection, std::string out);
  void close();
  // Where the shells' transports pump their connections.
  SshRound& round() { return round_; }

  struct Session;   // one connection, served on its own thread
  struct Shared;

 private:
  void notes_ready();
  void reap();
  struct Ending;   // a connection whose last output goes out
  void ending_ready(Ending& e);
  void end(Ending& e);

  EventLoop& loop_;
  NoteHandler handler_;
  std::shared_ptr<Shared> shared_;
  bool watching_ = false;
  std::vector<std::unique_ptr<Session>> sessions_;
  std::vector<std::unique_ptr<Ending>> endings_;
  SshRound round_;
};

}  // namespace server
