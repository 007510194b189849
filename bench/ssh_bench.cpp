// SSH against telnet on one board, in the same run (libssh's client for SSH, plain
// sockets for telnet):
//   1. set-up: connect, key exchange, password check, pty and shell, to the top menu;
//      per second, with 4 callers at a time, SSH beside telnet (the password check on the
//      password workers is in both);
//   2. per-line CPU of the board process (all its threads) and of its serving thread, at
//      saturation: 16 callers typing W and Enter as fast as the answers come, for 5 s;
//      telnet, libssh's client, and OpenSSH's ssh -tt (key login) one after the other,
//      each with a terminal without ANSI or a height, so all get the same answers;
//   3. N SSH callers (key login) at human pace, a line every 2 to 4 s each, for 20 s:
//      p50/p99 from a line sent to its prompt; the last 10 s with a login storm beside
//      them (8 at a time connecting, exchanging keys and leaving), whose own count is shown.
//
//   build-release/bench/ssh_bench [N]      (default 1000)
//
// TORVA_BENCH_BBS names another board program to measure (another build, to compare two
// boards back to back with the same bench). Telnet on the same board is the anchor of
// parts 1 and 2, printed beside SSH.
//
// A caller that does not see the prompt it waits for in time ends the benchmark with an
// error saying what it waited for and what it saw (a connection libssh could not make or
// log in is counted as a failed set-up instead).
#include <fcntl.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/board_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
// The final space is part of the text wait_for searches for, so a wait ends only when the prompt
// has come whole.
constexpr const char* kPrompt = "Your choice: ";
using bench::run;

using bench::cpu_seconds;

// The board and the directory of this run, for a run that fails.
pid_t g_board = -1;
std::string g_dir;

// Ends the run: a caller did not see what it waited for.
[[noreturn]] void fail_run(const std::string& why) {
  static std::mutex once;
  once.lock();
  std::fflush(stdout);
  std::fprintf(stderr, "ssh_bench failed: %s\n", why.c_str());
  if (g_board > 0) {
    kill(g_board, SIGKILL);
    waitpid(g_board, nullptr, 0);
  }
  if (!g_dir.empty()) std::filesystem::remove_all(g_dir);
  std::_Exit(1);
}

// Takes its own copy to sort, so the caller's samples keep their order. The index is p times the
// count, cut to a whole number: with 4 samples and p 0.5 it is 2, the third smallest. The clamp
// keeps p = 1 inside the vector, and no samples give 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size())))];
}

// ---- Callers

