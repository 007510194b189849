// The board at scale, against the floor of a single-thread epoll echo server measured
// in the same run. Every caller is a telnet client on loopback, driven from one epoll loop.
//
//   build-release/bench/scale_bench [--seconds S] [--channels C] RUN ...
//   RUN is one of
//     echo:N      N clients of the echo server, each sending its next line the moment
//                 the last one came back: round trips per second, echo CPU per round trip
//     saturate:N  N callers in the forms module's main menu, each typing its next line
//                 (an empty line: the prompt again) the moment its prompt arrives
//     pace:N      N callers in the same menu, each typing a line every 2 to 4 seconds
//                 (LIST and an empty line in turn), as people would
//     echo-pace:N N clients of the echo server at the same pace
//     web-saturate:N, web-pace:N   the same as saturate and pace, each caller on the
//                 browser terminal's WebSocket instead of telnet
//     page-pace:N N callers at who is online (O P typed ahead, so no one is sent the list
//                 of all), each typing a line every 2 to 4 seconds:
//                 P and a user-ID, then a message to that caller, who is shown it at
//                 once, with its prompt again (messages_per_minute raised for the run).
//                 Each caller is an account of its own (Page0 ... PageN-1, written into
//                 the data directory before the board starts) and pages a caller picked
//                 at random, as people would: no reader gets more than a few a minute
//   (default: echo:100 saturate:100 echo:1000 saturate:1000 echo-pace:10000 pace:10000)
//
// Every board run is printed beside its anchor, the echo server's run of the same shape
// (echo:N for saturate:N and web-saturate:N, echo-pace:N for pace:N, web-pace:N and
// page-pace:N),
// which is run first when the command does not name it before.
//
// Each run logs its callers in first (the password check takes about 18 ms per login on
// the board's password workers), then measures for S seconds (default 10): lines per
// second, the board's CPU (user + system, all threads, from its CPU clock to the
// nanosecond) per line and as a share of one core, and line-to-prompt latencies (p50, p99, max). The board is started
// anew for every run with C channels (default: N + 8); TORVA_BENCH_BBS names another
// board program to measure instead of the one built here.
//
// TORVA_BENCH_PROFILE runs a command over each run's window with the server's pid (perf stat
// or perf record on it; bench/board_process.h).
//
// A caller that does not see what it waits for (a prompt, an echo) within
// TORVA_BENCH_WAIT_S seconds (10) ends the benchmark with an error that says what it
// waited for and what it saw instead. Prompts are matched with the terminal's escape
// sequences dropped, as the browser terminal's come in colour.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
#include <map>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "bench/board_process.h"
#include "bench/echo_server.h"
#include "bench/loopback.h"
#include "bench/web_client.h"
#include "host/storage.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kUsers = 8;
constexpr const char* kModulePrompt = "? for help: ";
constexpr const char* kWhoPrompt = "P message, R refuse, Enter back: ";
constexpr const char* kPagePassword = "page-pw";
// What a caller waiting in the forms module cannot do without: the one stack page its
// suspended dialogue touches and the module's scratch area, one form record of the default
// text size (8,192 + 157 bytes).
constexpr double kFloorKiBPerDialogue = 4.0 + 8349.0 / 1024;

enum class Kind { kEcho, kEchoPace, kSaturate, kPace, kWebSaturate, kWebPace, kPagePace };

bool is_echo(Kind k) { return k == Kind::kEcho || k == Kind::kEchoPace; }
bool is_paced(Kind k) {
  return k == Kind::kPace || k == Kind::kEchoPace || k == Kind::kWebPace || k == Kind::kPagePace;
}
bool is_web(Kind k) { return k == Kind::kWebSaturate || k == Kind::kWebPace; }
// The echo server's run that a board run of this kind is held against.
Kind anchor_of(Kind k) { return is_paced(k) ? Kind::kEchoPace : Kind::kEcho; }

struct Caller {
  int fd = -1;
  int stage = 0;              // 0 user-ID, 1 password, 2 top menu, 3 module entered, 4 ready
  std::string seen;
  Clock::time_point sent{};
  bool waiting = false;       // a line is out and its answer not yet in
  int lines = 0;
  bool web = false;           // on the WebSocket: lines go in frames, answers come in frames
  bool upgraded = false;
  std::string raw;            // frames not yet taken apart
  Clock::time_point since{};  // when it began to wait for what it expects
};

