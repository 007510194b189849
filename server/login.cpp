// The board's side of logging in: password checks on the password workers, slowed after
// failures per user-ID and per address, and what a login does once the caller is known.
// The dialogues are the login and registration screens (login_screen.cpp,
// registration_screen.cpp).
#include <cctype>
#include <cstring>
#include <random>

#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/board_init.h"
#include "server/screens/screens.h"

namespace server {

namespace {

// The hash an unknown user-ID's password is checked against: of a random password no one
// knows, made once. Checking it costs what a known user-ID's check costs, so the time of
// the answer does not tell which user-IDs exist.
const std::string& unknown_user_hash() {
  static const std::string hash = [] {
    std::random_device random;
    std::string secret;
    for (int i = 0; i < 32; ++i) secret.push_back(static_cast<char>('a' + random() % 26));
    std::string made = host::hash_password(secret);
    explicit_bzero(secret.data(), secret.size());
    return made;
  }();
  return hash;
}

// Overwrite a password copy before it is let go.
void wipe(std::string& secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

namespace {

// Failures are forgotten this long after the last one.
constexpr auto kBackoffMemory = std::chrono::minutes(15);
// An address may fail this often before its checks are slowed (a few typing mistakes of
// users behind one address cost nothing); a user-ID is slowed from its first failure.
constexpr int kAddressFreeFailures = 5;

std::string fold(std::string_view id) {
  std::string key = "id:";
  for (char ch : id) key.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
  return key;
}

// The delay between checks after failures: 1 s, 2 s, 4 s, ... up to most, once more
// than free failures are counted.
EventLoop::Clock::duration backoff_step(int failures, int free, std::chrono::seconds most) {
  const int over = failures - free;
  if (over <= 0) return EventLoop::Clock::duration::zero();
  return std::min<EventLoop::Clock::duration>(std::chrono::seconds(1LL << std::min(over - 1, 20)), most);
}

}  // namespace

std::chrono::milliseconds Board::reserve_check(const std::string& user_id, const std::string& peer) {
  if (settings_.login_backoff_max <= 0) return std::chrono::milliseconds(0);
  const auto now = EventLoop::Clock::now();
  const auto most = std::chrono::seconds(settings_.login_backoff_max);
  EventLoop::Clock::duration wait{};
  int failures = 0;
  for (const auto& [key, free] : {std::pair{fold(user_id), 0}, std::pair{"ip:" + peer, kAddressFreeFailures}}) {
    if (peer.empty() && key.rfind("ip:", 0) == 0) continue;
    const auto at = backoff_.find(key);
    if (at == backoff_.end()) continue;
    Backoff& b = at->second;
    if (now - b.last > kBackoffMemory) {
      backoff_.erase(at);
      continue;
    }
    const auto step = backoff_step(b.failures, free, most);
    if (step == EventLoop::Clock::duration::zero()) continue;
    // Checks waiting for the same key take turns, one per step: however many callers
    // ask at once, and from however many addresses, they come due one after the other.
    const auto slot = std::max(now, b.next);
    b.next = slot + step;
    wait = std::max(wait, slot - now);
    failures = std::max(failures, b.failures);
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait);
  if (ms.count() > 0) {
    const bool known = valid_user_id(user_id) && !host::password_hash(user_id).empty();
    host::audit("login delayed", std::to_string((ms.count() + 999) / 1000) + " s for " +
                                     (known ? "user-ID \"" + user_id + "\"" : std::string("an unknown user-ID")) +
                                     " from " + (peer.empty() ? std::string("(no address)") : peer) + " after " +
                                     std::to_string(failures) + " failures");
  }
  return ms;
}

void Board::note_login_result(const std::string& user_id, const std::string& peer, bool ok) {
  if (settings_.login_backoff_max <= 0) return;
  const std::string id_key = fold(user_id);
  if (ok) {
    backoff_.erase(id_key);
    return;
  }
  const auto now = EventLoop::Clock::now();
  if (backoff_.size() > 100000) {
    for (auto it = backoff_.begin(); it != backoff_.end();) {
      it = now - it->second.last > kBackoffMemory ? backoff_.erase(it) : std::next(it);
    }
  }
  const auto most = std::chrono::seconds(settings_.login_backoff_max);
  for (const auto& [key, free] : {std::pair{id_key, 0}, std::pair{"ip:" + peer, kAddressFreeFailures}}) {
    if (peer.empty() && free > 0) continue;
    Backoff& b = backoff_[key];
    ++b.failures;
    b.last = now;
    b.next = std::max(b.next, now + backoff_step(b.failures, free, most));
  }
}

void Board::check_password(uint64_t key, const std::string& user_id, std::string_view password,
                           std::function<void(bool matches)> done, const std::string& peer) {
  const std::chrono::milliseconds wait = reserve_check(user_id, peer);
  if (wait.count() > 0) {
    // After failures for this user-ID or from this address the check waits its turn.
    loop_.add_timer(wait, [this, key, user_id, peer, password = std::string(password), done = std::move(done)]() mutable {
      verify_password(key, user_id, password, std::move(done), peer);
      wipe(password);
    });
    return;
  }
  verify_password(key, user_id, password, std::move(done), peer);
}

void Board::verify_password(uint64_t key, const std::string& user_id, std::string_view password,
                            std::function<void(bool matches)> done, const std::string& peer) {
  std::string hash = valid_user_id(user_id) ? host::password_hash(user_id) : std::string();
  const bool known = !hash.empty();
  if (!known) hash = unknown_user_hash();
  if (hash.empty()) {
    loop_.add_timer(std::chrono::milliseconds(0), [done = std::move(done)] { done(false); });
    return;
  }
  passwords().verify(key, std::move(hash), password,
                     [this, known, user_id, peer, done = std::move(done)](const PasswordWorker::Result& r) {
                       const bool matches = known && r.matches;
                       if (started_) note_login_result(user_id, peer, matches);
                       done(matches);
                     });
}

PasswordWorker& Board::passwords() {
  if (!passwords_) passwords_ = std::make_unique<PasswordWorker>(loop_);
  return *passwords_;
}

void Board::logged_in(Connection& c) {
  const std::string from = c.transport->peer().empty()
                               ? std::string(c.transport->kind())
                               : c.transport->peer() + " over " + std::string(c.transport->kind());
  if (!host::login_channel(c.channel, c.user_id, from)) {
    say(c, "Sorry, your account cannot be used now.\n");
    hang_up(c, "login refused");
    return;
  }
  host::user_state_of(c.channel).flags &= static_cast<uint16_t>(~kFlagLoggingIn);
  c.online = true;
  note_online(c, true);
  c.admission.logged_in();
  if (c.login_timer) loop_.cancel_timer(c.login_timer);
  c.login_timer = 0;
  // A user who has set no width gets the session's (the terminal's, or 80), so that mail
  // sent to them is re-flowed to a real screen.
  const auto width = static_cast<uint8_t>(session_width(c));
  host::update_account(c.user_id, [width](AccountRecord& a) {
    a.last_use_date = host_today();
    if (a.screen_width == 0) a.screen_width = width;
  }, &host::account_of(c.channel));
  c.on_since = EventLoop::Clock::now();
  apply_terminal(c);
  greet_caller(*this, c);
  new_mail_notice(*this, c);
  internet_mail_notices(*this, c);
  show_top_menu(*this, c);
}

}  // namespace server
