/*
 * Runs password hashing on worker threads and returns the results to the event loop. A job moves
 * from submit() into queue_, to a worker in work(), into finished_ and, after a write to the
 * eventfd, to hand_back() on the loop. One owner holds it at a time, so only the containers,
 * busy_keys_ and stopping_ need the mutex. An empty threads_ means submit() does the work itself.
 */
#include "server/password_worker.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "host/storage.h"

namespace server {

namespace {

void wipe(std::string& s) {
  // explicit_bzero is not optimised away as a plain memset might be. It must come before clear(),
  // which sets the size to 0.
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

}  // namespace

struct PasswordWorker::Job {
  ~Job() { wipe(password); }
  uint64_t key = 0;
  bool verify = false;
  std::string hash;       // verify: the stored hash
  std::string password;   // wiped once the job is done, and when it goes
  Done done;
  Result result;
};

PasswordWorker::PasswordWorker(EventLoop& loop, unsigned threads) : loop_(loop) {
  if (threads == 0) {
    const unsigned hardware = std::thread::hardware_concurrency();
    // One hardware thread, or an unknown count (0), gives 2 workers; 4 give 3, and 8 give 4.
    threads = std::clamp(hardware > 1 ? hardware - 1 : 1u, 2u, 4u);
  }
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ >= 0 && !loop_.watch(wake_fd_, EPOLLIN, [this](uint32_t) { hand_back(); })) {
    close(wake_fd_);
    wake_fd_ = -1;
  }
  // Without a way to wake the loop no thread is started, so submit() takes its fallback path.
  if (wake_fd_ < 0) return;
  try {
    for (unsigned i = 0; i < threads; ++i) {
      threads_.emplace_back([this] { work(); });
      pthread_setname_np(threads_.back().native_handle(), "torva-password");
    }
  } catch (const std::system_error&) {
    // Whatever threads started do the work; with none, it is done on the loop.
  }
}

PasswordWorker::~PasswordWorker() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a worker between testing stopping_ and going to sleep cannot miss
    // the notify.
    stopping_ = true;
  }
  ready_.notify_all();
  // The joins come before the eventfd is closed, since a worker finishing its job still writes to
  // it.
  for (std::thread& t : threads_) t.join();
  if (wake_fd_ >= 0) {
    loop_.unwatch(wake_fd_);
    close(wake_fd_);
  }
}

void PasswordWorker::verify(uint64_t key, std::string hash, std::string_view password, Done done) {
  auto job = std::make_unique<Job>();
  job->key = key;
  job->verify = true;
  job->hash = std::move(hash);
  job->password.assign(password);
  job->done = std::move(done);
  submit(std::move(job));
}

void PasswordWorker::hash(uint64_t key, std::string_view password, Done done) {
  auto job = std::make_unique<Job>();
  job->key = key;
  job->password.assign(password);
  job->done = std::move(done);
  submit(std::move(job));
}

void PasswordWorker::run_job(Job& job) {
  if (job.verify) job.result.matches = host::password_matches(job.hash, job.password);
  else job.result.hash = host::hash_password(job.password);
  // Wiped here rather than left to ~Job(), because the job may still wait in finished_ for the
  // loop.
  wipe(job.password);
}

void PasswordWorker::submit(std::unique_ptr<Job> job) {
  if (threads_.empty()) {
    // No worker: do it here and hand it back in the next round, as a worker would.
    run_job(*job);
    // The shared_ptr makes the lambda copyable although the job itself can only be moved.
    auto shared = std::make_shared<std::unique_ptr<Job>>(std::move(job));
    loop_.add_timer(std::chrono::milliseconds(0), [shared] { (*shared)->done((*shared)->result); });
    return;
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  // One wake-up is enough: if the job's key is busy, the worker holding that key notifies all when
  // it finishes.
  ready_.notify_one();
}

void PasswordWorker::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    auto runnable = queue_.end();
    ready_.wait(lock, [&] {
      if (stopping_) return true;
      // The search runs from the front, which keeps jobs of one key in order. With keys 7, 7, 9
      // queued and 7 busy, it picks 9.
      runnable = std::find_if(queue_.begin(), queue_.end(), [&](const std::unique_ptr<Job>& j) {
        return std::find(busy_keys_.begin(), busy_keys_.end(), j->key) == busy_keys_.end();
      });
      return runnable != queue_.end();
    });
    if (stopping_) return;
    std::unique_ptr<Job> job = std::move(*runnable);
    queue_.erase(runnable);
    busy_keys_.push_back(job->key);
    // Hashing runs unlocked so that other workers and submit() can go on; the key in busy_keys_
    // holds back its later jobs meanwhile.
    lock.unlock();
    run_job(*job);
    lock.lock();
    busy_keys_.erase(std::find(busy_keys_.begin(), busy_keys_.end(), job->key));
    finished_.push_back(std::move(job));
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wake_fd_, &one, sizeof one);
    ready_.notify_all();   // a job of the same key may run now
  }
}

void PasswordWorker::hand_back() {
  uint64_t count = 0;
  // The read resets the counter, so several finished jobs may share one wake-up. It comes before
  // the swap: a job finishing after the swap signals again and is not left behind.
  [[maybe_unused]] const ssize_t n = read(wake_fd_, &count, sizeof count);
  std::vector<std::unique_ptr<Job>> batch;
  {
    std::lock_guard lock(mutex_);
    // Taking the batch lets the lock go before the done functions run; one that calls verify() or
    // hash() locks the same mutex.
    batch.swap(finished_);
  }
  // In the order the jobs finished; a done function may give new jobs.
  for (auto& job : batch) job->done(job->result);
}

}  // namespace server
