// The board's SSH service: the listening socket, the host key, and, on the board's thread,
// the answers to the questions of every SSH connection before it has a channel:
//   - a password (password or keyboard-interactive) is checked with Board::check_password,
//     on the password workers; a wrong one is audited ("failed login"), answered after the
//     same 1 s back-off as a telnet login, and after login_attempts of them the connection
//     is hung up;
//   - a public key is accepted when the user holds it (host/ssh_keys.h); only a key the
//     client proved it holds logs in, and that is audited ("ssh key login");
//   - the shell request attaches the caller to the board (Board::attach), which gives the
//     channel or refuses with "All lines are busy".
//
// Limits: a connection must reach its shell within ssh_handshake_timeout seconds (unless
// its password check is still waiting its turn); it is admitted at accept by the board's
// Admission (server/net/admission.h), which counts it per address and in the pool of
// ssh_handshakes connections before their shell; beyond, a caller is turned away at
// connect. Both are logged when they bite.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "server/net/admission.h"
#include "server/net/listener.h"
#include "server/ssh/ssh_server.h"

namespace server {

class Board;

class SshListener {
 public:
  // Make or load the host key of the data directory and listen on ssh_bind:ssh_port.
  static std::unique_ptr<SshListener> open(Board& board, std::string* error);
  ~SshListener();   // every SSH connection ends; their threads are joined
  SshListener(const SshListener&) = delete;
  SshListener& operator=(const SshListener&) = delete;

  int port() const { return listener_ ? listener_->port() : 0; }
  const std::string& fingerprint() const { return fingerprint_; }

 private:
  explicit SshListener(Board& board);
  void accepted(int fd, std::string peer);
  void note(SshNote& note);
  void password(SshLink& link, SshNote& note);
  void public_key(SshLink& link, const SshNote& note);
  void shell(const std::shared_ptr<SshLink>& link, const SshNote& note);
  void drop(SshLink& link);          // forget a link before its shell, and end it
  SshLink* waiting(uint64_t id);     // a link still before its shell

  Board& board_;
  EventLoop& loop_;
  SshServer server_;
  std::unique_ptr<Listener> listener_;
  std::string fingerprint_;
  std::unordered_map<uint64_t, std::shared_ptr<SshLink>> waiting_;   // before the shell, by id
  std::unordered_map<uint64_t, Admission::Slot> slots_;              // what each of them holds
  uint64_t next_id_ = 0;
};

}  // namespace server
