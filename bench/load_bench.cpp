// The board under load: N telnet callers on loopback at once, each logging in and running
// a short scripted session (mail reader, the forms module's list, log-off).
//
// Reports, for each N: sessions per second (first connect to last hang-up), the 99th
// percentile and the median of the time from a line sent to its prompt received (over
// the scripted session, after login), the login time, and the server's resident memory
// per connected channel (RSS with every caller at the top menu, less RSS before the
// first caller, over N). Beside it, its anchor from the same run: an echo server on the
// same loopback with N clients at once, each sending as many lines as the session times,
// the next the moment the last came back (p50, p99 of a round trip), and the ratios of the
// board's p99 and its LIST step's p99 to the echo server's.
//
// A caller that does not see the prompt it waits for within TORVA_BENCH_WAIT_S seconds
// (10) ends the benchmark with an error saying what it waited for and what it saw.
//
//   build-release/bench/load_bench [N ...]      (default 1 100 1000)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/board_process.h"
#include "bench/echo_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kUsers = 8;   // callers share these accounts, as a club's members would

// One exchange of the session. The line goes out when the step before it ends, and the step itself
// ends once wait_for turns up in the text received since then.
struct Step {
  const char* send;       // line typed (nullptr: none, just wait)
  const char* wait_for;   // prompt that ends the step
  bool timed;             // part of the scripted session whose latency counts
};

// load() refers to rows of this table by number: rows 1 and 2 get their user-ID and password
// there, the prompt of row 2 marks a caller as logged in, and row 3 is held back until the memory
// reading. A row added before "M" means changing those numbers too.
const Step kScript[] = {
    {nullptr, "register): ", false},
    {"", "Password: ", false},   // user-ID filled in per caller
    {"", "Your choice: ", false},   // password
    {"M", "X back: ", true},
    {"X", "Your choice: ", true},
    {"F", "? for help: ", true},
    {"LIST", "? for help: ", true},
    {"X", "Your choice: ", true},
    {"W", "(now ", true},
    {"", "Your choice: ", true},
    {"G", "Call again!", true},
};
constexpr int kSteps = sizeof kScript / sizeof kScript[0];

// step is the index in kScript of the prompt being awaited, and seen holds the received text not
// yet matched to a prompt. done is set when the connection ends, not when the script does.
struct Caller {
  int fd = -1;
  int step = 0;
  std::string seen;
  Clock::time_point sent;
  bool done = false;
  int user = 0;
};

using bench::resident_kib;
using bench::run;

void take(Caller& c, const char* data, ssize_t n) {
  bench::take_text(c.seen, data, n);
  bench::drop_escapes(c.seen);
}

void send_line(Caller& c, const std::string& line) {
  const std::string bytes = line + "\r\n";
  (void)!::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Stamped after send() returns, so a latency runs from the line handed to the kernel until its
  // prompt is found.
  c.sent = Clock::now();
}

struct Result {
  double seconds = 0;
  double login_ms_max = 0;
  std::vector<double> latencies_ms;
  std::vector<double> list_ms;   // the LIST step alone
  std::vector<std::vector<double>> by_step = std::vector<std::vector<double>>(kSteps);
  long rss_before = 0;
  long rss_connected = 0;
  int finished = 0;
  std::string failure;   // why the run stopped before every caller finished
};

Result load(int port, pid_t server, int n) {
  Result r;
  r.rss_before = resident_kib(server);
  const int ep = epoll_create1(0);
  std::vector<Caller> callers(static_cast<std::size_t>(n));
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    Caller& c = callers[static_cast<std::size_t>(i)];
    c.user = i % kUsers;
    c.fd = bench::connect_loopback(port);
    if (c.fd < 0) {
      std::perror("connect");
      std::exit(1);
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<uint32_t>(i);
    epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
    c.sent = Clock::now();
  }
  const auto wait_limit = std::chrono::seconds(bench::wait_seconds());
  auto next_check = start + std::chrono::milliseconds(250);
  int at_menu = 0;
  int finished = 0;
  bool measured = false;
  std::vector<epoll_event> events(1024);
  const auto deadline = start + std::chrono::seconds(300);
  while (finished < n && Clock::now() < deadline) {
    if (const auto now = Clock::now(); now >= next_check) {
      next_check = now + std::chrono::milliseconds(250);
      for (std::size_t i = 0; i < callers.size() && r.failure.empty(); ++i) {
        const Caller& c = callers[i];
        const bool held = c.step == 3 && !measured;   // at the top menu until everyone is
        if (c.done || c.step >= kSteps || held || now - c.sent < wait_limit) continue;
        r.failure = "caller " + std::to_string(i) + " waited " + std::to_string(bench::wait_seconds()) + " s for \"" +
                    bench::shown(kScript[c.step].wait_for) + "\"; it saw: \"" + bench::shown(c.seen) + "\"";
      }
      if (!r.failure.empty()) break;
    }
    const int k = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 250);
    for (int e = 0; e < k; ++e) {
      Caller& c = callers[events[e].data.u32];
      char buffer[16384];
      const ssize_t got = recv(c.fd, buffer, sizeof buffer, 0);
      if (got <= 0) {
        if (!c.done) {
          c.done = true;
          ++finished;
        }
        epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
        continue;
      }
      take(c, buffer, got);
      while (!c.done && c.step < kSteps) {
        const auto pos = c.seen.find(kScript[c.step].wait_for);
        if (pos == std::string::npos) break;
        c.seen.erase(0, pos + std::strlen(kScript[c.step].wait_for));
        const auto now = Clock::now();
        if (kScript[c.step].timed) {
          const double ms = std::chrono::duration<double, std::milli>(now - c.sent).count();
          r.latencies_ms.push_back(ms);
          r.by_step[static_cast<std::size_t>(c.step)].push_back(ms);
          if (kScript[c.step].send != nullptr && std::strcmp(kScript[c.step].send, "LIST") == 0) {
            r.list_ms.push_back(ms);
          }
        }
        if (c.step == 2) {
          r.login_ms_max = std::max(r.login_ms_max, std::chrono::duration<double, std::milli>(now - start).count());
          ++at_menu;
        }
        ++c.step;
        if (c.step >= kSteps) break;
        if (c.step == 3 && !measured) {
          // Everyone waits at the top menu until all have logged in; then memory is read.
          if (at_menu < n) break;
        }
        if (c.step == 1) send_line(c, "Load" + std::to_string(c.user));
        else if (c.step == 2) send_line(c, "load-pw-" + std::to_string(c.user));
        else send_line(c, kScript[c.step].send);
      }
      if (at_menu == n && !measured) {
        measured = true;
        r.rss_connected = resident_kib(server);
        for (Caller& w : callers) {
          if (w.step == 3 && !w.done) send_line(w, kScript[3].send);
        }
      }
    }
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.finished = finished;
  for (Caller& c : callers) {
    if (!c.done) close(c.fd);
  }
  close(ep);
  return r;
}