struct Figures {
  double seconds = 0;
  long lines = 0;
  double cpu = 0;             // seconds of the server's CPU in the window
  std::vector<double> ms;
  int ready = 0;
  int errors = 0;
  double login_s = 0;
  std::string failure;        // why the run stopped before its end
  double kib_per_caller = 0;  // the server's resident set with every caller ready, less before the first, over N
};

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

int connect_to(int port) { return bench::connect_loopback(port); }

void send_line(Caller& c, const std::string& line) {
  const std::string bytes = c.web ? bench::ws_frame(line + "\r") : line + "\r\n";
  if (::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) return;
  c.sent = Clock::now();
  c.since = c.sent;
  c.waiting = true;
}

// What a paging caller waits for after its line: the message's prompt after P, the
// sender's answer after the message (the messages it is sent itself hold neither).
const char* page_answer(const Caller& c) { return c.lines % 2 == 0 ? "characters:" : "Sent to "; }

// The paging callers' accounts, Page0 ... Page(n-1), one password hashed once, written
// straight into the data directory's accounts without syncs before the board starts
// (one sysop tool run each would take minutes for 10,000). False with why when refused.
bool add_page_accounts(const std::string& dir, int n, std::string* why) {
  host::Settings settings;
  settings.data_dir = dir;
  settings.durable = false;
  if (!host::open_storage(settings, why)) return false;
  const std::string hash = host::hash_password(kPagePassword);
  bool ok = !hash.empty();
  for (int i = 0; ok && i < n; ++i) {
    AccountRecord a{};
    std::snprintf(a.user_id, sizeof a.user_id, "Page%d", i);
    std::snprintf(a.class_name, sizeof a.class_name, "%s", settings.new_user_class.c_str());
    a.screen_width = 80;
    ok = host::read_account(a.user_id, &a) || host::create_account(a, hash, {});
    if (!ok) *why = std::string("cannot store the account ") + a.user_id;
  }
  host::close_storage();
  return ok;
}
std::string page_user(std::size_t i) { return "Page" + std::to_string(i); }

// What a caller at this stage waits for.
const char* expected(const Caller& c, Kind kind) {
  switch (c.stage) {
    case 0: return "register): ";
    case 1: return "Password: ";
    case 2: return "Your choice: ";
    case 3: return kind == Kind::kPagePace ? "characters:" : kModulePrompt;
    default: return is_echo(kind) ? "its line echoed" : kind == Kind::kPagePace ? page_answer(c) : kModulePrompt;
  }
}