class Caller {
 public:
  virtual ~Caller() = default;
  virtual bool send(const std::string& bytes) = 0;
  // Reads until text has come (what came up to it is dropped); false once the run is
  // stopping. On the deadline or the end of the connection the run fails, saying what
  // came instead.
  bool wait_for(const char* text, std::chrono::milliseconds deadline, const std::atomic<bool>* stopping = nullptr) {
    const auto until = Clock::now() + deadline;
    for (;;) {
      bench::drop_escapes(seen_);
      const auto at = seen_.find(text);
      if (at != std::string::npos) {
        seen_.erase(0, at + std::strlen(text));
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      const bool open = left > 0 && receive(static_cast<int>(std::min<long>(left, 100)), &seen_);
      if (stopping != nullptr && *stopping) return false;
      if (!open) {
        fail_run(std::string("a caller waited for \"") + text + "\" " +
                 (left > 0 ? "until its connection ended" : std::to_string(deadline.count() / 1000) + " s") +
                 "; it saw: \"" + bench::shown(seen_) + "\"");
      }
    }
  }

 protected:
  // Appends what arrives within timeout_ms; false when the connection is gone.
  virtual bool receive(int timeout_ms, std::string* seen) = 0;

 private:
  // Bytes received but not yet matched, carried from one wait_for to the next.
  std::string seen_;
};

class TelnetCaller final : public Caller {
 public:
  explicit TelnetCaller(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    // Without this the kernel may hold a small write back until earlier data is acknowledged, and
    // that delay would be measured as the board's.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      // With -1 here send and receive both answer false, so a failed connection shows up as a
      // failed login.
      fd_ = -1;
    }
  }
  ~TelnetCaller() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool send(const std::string& bytes) override {
    // A partial write counts as failure. Writing to a connection the board has closed gives an
    // error here, not a fatal signal, because main ignores SIGPIPE.
    return fd_ >= 0 && write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

 protected:
  bool receive(int timeout_ms, std::string* seen) override {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A timeout is not the end of the connection: true sends wait_for back to check its own
    // deadline.
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char b[8192];
    const ssize_t n = read(fd_, b, sizeof b);
    // 0 is the board's orderly close, a negative value an error; both end the wait at once.
    if (n <= 0) return false;
    seen->append(b, static_cast<std::size_t>(n));
    return true;
  }

 private:
  int fd_ = -1;
};

class SshCaller final : public Caller {
 public:
  // key: log in with it; otherwise with the password. The pty is an xterm of 80 by 24
  // unless plain is asked for: a terminal without ANSI and without a height, as the
  // bench's telnet callers have.
  SshCaller(int port, const std::string& user, const std::string& password, ssh_key key, bool plain = false) {
    session_ = ssh_new();
    const long timeout = 30;
    ssh_options_set(session_, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session_, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session_, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no_);
    // Nagle's algorithm stays on, libssh's default: a set-up must not wait for the board's
    // delayed acknowledgements (SSH_OPTIONS_NODELAY would hide that).
    if (ssh_connect(session_) != SSH_OK) return;
    const int auth = key != nullptr ? ssh_userauth_publickey(session_, nullptr, key)
                                    : ssh_userauth_password(session_, nullptr, password.c_str());
    if (auth != SSH_AUTH_SUCCESS) return;
    channel_ = ssh_channel_new(session_);
    if (ssh_channel_open_session(channel_) != SSH_OK ||
        ssh_channel_request_pty_size(channel_, plain ? "dumb" : "xterm", 80, plain ? 0 : 24) != SSH_OK ||
        ssh_channel_request_shell(channel_) != SSH_OK) {
      ssh_channel_free(channel_);
      channel_ = nullptr;
    }
  }
  ~SshCaller() override {
    if (channel_ != nullptr) {
      ssh_channel_close(channel_);
      ssh_channel_free(channel_);
    }
    ssh_disconnect(session_);
    ssh_free(session_);
  }
  bool ok() const { return channel_ != nullptr; }
  bool send(const std::string& bytes) override {
    return channel_ != nullptr &&
           ssh_channel_write(channel_, bytes.data(), static_cast<uint32_t>(bytes.size())) == int(bytes.size());
  }

 protected:
  bool receive(int timeout_ms, std::string* seen) override {
    if (channel_ == nullptr) return false;
    char b[8192];
    const int n = ssh_channel_read_timeout(channel_, b, sizeof b, 0, timeout_ms);
    // A read of 0 bytes can mean a timeout or the end of the stream, so only the end-of-file check
    // tells them apart. After a timeout nothing is appended and wait_for goes on.
    if (n < 0 || (n == 0 && ssh_channel_is_eof(channel_))) return false;
    seen->append(b, static_cast<std::size_t>(n));
    return true;
  }

