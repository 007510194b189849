/*
 * Runs the real board and sysop programs as child processes on a throwaway data directory, and
 * talks to the board over loopback sockets as a caller would. Constructing a BoardProcess
 * initialises the directory and writes the test message source; start() then launches the board
 * and learns its ports from what it prints, so clients can connect only after start() returns.
 * TelnetClient strips telnet commands from what it receives and leaves plain text for its expect
 * calls, while UnreadingCaller sends but does not read, to put back-pressure on the board. The
 * destructor stops the board before deleting its files.
 */
#include "tests/support/board_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "host/host_driver.h"
#include "host/message_compiler.h"
#include "tests/support/exec_program.h"
#include "tests/support/numbered_messages.h"

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A file that cannot be opened gives an empty string, so a missing audit log reads as no lines and
// a vanished process as no children.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every module message prints as its number and arguments.
std::string test_message_source() {
  // Options keep the values of the real message source, while the message texts are replaced by
  // numbered entries, so tests can match on numbers whatever the wording. A source that does not
  // parse throws and fails the fixture's construction.
  host::messages::MessageSet real;
  std::string error;
  const std::string source = slurp(std::string(TORVA_SOURCE_ROOT) + "/data/TORVA.MSG");
  if (!host::messages::parse_source(source, &real, &error)) throw std::runtime_error(error);
  std::string out;
  for (const auto& [number, option] : real.options) {
    out += "option " + std::to_string(number) + " " +
           (option.type == 'c' ? "char" : option.type == 't' ? "text" : "long") + " " + option.value + "\n";
  }
  out += testsupport::numbered_message_entries(real);
  return out;
}

}  // namespace

// Standard output and standard error come back joined in one string. The status is the exit code,
// or -1 when the pipe could not be made, a signal ended the program, or the deadline passed and it
// was killed.
CommandResult run_command(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          std::chrono::seconds deadline) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {-1, "pipe failed"};
  const pid_t pid = fork();
  if (pid == 0) {
    // The copies made by dup2 do not inherit close-on-exec, so descriptors 1 and 2 survive the
    // exec while both original pipe ends close.
    dup2(out[1], 1);
    dup2(out[1], 2);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    e2e::exec_program(argv);
  }
  // The parent must give up its write end, or the read below would never see end of file after the
  // child exits.
  close(out[1]);
  std::string output;
  const auto until = Clock::now() + deadline;
  char buffer[4096];
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    // A timeout or an interrupted poll goes back to the deadline check, which decides whether to
    // kill.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

