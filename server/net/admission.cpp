/*
 * Counts connections per peer address and per shared pool, and turns away a caller who would go
 * over a limit. admit checks the limits first and raises the counts only when none is hit, then
 * returns a slot that remembers what it was counted under. leave_pool, logged_in and release take
 * those counts off again in parts, and the slot's own fields keep a part from being taken off
 * twice. Slots hold a bare pointer to the Admission, so it must outlive them.
 */
#include "server/net/admission.h"

#include <utility>

namespace server {

// What this slot held is given back before its fields are overwritten. The source loses its
// admission_, so its destructor gives nothing back. logged_in_ must move along, or before_login
// would be lowered a second time at close.
Admission::Slot& Admission::Slot::operator=(Slot&& other) noexcept {
  if (this == &other) return *this;
  release();
  admission_ = std::exchange(other.admission_, nullptr);
  peer_ = std::move(other.peer_);
  pool_ = std::exchange(other.pool_, Pool::kNone);
  logged_in_ = std::exchange(other.logged_in_, false);
  return *this;
}

// Gives up the pool place while the connection itself stays counted. pool_ becomes kNone, so a
// second call, or the one from give_back, does nothing.
void Admission::Slot::leave_pool() {
  if (admission_ == nullptr || pool_ == Pool::kNone) return;
  if (!peer_.empty()) {
    auto at = admission_->by_address_.find(peer_);
    if (at != admission_->by_address_.end()) --admission_->pool_count(at->second, pool_);
  }
  // The pool's total drops for an empty peer too, because admit raises it before it looks at the
  // address.
  --(pool_ == Pool::kSshHandshake ? admission_->ssh_handshakes_ : admission_->header_waits_);
  pool_ = Pool::kNone;
}

void Admission::Slot::logged_in() {
  if (admission_ == nullptr || logged_in_) return;
  logged_in_ = true;
  if (peer_.empty()) return;
  auto at = admission_->by_address_.find(peer_);
  if (at != admission_->by_address_.end()) --at->second.before_login;
}

void Admission::Slot::release() {
  if (admission_ == nullptr) return;
  // admission_ must still be set here, since give_back calls leave_pool, which returns at once on
  // null.
  admission_->give_back(*this);
  admission_ = nullptr;
}

// Any pool but kSshHandshake maps to the header waits, so callers rule out kNone first.
int& Admission::pool_count(Counts& c, Pool pool) {
  return pool == Pool::kSshHandshake ? c.ssh_handshakes : c.header_waits;
}

int Admission::pool_size(Pool pool) const {
  return pool == Pool::kSshHandshake ? limits_.ssh_handshakes : limits_.header_waits;
}

Admission::Slot Admission::admit(const std::string& peer, Pool pool, Refusal* why) {
  *why = Refusal::kNone;
  const int in_pool = pool == Pool::kNone ? 0 : (pool == Pool::kSshHandshake ? ssh_handshakes_ : header_waits_);
  // With 64 places the 64th caller finds 63 taken and enters; the 65th finds 64 and is refused.
  if (pool != Pool::kNone && in_pool >= pool_size(pool)) *why = Refusal::kPoolFull;
  // Stands in for an address with no entry, so that a refusal adds nothing to the map.
  static const Counts kNothing;
  const auto at = peer.empty() ? by_address_.end() : by_address_.find(peer);
  const Counts& held = at == by_address_.end() ? kNothing : at->second;
  // A full pool is reported ahead of the address limits, which are checked only while no reason is
  // set.
  if (*why == Refusal::kNone && !peer.empty()) {
    if (limits_.per_address > 0 && held.connections >= limits_.per_address) {
      *why = Refusal::kAddress;
    } else if (pool != Pool::kNone && limits_.pool_per_address > 0 &&
               (pool == Pool::kSshHandshake ? held.ssh_handshakes : held.header_waits) >= limits_.pool_per_address) {
      *why = Refusal::kPoolShare;
    }
  }
  if (*why != Refusal::kNone) {
    refused(*why, pool, peer, held);
    return {};
  }
  Slot slot;
  slot.admission_ = this;
  slot.peer_ = peer;
  slot.pool_ = pool;
  if (pool != Pool::kNone) ++(pool == Pool::kSshHandshake ? ssh_handshakes_ : header_waits_);
  if (peer.empty()) return slot;
  Counts& c = by_address_[peer];
  ++c.connections;
  ++c.before_login;
  if (pool != Pool::kNone) ++pool_count(c, pool);
  return slot;
}

void Admission::give_back(Slot& slot) {
  // Must come before the erase below, as leave_pool looks the address up again.
  slot.leave_pool();
  if (slot.peer_.empty()) return;
  const auto at = by_address_.find(slot.peer_);
  if (at == by_address_.end()) return;
  Counts& c = at->second;
  --c.connections;
  if (!slot.logged_in_) --c.before_login;
  // Dropping the entry with the last connection keeps the map to addresses that are connected now.
  if (c.connections <= 0) by_address_.erase(at);
}

int Admission::connections(const std::string& peer) const {
  const auto at = by_address_.find(peer);
  return at == by_address_.end() ? 0 : at->second.connections;
}

int Admission::before_login(const std::string& peer) const {
  const auto at = by_address_.find(peer);
  return at == by_address_.end() ? 0 : at->second.before_login;
}

void Admission::refused(Refusal why, Pool pool, const std::string& peer, const Counts& counts) {
  // Each pair of reason and pool has its own throttle, so a flood of one kind doesn't silence
  // another.
  Throttle& t = throttles_[static_cast<int>(why)][static_cast<int>(pool)];
  const auto now = std::chrono::steady_clock::now();
  // A zero time means nothing was logged yet, so the first refusal gets its line. Of five refusals
  // within a minute, one is logged and four are counted; the next after the minute adds "4 more
  // refused".
  if (t.logged != std::chrono::steady_clock::time_point{} && now - t.logged < kLogEvery) {
    ++t.unlogged;
    return;
  }
  const char* pool_name = pool == Pool::kSshHandshake ? "SSH connections before their shell"
                                                      : "HTTP connections waiting for their headers";
  const char* setting = pool == Pool::kSshHandshake ? "ssh_handshakes" : "the web front's header pool";
  std::string what = pool == Pool::kSshHandshake ? "ssh caller refused" : "connection refused";
  std::string detail;
  switch (why) {
    case Refusal::kAddress:
      detail = "too many connections from " + peer + " (" + std::to_string(counts.connections) + ", " +
               std::to_string(counts.before_login) + " not logged in; connections_per_address)";
      break;
    case Refusal::kPoolFull:
      detail = peer + ": " + std::to_string(pool_size(pool)) + " " + pool_name + " already (" + setting + ")";
      break;
    case Refusal::kPoolShare:
      detail = peer + " holds " + std::to_string(limits_.pool_per_address) + " " + pool_name +
               " already (handshakes_per_address)";
      break;
    case Refusal::kNone:
      return;
  }
  if (t.unlogged > 0) detail += "; " + std::to_string(t.unlogged) + " more refused since the last such line";
  t.logged = now;
  t.unlogged = 0;
  if (log_) log_(what, detail);
}

}  // namespace server
