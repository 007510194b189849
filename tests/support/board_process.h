// End-to-end support: a real torva-bbs process on a free loopback port with a fresh
// data directory, and a telnet client that talks to it over TCP.
//
// The board's data directory is made with torva-sysop init (sysop password "sysop-pw"),
// with a test message source in which every module message prints as "<N|args>". The
// process is stopped with SIGTERM (and killed if it does not stop in time) and the
// directory removed when the BoardProcess goes. Every wait has a deadline, so a test
// that goes wrong fails instead of hanging.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/text_reader.h"

namespace e2e {

inline constexpr const char* kSysopPassword = "sysop-pw";

struct CommandResult {
  int status;
  std::string output;   // stdout and stderr
};

class BoardProcess {
 public:
  // Make the data directory; extra_settings are "--key", "value" pairs for torva-bbs.
  BoardProcess();
  ~BoardProcess();
  BoardProcess(const BoardProcess&) = delete;
  BoardProcess& operator=(const BoardProcess&) = delete;

  void start(const std::vector<std::string>& extra_options = {});
  // A resource limit (RLIMIT_NOFILE, RLIMIT_FSIZE, ...), soft and hard, for the boards
  // started after this call.
  void set_limit(int resource, unsigned long value) { limits_.emplace_back(resource, value); }
  // "NAME=value" entries added to the environment of every board started from now on.
  void set_environment(std::vector<std::string> entries) { environment_ = std::move(entries); }
  // SIGTERM; the exit status (or -1 when it had to be killed).
  int stop();
  // SIGKILL at once, as a crash would stop it; start() may run it again on the same directory.
  void kill_now();

  int port() const { return port_; }
  int ssh_port() const { return ssh_port_; }   // 0 when started with --ssh-port off
  int web_port() const { return web_port_; }   // 0 unless started with --web-port
  int pid() const { return pid_; }   // of the running board, or -1
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& relative) const { return dir_ + "/" + relative; }
  void write_file(const std::string& relative, const std::string& bytes) const;
  std::string read_file(const std::string& relative) const;

  CommandResult sysop(const std::vector<std::string>& args) const;   // torva-sysop --data-dir dir ...
  // torva-sysop user add with a password (more: further options); fails the test when refused.
  void add_user(const std::string& user_id, const std::string& password,
                const std::vector<std::string>& more = {}) const;
  std::vector<std::string> audit_lines() const;
  // The user's line of `torva-sysop user list`, "" when there is none.
  std::string user_line(const std::string& user_id) const;
  // Starts the host in this process on the data directory (the board itself not running),
  // one channel, the test message source, to read or write the board's files directly;
  // the caller stops it with host::stop_host(). False with error when the host refuses.
  bool start_host_here(std::string* error) const;
  std::vector<int> child_processes() const;   // of the running board

 private:
  std::string parent_;
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  int ssh_port_ = 0;
  std::vector<std::pair<int, unsigned long>> limits_;
  int web_port_ = 0;
  std::vector<std::string> environment_;
};

// A caller who sends and never reads, with a small receive buffer: what the board writes
// piles up on the board's side. Sends never block.
class UnreadingCaller {
 public:
  explicit UnreadingCaller(int port, const std::string& from = "");
  // Takes over the connection of a client that has logged in (the client reads no more).
  explicit UnreadingCaller(const class TelnetClient& logged_in);
  ~UnreadingCaller();
  UnreadingCaller(const UnreadingCaller&) = delete;
  UnreadingCaller& operator=(const UnreadingCaller&) = delete;

  // Send chunk again and again, as far as the connection takes it, until the board hangs
  // up (true) or the deadline passes (false).
  bool send_until_hung_up(const std::string& chunk, std::chrono::milliseconds deadline);
  void send_once(const std::string& bytes);   // as far as the connection takes it now
  std::size_t sent() const { return sent_; }

 private:
  int fd_ = -1;
  std::size_t sent_ = 0;
};

// A TCP connection to the port on 127.0.0.1 (close-on-exec, with the receive buffer
// shrunk to receive_buffer bytes when that is above 0); -1 when it is refused. from, when
// given, is the loopback address it comes from ("127.0.0.2"): another caller's address.
int connect_loopback(int port, int receive_buffer = 0, const std::string& from = "");

// Run a program and collect its output, with a deadline.
CommandResult run_command(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                          std::chrono::seconds deadline = std::chrono::seconds(20));

// expect and drain return user data with the telnet commands removed; expect waits 5 s
// unless told otherwise.
class TelnetClient : public TextReader {
 public:
  explicit TelnetClient(int port, const std::string& from = "");   // from: as connect_loopback
  ~TelnetClient();
  TelnetClient(const TelnetClient&) = delete;
  TelnetClient& operator=(const TelnetClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Log the user in from the greeting; the top menu is shown when this returns.
  // Logs in at the User-ID prompt; what the board showed up to the top menu's prompt.
  std::string log_in(const std::string& user_id, const std::string& password);
  void send(const std::string& text);          // IAC doubled
  void line(const std::string& text) { send(text + "\r\n"); }
  void send_raw(const std::string& bytes);     // as given
  void window_size(int width, int height);     // IAC SB NAWS
  void terminal_type(const std::string& name); // WILL TTYPE and the answer
  bool closed_by_peer(std::chrono::milliseconds deadline = std::chrono::seconds(5));
  void close();
  int fd() const { return fd_; }

  void read_some(std::chrono::milliseconds wait) override;   // decode what arrives within wait

 private:
  bool at_end() const override { return eof_ || fd_ < 0; }

  int fd_ = -1;
  enum class State { kData, kIac, kOption, kSub, kSubIac } state_ = State::kData;
};

}  // namespace e2e