BoardProcess::BoardProcess() {
  // mkdtemp replaces the X's in place, so it needs this writable string, which afterwards holds
  // the real directory name.
  std::string pattern = (fs::temp_directory_path() / "torva-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  parent_ = pattern;
  dir_ = parent_ + "/board";
  const CommandResult init = sysop({"init", "--sysop-password", kSysopPassword});
  if (init.status != 0) throw std::runtime_error("torva-sysop init failed: " + init.output);
  write_file("TEST.MSG", test_message_source());
}

BoardProcess::~BoardProcess() {
  // The board must be gone before its files are removed, or it could still write into the tree.
  // The error_code form keeps a failed removal from throwing out of a destructor.
  stop();
  std::error_code ec;
  fs::remove_all(parent_, ec);
}

void BoardProcess::write_file(const std::string& relative, const std::string& bytes) const {
  const fs::path p = path(relative);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string BoardProcess::read_file(const std::string& relative) const { return slurp(path(relative)); }

CommandResult BoardProcess::sysop(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {TORVA_SYSOP_PROGRAM, "--data-dir", dir_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv);
}

std::string BoardProcess::user_line(const std::string& user_id) const {
  const std::string all = sysop({"user", "list"}).output;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find('\n', at);
    const std::string line = all.substr(at, end - at);
    // The tab is part of the match, so asking for BOB does not return the line of BOBBY.
    if (line.rfind(user_id + "\t", 0) == 0) return line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

// Starts the host inside the test process itself, on the same directory and message source, with
// one channel.
bool BoardProcess::start_host_here(std::string* error) const {
  host::Settings s;
  s.data_dir = dir_;
  s.channel_count = 1;
  s.message_source = "TEST.MSG";
  return host::start_host(s, error);
}

std::vector<std::string> BoardProcess::audit_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(read_file("AUDIT.LOG"));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::vector<int> BoardProcess::child_processes() const {
  std::vector<int> pids;
  if (pid_ <= 0) return pids;
  // The kernel lists here only the children created by the board's main thread.
  std::istringstream in(slurp("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children"));
  for (int p; in >> p;) pids.push_back(p);
  return pids;
}

void BoardProcess::start(const std::vector<std::string>& extra_options) {
  port_ = 0;   // a board started again announces new ports
  web_port_ = 0;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Port 0 leaves the choice of a free port to the system. Extra options come after these defaults
  // and a later value wins: a test passing --web-port 0 turns on the web terminal that "off"
  // disables here.
  std::vector<std::string> argv = {TORVA_BBS_PROGRAM, "--data-dir", dir_, "--port", "0", "--ssh-port", "0",
                                   "--message-source", "TEST.MSG", "--durable", "no",
                                   "--web-port", "off"};
  argv.insert(argv.end(), extra_options.begin(), extra_options.end());
  pid_ = fork();
  if (pid_ == 0) {
    // An ignored signal stays ignored across exec, so this still holds in the board program.
    if (!limits_.empty()) signal(SIGXFSZ, SIG_IGN);   // a file too large fails its write, as a full disk would
    for (const auto& [resource, value] : limits_) {
      const rlimit lim{value, value};
      setrlimit(resource, &lim);
    }
    dup2(out[1], 1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    for (const auto& e : environment_) putenv(const_cast<char*>(e.c_str()));
    e2e::exec_program(argv);
  }
  // With the write end closed here, a board that dies while starting gives end of file at once
  // instead of using up the 15 seconds.
  close(out[1]);
  // The board announces its ports: "... Connect with: telnet 127.0.0.1 PORT", then
  // "Connect with: ssh -p PORT ..." when SSH is on, "In a browser: http://127.0.0.1:PORT/"
  // when the web terminal is on, then "Stop it with Ctrl-C.".
  std::string said;
  ssh_port_ = 0;
  const auto until = Clock::now() + std::chrono::seconds(15);
  while (said.find("Stop it with Ctrl-C.") == std::string::npos && Clock::now() < until) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  if (const auto at = said.find("telnet 127.0.0.1 "); at != std::string::npos) {
    port_ = std::atoi(said.c_str() + at + 17);
  }
  if (const auto at = said.find("ssh -p "); at != std::string::npos) {
    ssh_port_ = std::atoi(said.c_str() + at + 7);
  }
  if (const auto at = said.find("http://127.0.0.1:"); at != std::string::npos) {
    web_port_ = std::atoi(said.c_str() + at + 17);
  }
  close(out[0]);
  // Only the telnet port is required; the SSH and web ports stay 0 when not announced. On this
  // throw pid_ is still set, so the destructor stops whatever is left of the process.
  if (port_ == 0) throw std::runtime_error("the board did not start: " + said);
}

// SIGKILL gives the board no chance to shut down in order, as in a crash. The data directory
// stays, and start() may be called again.
void BoardProcess::kill_now() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Returns the board's exit code, 0 if none was running, or -1 if a signal ended it or it outlasted
// the 10 seconds and was killed.
int BoardProcess::stop() {
  if (pid_ <= 0) return 0;
  kill(pid_, SIGTERM);
  int status = 0;
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(10000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

int connect_loopback(int port, int receive_buffer, const std::string& from) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The buffer size is set before connect because the TCP window scale is settled in the
  // handshake.
  if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  if (!from.empty()) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

TelnetClient::TelnetClient(int port, const std::string& from)
    : TextReader(std::chrono::seconds(5), "before the connection closed"), fd_(connect_loopback(port, 0, from)) {}

TelnetClient::~TelnetClient() { close(); }

UnreadingCaller::UnreadingCaller(int port, const std::string& from) : fd_(connect_loopback(port, 2048, from)) {}

// dup gives a second descriptor for the same connection: the small buffer applies to both, and the
// connection stays open until both are closed.
UnreadingCaller::UnreadingCaller(const TelnetClient& logged_in) : fd_(dup(logged_in.fd())) {
  const int small = 2048;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

UnreadingCaller::~UnreadingCaller() {
  if (fd_ >= 0) ::close(fd_);
}

// Makes one attempt that never blocks. Bytes the kernel does not take are dropped, and sent_
// counts only those it took.
void UnreadingCaller::send_once(const std::string& bytes) {
  if (fd_ < 0) return;
  const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n > 0) sent_ += static_cast<std::size_t>(n);
}

// After a partial send the next round starts again at the beginning of chunk, so the board need
// not receive whole copies of it.
bool UnreadingCaller::send_until_hung_up(const std::string& chunk, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  while (fd_ >= 0 && Clock::now() < until) {
    const ssize_t n = ::send(fd_, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      // Nothing goes in: the board holds our input back. A hang-up shows as an error
      // (or end of file) on the socket.
      pollfd p{fd_, POLLRDHUP, 0};
      // POLLIN is not asked for: output left unread would make it ready at once and hide whether
      // the board hung up.
      if (poll(&p, 1, 50) > 0 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP))) return true;
      continue;
    }
    return true;   // EPIPE, ECONNRESET: hung up
  }
  return false;
}

void TelnetClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TelnetClient::send_raw(const std::string& bytes) {
  std::size_t at = 0;
  while (fd_ >= 0 && at < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// Byte 255 introduces a telnet command, so a 255 in the text is sent twice to arrive as data.
void TelnetClient::send(const std::string& text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (static_cast<unsigned char>(c) == 255) out.push_back(c);
  }
  send_raw(out);
}

void TelnetClient::window_size(int width, int height) {
  // Offers the window size option (31) and sends its value straight away, without waiting for the
  // board's reply. Each dimension is two bytes, high first: 100 by 30 goes out as 0 100 0 30, and
  // a byte of 255 is doubled.
  std::string s = "\xff\xfb\x1f\xff\xfa\x1f";
  for (int v : {width >> 8, width & 255, height >> 8, height & 255}) {
    s.push_back(static_cast<char>(v));
    if (v == 255) s.push_back(static_cast<char>(v));
  }
  s += "\xff\xf0";
  send_raw(s);
}

void TelnetClient::terminal_type(const std::string& name) {
  // The zero byte means "IS" in this option. It is added as its own string because a literal would
  // be cut off at the zero.
  send_raw("\xff\xfb\x18\xff\xfa\x18" + std::string(1, '\0') + name + "\xff\xf0");
}

void TelnetClient::read_some(std::chrono::milliseconds wait) {
  if (fd_ < 0 || eof_) return;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
  char buffer[16384];
  const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) {
    eof_ = true;
    return;
  }
  for (ssize_t i = 0; i < n; ++i) {
    const auto u = static_cast<unsigned char>(buffer[i]);
    // state_ lasts between calls, so a command split over two reads is still removed whole. For
    // example, A 255 251 1 B leaves "AB": 255 enters kIac, 251 enters kOption, and 1 is swallowed
    // as the option. Options are not answered.
    switch (state_) {
      case State::kData:
        if (u == 255) state_ = State::kIac;
        else data_.push_back(buffer[i]);
        break;
      case State::kIac:
        if (u == 255) data_.push_back(buffer[i]), state_ = State::kData;
        else if (u == 250) state_ = State::kSub;
        else if (u >= 251) state_ = State::kOption;
        else state_ = State::kData;
        break;
      case State::kOption:
        state_ = State::kData;
        break;
      case State::kSub:
        if (u == 255) state_ = State::kSubIac;
        break;
      case State::kSubIac:
        // Only 240 ends a subnegotiation; a doubled 255 inside it is part of its contents and is
        // skipped with the rest.
        state_ = u == 240 ? State::kData : State::kSub;
        break;
    }
  }
}

// Text that arrives while waiting is kept in data_, so it can still be examined after the close.
bool TelnetClient::closed_by_peer(std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  while (!eof_ && Clock::now() < until) read_some(std::chrono::milliseconds(50));
  return eof_;
}

void BoardProcess::add_user(const std::string& user_id, const std::string& password,
                            const std::vector<std::string>& more) const {
  std::vector<std::string> args = {"user", "add", user_id, "--password", password};
  args.insert(args.end(), more.begin(), more.end());
  const auto r = sysop(args);
  // ASSERT_EQ returns only from this function: the test is marked failed but its caller runs on.
  ASSERT_EQ(r.status, 0) << r.output;
}

// Each answer waits for its prompt, so nothing is typed ahead. The board must show its login
// prompt first and reach the main menu straight after the password.
std::string TelnetClient::log_in(const std::string& user_id, const std::string& password) {
  expect("User-ID (or NEW to register): ");
  line(user_id);
  expect("Password: ");
  line(password);
  return expect("Your choice: ");
}

}  // namespace e2e
