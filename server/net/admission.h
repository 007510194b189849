// Admission of connections: the one place every listener (telnet, SSH, the web front) asks,
// when it has accepted a socket and before any handshake, whether the caller may come in.
//
// A caller is counted from accept to close by the slot it is given: per peer address, all
// its connections and those not yet logged in; while it holds a place in one of the shared
// pools (an SSH connection before its shell, an HTTP connection waiting for its request's
// headers) it counts there too, in total and per address.
//
// Guarantees:
//  - No address holds more than per_address connections at once, nor more than
//    pool_per_address places of a pool; no pool holds more than its size. A refused caller
//    gets an empty slot and the reason, and is never counted.
//  - A refusal is logged, at most one line per reason a minute (with the number of
//    refusals the quiet minute swallowed).
//  - A slot gives back what it holds when it goes, moved or not; a caller without an
//    address (the local console) is admitted without counting.
//  - The Admission outlives every slot it gave (its owner declares it first).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace server {

class Admission {
 public:
  struct Limits {
    int per_address = 16;         // connections at once from one address; 0 = no cap
    int pool_per_address = 16;    // places of one pool one address holds; 0 = no cap
    int ssh_handshakes = 64;      // SSH connections before their shell
    int header_waits = 64;        // HTTP connections waiting for their request's headers
  };
  enum class Pool { kNone, kSshHandshake, kHeaderWait };
  enum class Refusal { kNone, kAddress, kPoolFull, kPoolShare };
  using Log = std::function<void(std::string_view what, std::string_view detail)>;

  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept { *this = std::move(other); }
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }

    explicit operator bool() const { return admission_ != nullptr; }
    void leave_pool();    // the handshake is over, the headers are in
    void logged_in();     // the caller is no longer one who may not type yet

   private:
    friend class Admission;
    void release();
    Admission* admission_ = nullptr;
    std::string peer_;
    Pool pool_ = Pool::kNone;
    bool logged_in_ = false;
  };

  Admission(Limits limits, Log log) : limits_(limits), log_(std::move(log)) {}
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  // A slot for a caller from peer, holding a place of pool; empty, with *why, when refused.
  // An admitted caller without an address gets a slot that counts nothing.
  Slot admit(const std::string& peer, Pool pool, Refusal* why);

  // What one address holds now (for the log and for tests of the board).
  int connections(const std::string& peer) const;
  int before_login(const std::string& peer) const;

 private:
  struct Counts {
    int connections = 0;
    int before_login = 0;
    int ssh_handshakes = 0;
    int header_waits = 0;
  };
  struct Throttle {
    std::chrono::steady_clock::time_point logged{};
    long unlogged = 0;
  };
  int& pool_count(Counts& c, Pool pool);
  int pool_size(Pool pool) const;
  void refused(Refusal why, Pool pool, const std::string& peer, const Counts& counts);
  void give_back(Slot& slot);
  static constexpr std::chrono::seconds kLogEvery{60};

  Limits limits_;
  Log log_;
  std::unordered_map<std::string, Counts> by_address_;
  int ssh_handshakes_ = 0;
  int header_waits_ = 0;
  Throttle throttles_[4][3];     // by refusal and pool
};

}  // namespace server
