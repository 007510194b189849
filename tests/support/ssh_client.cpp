/*
 * Runs an ssh client as a child process on a pseudo-terminal and feeds its output to the text
 * waits of TextReader. SshHome owns a temporary folder and, on demand, a key pair and an agent
 * process; SshClient turns its options into an argument list, forks ssh and keeps the master end
 * of the pty. Output goes from there through read_some into data_, where expect and drain take it.
 * The home must outlive its clients, since ssh finds its keys and known_hosts in that folder.
 */
#include "tests/support/ssh_client.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/exec_program.h"

namespace e2e {

using Clock = std::chrono::steady_clock;

SshHome::SshHome() {
  // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
  char pattern[] = "/tmp/torva-ssh-home-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
}

SshHome::~SshHome() {
  // The agent is stopped and reaped before its folder goes, so neither a zombie nor a process with
  // a vanished socket is left.
  if (agent_ > 0) {
    kill(agent_, SIGTERM);
    waitpid(agent_, nullptr, 0);
  }
  // With an error_code a failed removal cannot throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string SshHome::key() {
  const std::string path = dir_ + "/id_ed25519";
  // The private key file itself marks the pair as made, so later calls return the same key. The
  // empty passphrase keeps ssh-keygen and ssh from asking for one.
  if (!std::filesystem::exists(path)) {
    const std::string command = "ssh-keygen -q -t ed25519 -N '' -C tester -f " + path + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("ssh-keygen failed");
  }
  return path;
}

std::string SshHome::agent() {
  const std::string path = dir_ + "/agent.sock";
  if (agent_ > 0) return path;
  agent_ = fork();
  if (agent_ < 0) throw std::runtime_error("fork failed");
  if (agent_ == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    e2e::exec_program({"ssh-agent", "-D", "-a", path}, true);
  }
  // The socket appears some time after the fork, so wait up to 5 s for it; poll without
  // descriptors is just a 10 ms sleep.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < until) {
    poll(nullptr, 0, 10);
  }
  return path;
}

std::string SshHome::public_key_line() {
  std::ifstream in(key() + ".pub");
  std::string line;
  std::getline(in, line);
  return line;
}

SshClient::SshClient(SshHome& home, int port, const SshOptions& o)
    : TextReader(std::chrono::seconds(10), "before ssh ended") {
  std::vector<std::string> argv = {"ssh", "-tt", "-F", "/dev/null", "-e", "none", o.agent.empty() ? "-a" : "-A", "-x",
                                   "-p", std::to_string(port),
                                   "-o", "UserKnownHostsFile=" + home.known_hosts(),
                                   "-o", "GlobalKnownHostsFile=/dev/null",
                                   "-o", std::string("StrictHostKeyChecking=") + (o.strict_host_key ? "yes" : "accept-new"),
                                   "-o", "IdentitiesOnly=yes", "-o", "IdentityAgent=" + (o.agent.empty() ? "none" : o.agent),
                                   "-o", "LogLevel=ERROR", "-o", "ConnectTimeout=10"};
  if (o.use_key) {
    argv.insert(argv.end(), {"-i", home.key(), "-o", "PreferredAuthentications=publickey"});
  } else {
    argv.insert(argv.end(), {"-o", "IdentityFile=/dev/null", "-o", "PubkeyAuthentication=no",
                             "-o", "PreferredAuthentications=keyboard-interactive,password"});
  }
  argv.insert(argv.end(), o.extra.begin(), o.extra.end());
  argv.push_back(o.user + "@127.0.0.1");
  if (!o.command.empty()) argv.push_back(o.command);
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(o.width);
  ws.ws_row = static_cast<unsigned short>(o.height);
  pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  // Non-blocking, so that a write larger than the room left takes what fits and the test
  // goes on reading what ssh writes meanwhile.
  if (pid_ > 0) fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // The child changes its own environment here, so the test process keeps its HOME and
  // SSH_AUTH_SOCK.
  if (pid_ == 0) {
    setenv("HOME", home.dir().c_str(), 1);
    setenv("TERM", o.term.c_str(), 1);
    unsetenv("SSH_AUTH_SOCK");
    e2e::exec_program(argv, true);
  }
}

SshClient::~SshClient() {
  // status_ stays -1 until wait_exit has reaped ssh. A reaped process number may already belong to
  // another process, so it must not be signalled.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (master_ >= 0) close(master_);
}

void SshClient::send(const std::string& bytes) {
  // What comes back (echo) is read meanwhile, so a long send cannot fill both ways up.
  std::size_t at = 0;
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (at < bytes.size() && !eof_) {
    if (Clock::now() > until) {
      ADD_FAILURE() << "ssh took only " << at << " of " << bytes.size() << " bytes in time";
      return;
    }
    pollfd p{master_, POLLOUT | POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    // Reading comes first: ssh blocked on a full terminal would stop taking input too.
    if (p.revents & POLLIN) read_some(std::chrono::milliseconds(0));
    if (!(p.revents & POLLOUT)) continue;
    const ssize_t n = write(master_, bytes.data() + at, std::min<std::size_t>(bytes.size() - at, 4096));
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

std::size_t SshClient::send_unread(const std::string& bytes) {
  const ssize_t n = write(master_, bytes.data(), bytes.size());
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void SshClient::window_size(int width, int height) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(width);
  ws.ws_row = static_cast<unsigned short>(height);
  ioctl(master_, TIOCSWINSZ, &ws);   // the kernel tells ssh by SIGWINCH
}

void SshClient::read_some(std::chrono::milliseconds wait) {
  if (eof_) return;
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
  char buffer[16384];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    eof_ = true;   // EIO once ssh and the pty's last user are gone
    return;
  }
  data_.append(buffer, static_cast<std::size_t>(n));
}

int SshClient::wait_exit(std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  // Output is read between the checks, because ssh cannot end while it is blocked on a full pty.
  // An ssh ended by a signal has no exit status and is reported as 255.
  while (Clock::now() < until) {
    read_some(std::chrono::milliseconds(20));
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
      return status_;
    }
  }
  return -1;
}

}  // namespace e2e
