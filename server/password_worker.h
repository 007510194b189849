// Password work off the event loop's thread: a few worker threads hash new passwords and
// verify typed ones (yescrypt takes about 18 ms each, by design), and hand every result
// back to the loop through an eventfd registered in it.
//
// Guarantees:
//  - The workers touch nothing but the copies a job carries (a stored hash and a
//    password) and call only host::hash_password and host::password_matches: no storage,
//    no host, no board state. Every copy of a password is wiped with explicit_bzero once
//    its job is done or dropped.
//  - A job's done function runs on the loop's thread, from EventLoop::run, never on a worker.
//  - Jobs with the same key run one at a time, in the order given, so their results come
//    back in that order; jobs with different keys run side by side.
//  - Destroying the pool waits for the jobs being worked on and drops everything else:
//    queued jobs and results not yet handed back; their done functions are never called.
//  - Should no thread or eventfd be had, the work is done on the loop's thread instead
//    and handed back in the next round: slower, never lost.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/net/event_loop.h"

namespace server {

class PasswordWorker {
 public:
  struct Result {
    bool matches = false;   // verify: the password fits the hash
    std::string hash;       // hash: the new hash, "" when the password was refused
  };
  using Done = std::function<void(const Result&)>;

  // threads 0: the default (hardware threads less one, from 2 to 4).
  explicit PasswordWorker(EventLoop& loop, unsigned threads = 0);
  ~PasswordWorker();
  PasswordWorker(const PasswordWorker&) = delete;
  PasswordWorker& operator=(const PasswordWorker&) = delete;

  // Does password fit the stored hash? done gets Result::matches.
  void verify(uint64_t key, std::string hash, std::string_view password, Done done);
  // A new hash of password; done gets Result::hash.
  void hash(uint64_t key, std::string_view password, Done done);

  unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

 private:
  struct Job;
  void submit(std::unique_ptr<Job> job);
  void work();                    // a worker thread's loop
  void hand_back();               // on the loop: run the done functions of finished jobs
  static void run_job(Job& job);  // the hashing itself, on copies only

  EventLoop& loop_;
  int wake_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool stopping_ = false;
  std::deque<std::unique_ptr<Job>> queue_;     // waiting, in the order given
  std::vector<uint64_t> busy_keys_;            // keys with a job on a worker now
  std::vector<std::unique_ptr<Job>> finished_; // results for the loop
  std::vector<std::thread> threads_;
};

}  // namespace server