Figures drive(Kind kind, int port, pid_t server, int n, double seconds, const std::string& label) {
  Figures f;
  const int ep = epoll_create1(0);
  std::vector<Caller> callers(static_cast<std::size_t>(n));
  std::mt19937 random(12345);
  std::mt19937 targets(54321);   // whom each paging caller pages next
  std::uniform_int_distribution<int> other_caller(0, std::max(n - 2, 0));
  std::uniform_int_distribution<int> pause_ms(2000, 4000);
  using Due = std::pair<Clock::time_point, int>;
  std::priority_queue<Due, std::vector<Due>, std::greater<>> due;
  const auto start = Clock::now();
  int connected = 0;
  constexpr int kLoggingInAtOnce = 256;   // callers connecting or logging in at one time
  int in_login = 0;
  bool measuring = false;
  Clock::time_point window_start{}, window_end{};
  double cpu_start = 0;
  bench::WindowCommand profile;
  auto give_up = start + std::chrono::seconds(600);
  std::vector<epoll_event> events(1024);
  const long rss_before = bench::resident_kib(server);

  auto connect_more = [&] {
    while (connected < n && in_login < kLoggingInAtOnce) {
      Caller& c = callers[static_cast<std::size_t>(connected)];
      c.fd = connect_to(port);
      if (c.fd < 0) {
        ++f.errors;
        ++connected;
        continue;
      }
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u32 = static_cast<uint32_t>(connected);
      epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
      c.since = Clock::now();
      if (is_web(kind)) {
        c.web = true;
        const std::string hello = bench::ws_handshake(port);
        (void)!::send(c.fd, hello.data(), hello.size(), MSG_NOSIGNAL);
      }
      if (is_echo(kind)) {
        c.stage = 4;
        ++f.ready;
      } else {
        ++in_login;
      }
      ++connected;
    }
  };
  auto next_line = [&](Caller& c) {
    if (is_echo(kind)) return std::string("x");
    if (kind == Kind::kPagePace) {
      const int me = static_cast<int>(&c - callers.data());
      const int pick = other_caller(targets);   // anyone but the caller itself
      const int other = n > 1 && pick >= me ? pick + 1 : pick;
      return c.lines % 2 == 0 ? "P " + page_user(static_cast<std::size_t>(other)) : std::string("hello there");
    }
    return (kind == Kind::kPace || kind == Kind::kWebPace) && c.lines % 2 == 0 ? std::string("LIST")
                                                                               : std::string();
  };
  auto start_window = [&] {
    measuring = true;
    f.login_s = std::chrono::duration<double>(Clock::now() - start).count();
    f.kib_per_caller = double(bench::resident_kib(server) - rss_before) / n;
    window_start = Clock::now();
    window_end = window_start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    cpu_start = bench::cpu_clock_seconds(server);
    profile.start(server, label);
    for (int i = 0; i < n; ++i) {
      Caller& c = callers[static_cast<std::size_t>(i)];
      if (c.fd < 0) continue;
      if (is_paced(kind)) {
        due.emplace(window_start + std::chrono::milliseconds(pause_ms(random) - 2000), i);
      } else {
        send_line(c, next_line(c));
      }
    }
  };

  const auto wait_limit = std::chrono::seconds(bench::wait_seconds());
  auto next_check = start + std::chrono::milliseconds(250);
  // Fails the run when a caller has waited past the limit for what it expects.
  auto stuck = [&](Clock::time_point now) {
    for (std::size_t i = 0; i < callers.size(); ++i) {
      const Caller& c = callers[i];
      const bool expecting = c.stage < 4 || c.waiting;
      if (c.fd < 0 || !expecting || now - c.since < wait_limit) continue;
      f.failure = "caller " + std::to_string(i) + " waited " + std::to_string(bench::wait_seconds()) + " s for \"" +
                  bench::shown(expected(c, kind)) + "\"" + (c.web && !c.upgraded ? " (no WebSocket upgrade yet)" : "") +
                  "; it saw: \"" + bench::shown(c.web && !c.upgraded ? c.raw : c.seen) + "\"";
      return true;
    }
    return false;
  };

  connect_more();
  if (is_echo(kind)) start_window();
  while (Clock::now() < give_up) {
    const auto now = Clock::now();
    if (measuring && now >= window_end) break;
    if (now >= next_check) {
      if (stuck(now)) break;
      next_check = now + std::chrono::milliseconds(250);
    }
    int timeout = 10;
    if (!due.empty()) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due.top().first - now).count();
      timeout = static_cast<int>(std::clamp<long long>(wait, 0, 10));
    }
    const int k = epoll_wait(ep, events.data(), static_cast<int>(events.size()), timeout);
    for (int e = 0; e < k; ++e) {
      const int i = static_cast<int>(events[e].data.u32);
      Caller& c = callers[static_cast<std::size_t>(i)];
      char buffer[16384];
      const ssize_t got = recv(c.fd, buffer, sizeof buffer, 0);
      if (got <= 0) {
        if (got < 0 && errno == EAGAIN) continue;
        ++f.errors;
        epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
        c.fd = -1;
        continue;
      }
      if (c.web) {
        c.raw.append(buffer, static_cast<std::size_t>(got));
        bench::ws_take(c.raw, c.upgraded, c.seen);
      } else {
        bench::take_text(c.seen, buffer, got);
      }
      bench::drop_escapes(c.seen);
      const auto at = Clock::now();
      auto found = [&c](const char* what) {
        const auto pos = c.seen.find(what);
        if (pos == std::string::npos) return false;
        c.seen.erase(0, pos + std::strlen(what));
        return true;
      };
      switch (c.stage) {
        case 0:
          if (found("register): ")) {
            send_line(c, kind == Kind::kPagePace ? page_user(static_cast<std::size_t>(i))
                                                 : "Load" + std::to_string(i % kUsers));
            c.stage = 1;
          }
          break;
        case 1:
          if (found("Password: ")) {
            send_line(c, kind == Kind::kPagePace ? std::string(kPagePassword) : "load-pw-" + std::to_string(i % kUsers));
            c.stage = 2;
          }
          break;
        case 2:
          if (found("Your choice: ")) {
            // A paging caller goes to who is online with P typed ahead, not to the list of
            // all, to its own user-ID: the one surely on while the others still log in.
            send_line(c, kind == Kind::kPagePace ? "O P " + page_user(static_cast<std::size_t>(i)) : std::string("F"));
            c.stage = 3;
          }
          break;
        case 3:
          if (found(expected(c, kind))) {
            c.stage = 4;
            if (kind == Kind::kPagePace) c.lines = 1;   // its first line is the message
            c.waiting = false;
            --in_login;
            ++f.ready;
            connect_more();
            if (f.ready == n - f.errors && !measuring) start_window();
          }
          break;
        default: {
          const bool answered = is_echo(kind) ? c.seen.size() >= 3 && (c.seen.clear(), true) : found(expected(c, kind));
          if (!answered || !c.waiting) break;
          c.waiting = false;
          if (measuring && c.sent >= window_start) {
            f.ms.push_back(ms_between(c.sent, at));
            ++f.lines;
          }
          ++c.lines;
          if (is_paced(kind)) {
            due.emplace(at + std::chrono::milliseconds(pause_ms(random)), i);
          } else if (measuring) {
            send_line(c, next_line(c));
          }
          break;
        }
      }
    }
    const auto later = Clock::now();
    while (!due.empty() && due.top().first <= later) {
      Caller& c = callers[static_cast<std::size_t>(due.top().second)];
      due.pop();
      if (c.fd >= 0 && !c.waiting) send_line(c, next_line(c));
    }
  }
  if (f.failure.empty() && !measuring) f.failure = "not every caller was ready in time";
  if (measuring) {
    f.cpu = bench::cpu_clock_seconds(server) - cpu_start;
    f.seconds = std::chrono::duration<double>(Clock::now() - window_start).count();
    profile.stop();
  }
  for (Caller& c : callers) {
    if (c.fd >= 0) close(c.fd);
  }
  close(ep);
  return f;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  int channels = 0;
  std::vector<std::pair<Kind, int>> runs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--channels" && i + 1 < argc) {
      channels = std::atoi(argv[++i]);
    } else if (const auto colon = a.find(':'); colon != std::string::npos) {
      const std::string what = a.substr(0, colon);
      const int n = std::atoi(a.c_str() + colon + 1);
      const Kind kind = what == "echo" ? Kind::kEcho : what == "echo-pace" ? Kind::kEchoPace
                        : what == "saturate" ? Kind::kSaturate : what == "web-saturate" ? Kind::kWebSaturate
                        : what == "web-pace" ? Kind::kWebPace : what == "page-pace" ? Kind::kPagePace : Kind::kPace;
      if (n < 1 || (kind == Kind::kPace && what != "pace")) {
        std::fprintf(stderr, "unknown run %s (echo:N, echo-pace:N, saturate:N, pace:N, web-saturate:N, web-pace:N, "
                             "page-pace:N)\n",
                     a.c_str());
        return 2;
      }
      runs.emplace_back(kind, n);
    } else {
      std::fprintf(stderr, "usage: scale_bench [--seconds S] [--channels C] echo:N|saturate:N|pace:N ...\n");
      return 2;
    }
  }
  if (runs.empty()) {
    runs = {{Kind::kEcho, 100},      {Kind::kSaturate, 100}, {Kind::kEcho, 1000},
            {Kind::kSaturate, 1000}, {Kind::kEchoPace, 10000}, {Kind::kPace, 10000}};
  }
  // Every board run after its anchor.
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (is_echo(runs[r].first)) continue;
    const std::pair<Kind, int> anchor{anchor_of(runs[r].first), runs[r].second};
    if (std::find(runs.begin(), runs.begin() + static_cast<long>(r), anchor) == runs.begin() + static_cast<long>(r)) {
      runs.insert(runs.begin() + static_cast<long>(r), anchor);
      ++r;
    }
  }
  int most = 0;
  for (const auto& r : runs) most = std::max(most, r.second);
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, static_cast<rlim_t>(most) + 256);
  setrlimit(RLIMIT_NOFILE, &lim);
  if (static_cast<rlim_t>(most) + 64 > lim.rlim_cur) {
    std::fprintf(stderr, "note: %d callers need more descriptors than the limit of %llu allows\n", most,
                 static_cast<unsigned long long>(lim.rlim_cur));
  }
  signal(SIGPIPE, SIG_IGN);

  char pattern[] = "/tmp/torva-scale-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = std::string(pattern) + "/board";
  if (bench::run({TORVA_SYSOP_PROGRAM, "--data-dir", dir, "init", "--sysop-password", "load-sysop"}) != 0) {
    std::fprintf(stderr, "init failed\n");
    return 1;
  }
  for (int u = 0; u < kUsers; ++u) {
    bench::run({TORVA_SYSOP_PROGRAM, "--data-dir", dir, "user", "add", "Load" + std::to_string(u), "--password",
                "load-pw-" + std::to_string(u)});
  }
  const std::string program = bench::board_program(TORVA_BBS_PROGRAM);
  std::printf("%-16s %8s %11s %10s %10s %8s %8s %8s %7s %8s %10s  %s\n", "run", "channels", "lines/s",
              "us CPU/line", "CPU %core", "p50 ms", "p99 ms", "max ms", "errors", "login s", "KiB/caller",
              "beside its anchor");
  std::map<std::pair<Kind, int>, std::pair<double, double>> anchors;   // echo runs: us CPU per line, p99 ms
  for (const auto& [kind, n] : runs) {
    pid_t server = -1;
    int port = 0;
    bench::Board board;
    const int configured = channels > 0 ? channels : n + 8;
    if (kind == Kind::kPagePace) {
      std::string why;
      if (!add_page_accounts(dir, n, &why)) {
        std::fprintf(stderr, "the paging accounts: %s\n", why.c_str());
        return 1;
      }
    }
    if (is_echo(kind)) {
      server = bench::start_echo(&port);
    } else {
      board = kind == Kind::kPagePace ? bench::start_board(program, dir, configured, {"--messages-per-minute", "600"})
                                      : bench::start_board(program, dir, configured);
      server = board.pid;
      port = is_web(kind) ? board.web_port : board.port;
    }
    if (port == 0) {
      std::fprintf(stderr, "the server did not start\n");
      return 1;
    }
    const char* name = kind == Kind::kEcho          ? "echo"
                       : kind == Kind::kEchoPace    ? "echo-pace"
                       : kind == Kind::kSaturate    ? "saturate"
                       : kind == Kind::kWebSaturate ? "web-saturate"
                       : kind == Kind::kWebPace     ? "web-pace"
                       : kind == Kind::kPagePace    ? "page-pace"
                                                    : "pace";
    const std::string label = std::string(name) + ":" + std::to_string(n);
    const Figures f = drive(kind, port, server, n, seconds, label);
    if (is_echo(kind)) {
      kill(server, SIGKILL);
      waitpid(server, nullptr, 0);
    } else {
      bench::stop_board(board);
    }
    if (!f.failure.empty()) {
      std::fflush(stdout);
      std::fprintf(stderr, "scale_bench: %s failed: %s\n", label.c_str(), f.failure.c_str());
      std::filesystem::remove_all(pattern);
      return 1;
    }
    const double rate = f.seconds > 0 ? double(f.lines) / f.seconds : 0;
    const double us_per_line = f.lines > 0 ? f.cpu * 1e6 / double(f.lines) : 0;
    const double p99 = percentile(f.ms, 0.99);
    std::string beside = "(anchor)";
    if (is_echo(kind)) {
      anchors[{kind, n}] = {us_per_line, p99};
    } else if (const auto a = anchors.find({anchor_of(kind), n}); a != anchors.end()) {
      const char* anchor = anchor_of(kind) == Kind::kEcho ? "echo" : "echo-pace";
      char text[128];
      if (a->second.first > 0) {
        std::snprintf(text, sizeof text, "%.2fx CPU/line of %s:%d, p99 %.2f ms there", us_per_line / a->second.first,
                      anchor, n, a->second.second);
      } else {
        std::snprintf(text, sizeof text, "%s:%d: p99 %.2f ms, its CPU not read", anchor, n, a->second.second);
      }
      beside = text;
    }
    if (!is_echo(kind)) {
      char text[160];
      std::snprintf(text, sizeof text, "; memory %.2fx the floor of %.1f KiB (a waiting stack's page and the module's scratch)",
                    f.kib_per_caller / kFloorKiBPerDialogue, kFloorKiBPerDialogue);
      beside += text;
    }
    std::printf("%-16s %8s %11.0f %10.2f %10.1f %8.2f %8.2f %8.2f %7d %8.1f %10.1f  %s%s\n", label.c_str(),
                is_echo(kind) ? "-" : std::to_string(configured).c_str(), rate, us_per_line,
                f.seconds > 0 ? 100.0 * f.cpu / f.seconds : 0, percentile(f.ms, 0.50), p99,
                f.ms.empty() ? 0 : *std::max_element(f.ms.begin(), f.ms.end()), f.errors, f.login_s,
                is_echo(kind) ? 0.0 : f.kib_per_caller, beside.c_str(), f.ready < n ? "  (not every caller got in)" : "");
    std::fflush(stdout);
  }
  std::filesystem::remove_all(pattern);
  return 0;
}