// Takes a copy, so sorting leaves the caller's vector in its order. With 10 values, p = 0.99 gives
// index 9, the largest; with 4 values, p = 0.5 gives index 2, the third smallest. The min() keeps
// p = 1 inside the vector.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1, 100, 1000};
  const int most = *std::max_element(counts.begin(), counts.end());
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, static_cast<rlim_t>(most) * 2 + 256);
  setrlimit(RLIMIT_NOFILE, &lim);
  signal(SIGPIPE, SIG_IGN);

  char pattern[] = "/tmp/torva-load-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = std::string(pattern) + "/board";
  if (run({TORVA_SYSOP_PROGRAM, "--data-dir", dir, "init", "--sysop-password", "load-sysop"}) != 0) {
    std::fprintf(stderr, "init failed\n");
    return 1;
  }
  for (int u = 0; u < kUsers; ++u) {
    run({TORVA_SYSOP_PROGRAM, "--data-dir", dir, "user", "add", "Load" + std::to_string(u), "--password",
         "load-pw-" + std::to_string(u)});
  }
  std::printf("%8s %12s %10s %10s %13s %12s %14s\n", "callers", "sessions/s", "p50 ms", "p99 ms", "LIST p99 ms",
              "login ms", "KiB/channel");
  for (int n : counts) {
    bench::Board board = bench::start_board(bench::board_program(TORVA_BBS_PROGRAM), dir, n + 8);
    if (board.port == 0) {
      std::fprintf(stderr, "the board did not start\n");
      return 1;
    }
    const pid_t server = board.pid;
    const int port = board.port;
    usleep(100000);
    const Result r = load(port, server, n);
    bench::stop_board(board);
    if (!r.failure.empty()) {
      std::fflush(stdout);
      std::fprintf(stderr, "load_bench: %d callers failed: %s\n", n, r.failure.c_str());
      fs::remove_all(pattern);
      return 1;
    }
    const double per_channel = n > 0 ? double(r.rss_connected - r.rss_before) / n : 0;
    std::printf("%8d %12.1f %10.2f %10.2f %13.2f %12.0f %14.1f%s\n", n, r.finished / r.seconds,
                percentile(r.latencies_ms, 0.50), percentile(r.latencies_ms, 0.99), percentile(r.list_ms, 0.99),
                r.login_ms_max, per_channel,
                r.finished < n ? "  (not every caller finished)" : "");
    std::printf("         p50 / p99 ms by step:");
    for (int k = 0; k < kSteps; ++k) {
      if (!kScript[k].timed) continue;
      const auto& v = r.by_step[static_cast<std::size_t>(k)];
      std::printf(" %s %.1f/%.1f", *kScript[k].send ? kScript[k].send : "Enter", percentile(v, 0.5), percentile(v, 0.99));
    }
    std::printf("\n");
    int timed = 0;
    for (const Step& step : kScript) timed += step.timed ? 1 : 0;
    int echo_port = 0;
    const pid_t echo = bench::start_echo(&echo_port);
    const std::vector<double> echoed =
        echo_port != 0 ? bench::echo_round_trips(echo_port, n, timed, bench::wait_seconds()) : std::vector<double>{};
    if (echo > 0) {
      kill(echo, SIGKILL);
      waitpid(echo, nullptr, 0);
    }
    if (echoed.empty()) {
      std::printf("         anchor: the echo server did not answer\n");
    } else {
      const double echo_p99 = std::max(1e-6, percentile(echoed, 0.99));
      std::printf("         anchor, echo server with %d clients, %d lines each: p50 %.2f ms, p99 %.2f ms"
                  " (the board's p99 %.2fx, its LIST p99 %.2fx, target at most 1.2x)\n",
                  n, timed, percentile(echoed, 0.50), percentile(echoed, 0.99),
                  percentile(r.latencies_ms, 0.99) / echo_p99, percentile(r.list_ms, 0.99) / echo_p99);
    }
    std::fflush(stdout);
  }
  fs::remove_all(pattern);
  return 0;
}
