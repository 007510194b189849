// The server's single-threaded event loop: every socket, pipe and timer of the process
// is served from one epoll set on one thread.
//
// Guarantees:
//  - A handler runs only from run(), one at a time; it may add or remove any watch or
//    timer, its own included, and a removed watch's handler is never called afterwards,
//    not even for events already fetched in the same round.
//  - Timers fire in order of their due time, never before it; a cancelled timer never fires.
//  - The after-round function runs once per round, after its handlers and due timers.
//  - SIGINT and SIGTERM are taken through a signalfd and reported to the stop handler;
//    SIGPIPE is ignored, so a closed peer shows up as a write error.
#pragma once

#include <sys/epoll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace server {

class EventLoop {
 public:
  using Handler = std::function<void(uint32_t events)>;
  using TimerId = uint64_t;
  using Clock = std::chrono::steady_clock;

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  bool watch(int fd, uint32_t events, Handler handler);   // EPOLLIN, EPOLLOUT, ...
  void modify(int fd, uint32_t events);
  void unwatch(int fd);

  TimerId add_timer(std::chrono::milliseconds delay, std::function<void()> fn);
  void cancel_timer(TimerId id);

  // Take SIGINT and SIGTERM; handler runs from the loop when one arrives.
  bool catch_stop_signals(std::function<void(int signal)> handler);

  // Called after every round of handlers and timers: work that is cheaper done once
  // for everything the round brought (the board runs the host here).
  void set_after_round(std::function<void()> fn) { after_round_ = std::move(fn); }

  void run();                 // until stop()
  void stop() { running_ = false; }

 private:
  struct Watch {
    Handler handler;
  };
  struct Ready {
    std::shared_ptr<Watch> watch;
    int fd;
    uint32_t events;
  };
  const std::shared_ptr<Watch>* watch_of(int fd) const;
  void run_due_timers();
  int next_timeout_ms() const;

  int epoll_fd_ = -1;
  int signal_fd_ = -1;
  bool running_ = false;
  // By descriptor: a ready socket's watch is one load away, with no hashing per event.
  std::vector<std::shared_ptr<Watch>> watches_;
  std::multimap<Clock::time_point, TimerId> timer_order_;
  std::unordered_map<TimerId, std::pair<Clock::time_point, std::function<void()>>> timers_;
  TimerId next_timer_ = 1;
  std::function<void()> after_round_;
  // Kept between rounds, so a round allocates nothing.
  std::vector<epoll_event> events_;
  std::vector<Ready> ready_;
};

}  // namespace server
