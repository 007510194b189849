// What the server benchmarks share: running the sysop tool, starting the board on a free
// port and reading the port it announces, a process's resident memory and CPU time (to the
// nanosecond, from its CPU clock), a command run over a measuring window (perf on the
// measured process), a caller's received text without telnet commands or escape
// sequences, and how long a caller waits before a run fails.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/exec_program.h"
#include "tests/support/process_usage.h"
namespace bench {

// Run a program to its end; its exit code, -1 when it did not exit.
inline int run(const std::vector<std::string>& argv, bool quiet = true) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (quiet) {
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    e2e::exec_program(argv);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using e2e::cpu_seconds;
using e2e::resident_kib;

// User plus system CPU time of another process (all its threads) in seconds, read from its
// CPU clock to the nanosecond: at a human pace a window holds only a few dozen of /proc's
// clock ticks, so a tick would move a ratio by a tenth. 0 when the process is gone.
inline double cpu_clock_seconds(pid_t pid) {
  clockid_t clock{};
  timespec t{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A command run over exactly a measuring window: TORVA_BENCH_PROFILE, with "{pid}" replaced
// by the measured process and "{run}" by the run's name, started by the shell when the
// window opens and sent SIGINT when it closes, then waited for (perf stat prints its counts
// then, perf record writes its data). Unset: nothing runs.
//   TORVA_BENCH_PROFILE='perf stat -e task-clock,instructions -p {pid}'
//   TORVA_BENCH_PROFILE='perf record -F 5000 -g -o /tmp/{run}.data -p {pid}'
class WindowCommand {
 public:
  WindowCommand() = default;
  WindowCommand(const WindowCommand&) = delete;
  WindowCommand& operator=(const WindowCommand&) = delete;
  ~WindowCommand() { stop(); }

  void start(pid_t measured, const std::string& run) {
    const char* pattern = std::getenv("TORVA_BENCH_PROFILE");
    if (pattern == nullptr || *pattern == '\0' || pid_ > 0) return;
    std::string command = pattern;
    replace_all(command, "{pid}", std::to_string(measured));
    replace_all(command, "{run}", run);
    std::fprintf(stderr, "[%s] %s\n", run.c_str(), command.c_str());
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      signal(SIGINT, SIG_DFL);   // a benchmark started in the background has it ignored
      execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  static void replace_all(std::string& text, const std::string& what, const std::string& with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
      text.replace(at, what.size(), with);
    }
  }
  pid_t pid_ = -1;
};

// The board program to measure: the one built beside the benchmark, or TORVA_BENCH_BBS
// (another build, to compare two boards in one run).
inline std::string board_program(const char* built) {
  const char* other = std::getenv("TORVA_BENCH_BBS");
  return other != nullptr && *other != '\0' ? other : built;
}

struct Board {
  pid_t pid = -1;
  int port = 0;       // telnet
  int web_port = 0;   // the browser terminal's WebSocket
  int ssh_port = 0;
  int out = -1;
};

// Start the board program on the data directory with the options ("--port", "0", ...)
// and read the ports it announces: 0 for a listener it did not open, and all 0 when it
// did not start.
inline Board start_board_with(const std::string& program, const std::string& dir,
                              const std::vector<std::string>& options) {
  Board b;
  std::vector<std::string> argv = {program, "--data-dir", dir};
  argv.insert(argv.end(), options.begin(), options.end());
  int out[2];
  if (pipe(out) != 0) return b;
  b.pid = fork();
  if (b.pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    e2e::exec_program(argv);
  }
  close(out[1]);
  b.out = out[0];
  std::string said;
  while (said.find("Stop it") == std::string::npos) {
    char buf[256];
    const ssize_t k = read(b.out, buf, sizeof buf);
    if (k <= 0) break;
    said.append(buf, static_cast<std::size_t>(k));
  }
  if (const auto at = said.find("telnet 127.0.0.1 "); at != std::string::npos) b.port = std::atoi(said.c_str() + at + 17);
  if (const auto at = said.find("http://127.0.0.1:"); at != std::string::npos) b.web_port = std::atoi(said.c_str() + at + 17);
  if (const auto at = said.find("ssh -p "); at != std::string::npos) b.ssh_port = std::atoi(said.c_str() + at + 7);
  return b;
}

// The board for the telnet and browser benchmarks: telnet and WebSocket on free ports, no
// SSH, no cap per address (every caller comes from 127.0.0.1, and the cap's setting ends at
// 10,000, below the channel count of the largest runs), neither on its connections nor on
// its requests waiting for their headers, no durability or idle limit.
inline Board start_board(const std::string& program, const std::string& dir, int channels,
                         const std::vector<std::string>& more = {}) {
  const std::string n = std::to_string(channels);
  std::vector<std::string> options = {"--port", "0", "--ssh-port", "off", "--web-port", "0", "--channels", n,
                                      "--connections-per-address", "0", "--handshakes-per-address", "0",
                                      "--durable", "no", "--idle-timeout", "0"};
  options.insert(options.end(), more.begin(), more.end());
  return start_board_with(program, dir, options);
}

inline void stop_board(Board& b) {
  if (b.pid > 0) {
    kill(b.pid, SIGTERM);
    waitpid(b.pid, nullptr, 0);
  }
  if (b.out >= 0) close(b.out);
  b = Board{};
}

// Append what arrived without its telnet commands: the board sends only three-byte
// negotiations (IAC WILL/DO option); one cut at a read's end is completed by the next.
inline void take_text(std::string& seen, const char* data, ssize_t n) {
  const bool plain = std::memchr(data, 255, static_cast<std::size_t>(n)) == nullptr &&
                     (seen.empty() || static_cast<unsigned char>(seen.back()) != 255);
  seen.append(data, static_cast<std::size_t>(n));
  if (plain) return;
  std::string clean;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (static_cast<unsigned char>(seen[i]) == 255 && i + 2 < seen.size()) {
      i += 2;
      continue;
    }
    clean.push_back(seen[i]);
  }
  seen.swap(clean);
}

// Drops the terminal's escape sequences (colour and cursor movement: ESC [ parameters and
// a final byte, or ESC and one byte) from text, so that a wait finds its prompt whether it
// came in colour or not. A sequence cut at the end of a read stays for the next one.
inline void drop_escapes(std::string& text) {
  if (text.find('\x1b') == std::string::npos) return;
  std::string plain;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\x1b') {
      plain.push_back(text[i++]);
      continue;
    }
    std::size_t end = i + 1;
    if (end < text.size() && text[end] == '[') {
      ++end;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) < 0x40 || static_cast<unsigned char>(text[end]) > 0x7e)) ++end;
    }
    if (end >= text.size()) break;   // cut: keep it for the next read
    i = end + 1;
  }
  plain.append(text, i, std::string::npos);
  text.swap(plain);
}

// The last bytes a caller saw, for the report of a wait that failed: control bytes and
// escapes shown as \xNN.
inline std::string shown(const std::string& text, std::size_t last = 200) {
  const std::size_t from = text.size() > last ? text.size() - last : 0;
  std::string out = from > 0 ? "..." : "";
  for (std::size_t i = from; i < text.size(); ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (ch >= 0x20 && ch < 0x7f && ch != '\\') {
      out.push_back(static_cast<char>(ch));
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", ch);
      out += code;
    }
  }
  return out;
}

// How long a benchmark's caller waits for what it expects before the run fails and says
// what the caller saw instead: TORVA_BENCH_WAIT_S, 10 s by default.
inline int wait_seconds() {
  const char* text = std::getenv("TORVA_BENCH_WAIT_S");
  const int s = text != nullptr ? std::atoi(text) : 0;
  return s > 0 ? s : 10;
}

}  // namespace bench
