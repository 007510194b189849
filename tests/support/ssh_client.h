// End-to-end support: OpenSSH's ssh client on a pseudo-terminal, talking to a test board.
//
// Every client runs with a home folder of its own (SshHome): its own known_hosts and
// keys, -F /dev/null, no agent and no escape character, so the machine's ~/.ssh is never
// read. The pty's window size is the one given, and window_size() changes it the way a
// resized terminal does (ssh sends the window change). Every wait has a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/text_reader.h"

namespace e2e {

// A temporary HOME for ssh: known_hosts, and an Ed25519 key pair made on demand.
class SshHome {
 public:
  SshHome();
  ~SshHome();
  SshHome(const SshHome&) = delete;
  SshHome& operator=(const SshHome&) = delete;

  const std::string& dir() const { return dir_; }
  std::string known_hosts() const { return dir_ + "/known_hosts"; }
  // Make the key pair (once); the path of the private key, and of its ".pub".
  std::string key();
  std::string public_key_line();
  // An empty ssh-agent of its own, started once and stopped with the home: its socket.
  std::string agent();

 private:
  std::string dir_;
  pid_t agent_ = -1;
};

struct SshOptions {
  std::string user;
  bool strict_host_key = false;   // true: the host key must already be in known_hosts
  bool use_key = false;           // offer the home's key (only publickey then)
  std::vector<std::string> extra; // more ssh arguments, before the destination
  std::string command;            // a remote command instead of the shell
  std::string agent;              // an agent's socket (SshHome::agent), offered and forwarded
  // No height and a terminal type without ANSI: the board's pauses and colour only
  // when a test asks for them.
  int width = 80, height = 0;
  std::string term = "dumb";
};

// expect waits 10 s unless told otherwise.
class SshClient : public TextReader {
 public:
  SshClient(SshHome& home, int port, const SshOptions& options);
  ~SshClient();
  SshClient(const SshClient&) = delete;
  SshClient& operator=(const SshClient&) = delete;

  void send(const std::string& bytes);
  void line(const std::string& text) { send(text + "\r"); }
  void window_size(int width, int height);
  // Write what the pty takes now, reading nothing: a caller who types and never reads.
  // The bytes written.
  std::size_t send_unread(const std::string& bytes);
  // Waits for ssh to end; its exit status, or -1 on the deadline.
  int wait_exit(std::chrono::milliseconds deadline = std::chrono::seconds(10));
  int fd() const { return master_; }
  void read_some(std::chrono::milliseconds wait) override;

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace e2e
