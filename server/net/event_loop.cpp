/*
 * Waits on one epoll set and calls the handler of each ready descriptor, then the due timers, then
 * the after-round function. Watches are stored by descriptor number behind shared pointers, and
 * run compares those pointers to drop events whose watch has changed since the fetch. Timers live
 * in two maps, one by due time for firing and one by id for cancelling, which must be changed
 * together.
 */
#include "server/net/event_loop.h"

#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <vector>

namespace server {

EventLoop::EventLoop() {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  std::signal(SIGPIPE, SIG_IGN);
}

EventLoop::~EventLoop() {
  if (signal_fd_ >= 0) close(signal_fd_);
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

// Returns false and leaves an earlier handler in place when the descriptor is already registered.
// The table grows to fit the number: descriptor 9 needs ten entries.
bool EventLoop::watch(int fd, uint32_t events, Handler handler) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  if (fd < 0 || epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
  if (static_cast<std::size_t>(fd) >= watches_.size()) watches_.resize(static_cast<std::size_t>(fd) + 1);
  watches_[static_cast<std::size_t>(fd)] = std::make_shared<Watch>(Watch{std::move(handler)});
  return true;
}

// The result points into watches_, so a later watch that grows the table invalidates it; use it at
// once or copy the shared pointer.
const std::shared_ptr<EventLoop::Watch>* EventLoop::watch_of(int fd) const {
  if (fd < 0 || static_cast<std::size_t>(fd) >= watches_.size()) return nullptr;
  const auto& w = watches_[static_cast<std::size_t>(fd)];
  return w ? &w : nullptr;
}

// Changes the events only; the handler stays as it was.
void EventLoop::modify(int fd, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &ev);
}

// Harmless on a descriptor that isn't watched, which callers rely on. Call it before close, while
// the number still means the same file.
void EventLoop::unwatch(int fd) {
  if (watch_of(fd) == nullptr) return;
  watches_[static_cast<std::size_t>(fd)].reset();
  epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
}

EventLoop::TimerId EventLoop::add_timer(std::chrono::milliseconds delay, std::function<void()> fn) {
  const TimerId id = next_timer_++;
  const auto due = Clock::now() + delay;
  timers_.emplace(id, std::make_pair(due, std::move(fn)));
  // Timers due at the same instant keep the order they were added in. Ids start at 1, leaving 0
  // free to mean no timer.
  timer_order_.emplace(due, id);
  return id;
}

// An id that has fired or was cancelled is ignored. Several timers may share a due time, so the
// range is searched for the right id.
void EventLoop::cancel_timer(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  auto range = timer_order_.equal_range(it->second.first);
  for (auto o = range.first; o != range.second; ++o) {
    if (o->second == id) {
      timer_order_.erase(o);
      break;
    }
  }
  timers_.erase(it);
}

bool EventLoop::catch_stop_signals(std::function<void(int)> handler) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // The signals must be blocked, or their default action would end the process instead of queueing
  // them for the signalfd.
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  signal_fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signal_fd_ < 0) return false;
  const int fd = signal_fd_;
  return watch(fd, EPOLLIN, [fd, handler = std::move(handler)](uint32_t) {
    signalfd_siginfo info{};
    while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      handler(static_cast<int>(info.ssi_signo));
    }
  });
}

// Gives epoll_wait its timeout: -1 waits without limit when no timer is set, 0 polls when one is
// due. A wait of 0.3 ms becomes 1, where 0 would make the loop spin.
int EventLoop::next_timeout_ms() const {
  if (timer_order_.empty()) return -1;
  const auto wait = timer_order_.begin()->first - Clock::now();
  if (wait <= Clock::duration::zero()) return 0;
  // Round up, so a timer never fires before its due time.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

void EventLoop::run_due_timers() {
  // The time is read once, so a timer set by a callback for a later moment waits for another
  // round.
  const auto now = Clock::now();
  while (!timer_order_.empty() && timer_order_.begin()->first <= now) {
    const TimerId id = timer_order_.begin()->second;
    timer_order_.erase(timer_order_.begin());
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;
    auto fn = std::move(it->second.second);
    // The timer leaves both maps before it runs, so its callback may add or cancel timers freely,
    // its own id included.
    timers_.erase(it);
    fn();
  }
}

void EventLoop::run() {
  running_ = true;
  // Room for every connection of a large board in one round: a burst of callers is
  // fetched by one epoll_wait, not by several.
  if (events_.empty()) events_.resize(1024);
  while (running_) {
    const int n = epoll_wait(epoll_fd_, events_.data(), static_cast<int>(events_.size()),
                             next_timeout_ms());
    // Hold each watch for the round: a handler may remove others (or itself), and
    // a watch removed or replaced after the fetch must not be called.
    ready_.clear();
    // A failed wait, such as one interrupted by a signal, gives n = -1 and skips the handlers, but
    // due timers still run.
    for (int i = 0; i < n; ++i) {
      if (const auto* w = watch_of(events_[i].data.fd)) ready_.push_back(Ready{*w, events_[i].data.fd, events_[i].events});
    }
    for (const Ready& r : ready_) {
      if (!running_) break;
      const auto* w = watch_of(r.fd);
      // Suppose one handler closes descriptor 7 and a new connection gets 7 in the same round: the
      // pointers differ and the old event is dropped. ready_ keeps the old watch alive, so its
      // address can't be reused for the new one.
      if (w != nullptr && *w == r.watch) r.watch->handler(r.events);
    }
    ready_.clear();
    if (running_) run_due_timers();
    if (running_ && after_round_) after_round_();
  }
}

}  // namespace server