 private:
  ssh_session session_ = nullptr;
  ssh_channel channel_ = nullptr;
  int no_ = 0;
};

// OpenSSH's client on pipes (ssh -tt: a pty on the board's side, none here), asking for a
// terminal without ANSI, as the bench's telnet callers have: whatever TERM the bench runs
// with, the three kinds of caller get the same answers.
class OpensshCaller final : public Caller {
 public:
  OpensshCaller(int port, const std::string& user, const std::string& key_path) {
    int in[2], out[2];
    if (pipe(in) != 0) return;
    if (pipe(out) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    const std::string p = std::to_string(port), who = user + "@127.0.0.1";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      setenv("TERM", "dumb", 1);
      execlp("ssh", "ssh", "-tt", "-F", "/dev/null", "-e", "none", "-a", "-x", "-i", key_path.c_str(), "-o",
             "IdentitiesOnly=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
             "BatchMode=yes", "-o", "LogLevel=ERROR", "-p", p.c_str(), who.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~OpensshCaller() override {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool send(const std::string& bytes) override {
    return to_ >= 0 && write(to_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

 protected:
  bool receive(int timeout_ms, std::string* seen) override {
    if (from_ < 0) return false;
    pollfd p{from_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char b[8192];
    const ssize_t n = read(from_, b, sizeof b);
    if (n <= 0) return false;
    seen->append(b, static_cast<std::size_t>(n));
    return true;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

// Each answer is sent only after its prompt has come, and the first failure skips the rest. The
// three waits have separate deadlines, so a login can take up to about 30 s before it fails.
bool telnet_login(TelnetCaller& c, const std::string& user, const std::string& password) {
  return c.wait_for("register): ", 10s) && c.send(user + "\r\n") && c.wait_for("Password: ", 10s) &&
         c.send(password + "\r\n") && c.wait_for(kPrompt, 10s);
}

// ---- The board

using bench::Board;

// Telnet and SSH on free ports, no browser terminal; as many SSH handshakes at once, and as
// many connections and handshakes from the loopback address, as channels; no durability or
// idle limit.
Board start_board(const std::string& dir, int channels) {
  const std::string n = std::to_string(channels);
  return bench::start_board_with(bench::board_program(TORVA_BBS_PROGRAM), dir,
                                 {"--port", "0", "--ssh-port", "0", "--web-port", "off", "--channels", n,
                                  "--ssh-handshakes", n, "--connections-per-address", n, "--handshakes-per-address", n,
                                  "--durable", "no", "--idle-timeout", "0"});
}

// ---- 1. Set-up rate

double setups_per_second(const Board& board, bool ssh, int total) {
  // next hands out the attempts and done counts those that reached the menu. With a total of 100
  // the values 0 to 99 each start a set-up, and a worker leaves on the first value of 100 or more.
  std::atomic<int> next{0}, done{0};
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      while (next++ < total) {
        if (ssh) {
          // The null key selects the password login, so that SSH pays for the same check as
          // telnet.
          SshCaller c(board.ssh_port, "Load0", "load-pw-0", nullptr);
          if (c.ok() && c.wait_for(kPrompt, 10s)) ++done;
        } else {
          TelnetCaller c(board.port);
          if (telnet_login(c, "Load0", "load-pw-0")) ++done;
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  // The callers are destroyed inside the workers' loops, so hanging up is part of the measured
  // time.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (done < total) std::printf("  (%d of %d set-ups failed)\n", total - done.load(), total);
  // Only successes count, over the time of all attempts: 98 of 100 in 2 s gives 49 per second.
  return done / seconds;
}

// ---- 2. Per-line CPU at saturation

struct Cpu {
  // The count of lines answered, then CPU microseconds per line for the whole process and for its
  // serving thread.
  double lines = 0, process_us = 0, thread_us = 0;
};

enum class Client { kTelnet, kLibssh, kOpenssh };

Cpu per_line_cpu(const Board& board, Client client, const std::string& key_path) {
  constexpr int kCallers = 16;
  std::vector<std::unique_ptr<Caller>> callers;
  for (int i = 0; i < kCallers; ++i) {
    if (client == Client::kOpenssh) {
      auto c = std::make_unique<OpensshCaller>(board.ssh_port, "Load" + std::to_string(i % 8), key_path);
      if (!c->wait_for(kPrompt, 20s)) continue;
      callers.push_back(std::move(c));
    } else if (client == Client::kLibssh) {
      auto c = std::make_unique<SshCaller>(board.ssh_port, "Load" + std::to_string(i % 8), "load-pw-" + std::to_string(i % 8), nullptr, true);
      if (!c->ok() || !c->wait_for(kPrompt, 10s)) continue;
      callers.push_back(std::move(c));
    } else {
      auto c = std::make_unique<TelnetCaller>(board.port);
      if (!telnet_login(*c, "Load" + std::to_string(i % 8), "load-pw-" + std::to_string(i % 8))) continue;
      callers.push_back(std::move(c));
    }
  }
  const std::string proc = "/proc/" + std::to_string(board.pid);
  const double p0 = cpu_seconds(proc + "/stat"), t0 = cpu_seconds(proc + "/task/" + std::to_string(board.pid) + "/stat");
  std::atomic<long> lines{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (auto& c : callers) {
    Caller* caller = c.get();
    threads.emplace_back([&, caller] {
      while (!stop) {
        if (!caller->send("W\r") || !caller->wait_for("(now ", 5s)) return;
        if (!caller->send("\r") || !caller->wait_for(kPrompt, 5s)) return;
        lines += 2;
      }
    });
  }
  std::this_thread::sleep_for(5s);
  stop = true;
  for (auto& t : threads) t.join();
  Cpu r;
  r.lines = double(lines);
  r.process_us = (cpu_seconds(proc + "/stat") - p0) * 1e6 / std::max(1.0, r.lines);
  r.thread_us = (cpu_seconds(proc + "/task/" + std::to_string(board.pid) + "/stat") - t0) * 1e6 / std::max(1.0, r.lines);
  return r;
}

// ---- 3. Human pace with a login storm

void human_pace(const Board& board, int n, const std::string& key_path) {
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_file(key_path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
    std::printf("cannot read the bench key\n");
    return;
  }
  std::mutex mutex;
  std::vector<double> quiet, storm;
  // failed counts callers that never reached the menu and also those lost later, while typing.
  std::atomic<int> ready{0}, failed{0};
  std::atomic<bool> stop{false}, storming{false};
  std::vector<std::thread> threads;
  const auto ramp_start = Clock::now();
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      SshCaller c(board.ssh_port, "Load" + std::to_string(i % 8), "", key);
      if (!c.ok() || !c.wait_for(kPrompt, 60s)) {
        ++failed;
        return;
      }
      ++ready;
      // Seeding with the caller's number gives each caller its own pauses, the same ones in every
      // run.
      std::mt19937 random(static_cast<unsigned>(i));
      std::uniform_int_distribution<int> pause_ms(2000, 4000);
      bool width = true;
      while (!stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
        // stop may have been set during the pause, and a line sent now would fall outside the
        // measured periods.
        if (stop) break;
        // Noted before sending, so a line belongs to the period it was sent in, even if its prompt
        // comes after the storm has begun or ended.
        const bool during_storm = storming;
        const auto sent = Clock::now();
        if (!c.send(width ? "W\r" : "\r") || !c.wait_for(width ? "(now " : kPrompt, 10s)) {
          ++failed;
          return;
        }
        // Taken before the lock, so that waiting for other callers to store their samples does not
        // count as the board's time.
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        width = !width;
        std::lock_guard<std::mutex> lock(mutex);
        (during_storm ? storm : quiet).push_back(ms);
      }
    });
    // Pauses after every 50th caller: 1000 callers make 20 pauses, which spreads the connections
    // over at least 2 s.
    if (i % 50 == 49) std::this_thread::sleep_for(100ms);   // a ramp, not a thousand at once
  }
  while (ready + failed < n && Clock::now() - ramp_start < 120s) std::this_thread::sleep_for(100ms);
  const double ramp = std::chrono::duration<double>(Clock::now() - ramp_start).count();
  // The quiet period proper; lines sent by early callers during the ramp went into the quiet
  // samples too.
  std::this_thread::sleep_for(10s);
  // Must be set before the stormers start, since their loop ends as soon as it reads false.
  storming = true;
  std::atomic<int> storm_logins{0};
  std::vector<std::thread> stormers;
  for (int s = 0; s < 8; ++s) {
    stormers.emplace_back([&] {
      while (storming) {
        // Destroyed at the end of each turn, so every login is followed by a hang-up. One in
        // progress when the storm ends is still finished and counted.
        SshCaller c(board.ssh_port, "Load0", "", key);
        if (c.ok() && c.wait_for(kPrompt, 10s)) ++storm_logins;
      }
    });
  }
  std::this_thread::sleep_for(10s);
  storming = false;
  for (auto& t : stormers) t.join();
  // The callers type on until the stormers are gone. Joining them can take several seconds, as
  // each may be in a pause of up to 4 s or waiting for an answer.
  stop = true;
  for (auto& t : threads) t.join();
  // All callers and stormers log in with this one key, so it is freed only after both groups have
  // been joined.
  ssh_key_free(key);
  std::printf("  %d SSH callers ready in %.1f s (%d failed); line to prompt, quiet: p50 %.2f ms p99 %.2f ms (%zu lines)\n",
              ready.load(), ramp, failed.load(), percentile(quiet, 0.5), percentile(quiet, 0.99), quiet.size());
  std::printf("  during the login storm (%d SSH logins in 10 s): p50 %.2f ms p99 %.2f ms (%zu lines)\n",
              storm_logins.load(), percentile(storm, 0.5), percentile(storm, 0.99), storm.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  signal(SIGPIPE, SIG_IGN);
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, static_cast<rlim_t>(n) * 4 + 256);
  setrlimit(RLIMIT_NOFILE, &lim);
  ssh_init();
  char pattern[] = "/tmp/torva-ssh-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = std::string(pattern) + "/board";
  g_dir = pattern;
  if (run({TORVA_SYSOP_PROGRAM, "--data-dir", dir, "init", "--sysop-password", "load-sysop"}) != 0) return 1;
  const std::string key = std::string(pattern) + "/id_ed25519";
  if (std::system(("ssh-keygen -q -t ed25519 -N '' -f " + key + " >/dev/null").c_str()) != 0) return 1;
  for (int u = 0; u < 8; ++u) {
    const std::string id = "Load" + std::to_string(u);
    run({TORVA_SYSOP_PROGRAM, "--data-dir", dir, "user", "add", id, "--password", "load-pw-" + std::to_string(u)});
    run({TORVA_SYSOP_PROGRAM, "--data-dir", dir, "ssh-key", "add", id, key + ".pub"});
  }
  Board board = start_board(dir, n + 64);
  g_board = board.pid;
  if (board.ssh_port == 0) {
    std::fprintf(stderr, "the board did not start\n");
    return 1;
  }
  std::printf("1. set-up to the top menu (4 at a time): telnet %.1f/s, SSH %.1f/s\n", setups_per_second(board, false, 100),
              setups_per_second(board, true, 100));
  const Cpu telnet = per_line_cpu(board, Client::kTelnet, key);
  const Cpu ssh = per_line_cpu(board, Client::kLibssh, key);
  const Cpu openssh = per_line_cpu(board, Client::kOpenssh, key);
  std::printf("2. per line at saturation (16 callers, 5 s): telnet %.0f lines, %.1f us process CPU, %.1f us serving thread\n"
              "                                  SSH (libssh)    %.0f lines, %.1f us process CPU, %.1f us serving thread"
              " (process %.2fx telnet)\n"
              "                                  SSH (OpenSSH)   %.0f lines, %.1f us process CPU, %.1f us serving thread"
              " (process %.2fx telnet)\n",
              telnet.lines, telnet.process_us, telnet.thread_us, ssh.lines, ssh.process_us, ssh.thread_us,
              ssh.process_us / std::max(0.001, telnet.process_us), openssh.lines, openssh.process_us,
              openssh.thread_us, openssh.process_us / std::max(0.001, telnet.process_us));
  std::printf("3. %d SSH callers at human pace (a line every 2 to 4 s):\n", n);
  human_pace(board, n, key);
  bench::stop_board(board);
  g_board = -1;
  std::filesystem::remove_all(pattern);
  return 0;
}
