// The anchor of the server benchmarks: a single-thread epoll echo server in a child
// process, the floor for one round trip on this machine's loopback, and a client run that
// measures it the way the board's callers are measured (every client sends its next line
// the moment the last one came back).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/loopback.h"

namespace bench {

// Starts the echo server on a free loopback port; its pid (-1 when it did not start) and
// its port in *port.
inline pid_t start_echo(int* port) {
  int fds[2];
  *port = 0;
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid != 0) {
    close(fds[1]);
    if (pid < 0 || read(fds[0], port, sizeof *port) != sizeof *port) *port = 0;
    close(fds[0]);
    return pid;
  }
  close(fds[0]);
  const int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(ls, 4096);
  socklen_t len = sizeof addr;
  getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len);
  const int p = ntohs(addr.sin_port);
  (void)!write(fds[1], &p, sizeof p);
  close(fds[1]);
  const int ep = epoll_create1(0);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = ls;
  epoll_ctl(ep, EPOLL_CTL_ADD, ls, &ev);
  std::vector<epoll_event> events(1024);
  char buffer[16384];
  for (;;) {
    const int k = epoll_wait(ep, events.data(), static_cast<int>(events.size()), -1);
    for (int e = 0; e < k; ++e) {
      const int fd = events[e].data.fd;
      if (fd == ls) {
        const int c = accept4(ls, nullptr, nullptr, SOCK_NONBLOCK);
        if (c < 0) continue;
        const int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ev.events = EPOLLIN;
        ev.data.fd = c;
        epoll_ctl(ep, EPOLL_CTL_ADD, c, &ev);
        continue;
      }
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fd);
        continue;
      }
      (void)!write(fd, buffer, static_cast<std::size_t>(n));
    }
  }
}

// clients connect at once and each sends lines_each lines, the next the moment the last
// came back; the milliseconds of every round trip. Empty when a client could not connect
// or the server stopped answering for wait_s seconds.
inline std::vector<double> echo_round_trips(int port, int clients, int lines_each, int wait_s) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> ms;
  const int ep = epoll_create1(0);
  struct Client {
    int fd = -1;
    int left = 0;
    Clock::time_point sent;
  };
  std::vector<Client> all(static_cast<std::size_t>(clients));
  auto send_one = [](Client& c) {
    c.sent = Clock::now();
    return ::send(c.fd, "x\r\n", 3, MSG_NOSIGNAL) == 3;
  };
  bool ok = true;
  for (int i = 0; i < clients && ok; ++i) {
    Client& c = all[static_cast<std::size_t>(i)];
    c.fd = connect_loopback(port);
    ok = c.fd >= 0;
    if (!ok) break;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<uint32_t>(i);
    epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
    c.left = lines_each;
  }
  int running = ok ? clients : 0;
  for (Client& c : all) {
    if (running > 0 && !send_one(c)) running = 0;
  }
  std::vector<epoll_event> events(1024);
  while (running > 0) {
    const int k = epoll_wait(ep, events.data(), static_cast<int>(events.size()), wait_s * 1000);
    if (k <= 0) {
      ms.clear();
      break;
    }
    for (int e = 0; e < k; ++e) {
      Client& c = all[events[e].data.u32];
      char buffer[256];
      if (recv(c.fd, buffer, sizeof buffer, 0) <= 0) {
        running = 0;
        ms.clear();
        break;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - c.sent).count());
      if (--c.left > 0) {
        send_one(c);
      } else {
        --running;
      }
    }
  }
  for (Client& c : all) {
    if (c.fd >= 0) close(c.fd);
  }
  close(ep);
  return ms;
}

}  // namespace bench
