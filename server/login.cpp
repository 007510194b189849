// Login and registration: user-ID and password, slowed and limited failures, and the
// registration of a new user with the fields of the account record and their limits.
// A new user-ID may not equal a taken one, or NEW, once spaces are ignored; the account,
// its password hash and its keys are stored in one transaction (host::create_account).
#include <cctype>
#include <cstring>
#include <random>

#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/board_init.h"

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

bool equals_word(std::string_view line, std::string_view word) {
  if (line.size() != word.size()) return false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(line[i])) != word[i]) return false;
  }
  return true;
}

// The registration's questions, in order, with each answer's limit.
struct Question {
  const char* prompt;
  std::size_t max;      // longest answer
  bool required;
};
enum Step {
  kId, kPassword, kPasswordAgain, kRealName, kAddress1, kAddress2, kAddress3, kAddress4,
  kPhone, kBirthday, kWidth, kSteps
};
const Question kQuestions[kSteps] = {
    {"Choose a user-ID (2 to 29 letters, digits and spaces): ", kUserIdSize - 1, true},
    {"Choose a password (at least 6 characters): ", 128, true},
    {"Type the password again: ", 128, true},
    {"Your real name: ", 29, true},
    {"Address, line 1: ", 29, false},
    {"Address, line 2: ", 29, false},
    {"Address, line 3: ", 29, false},
    {"Address, line 4: ", 29, false},
    {"Phone number: ", 18, false},
    {"Birthday: ", 45, false},
    {"Screen width (20 to 255, Enter for your terminal's): ", 3, false},
};

// Overwrite a password copy before it is let go.
void wipe(std::string& secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

void Board::greet(Connection& c) {
  say(c, "\nWelcome to TORVA" + (module_name_.empty() ? std::string() : ", home of the " + module_name_) +
             ".\n\nUser-ID (or NEW to register): ");
  c.mode = Mode::kLoginId;
}

void Board::login_line(Connection& c, std::string_view line) {
  if (line.empty()) {
    say(c, "User-ID (or NEW to register): ");
    return;
  }
  if (equals_word(line, "NEW")) {
    c.mode = Mode::kRegister;
    c.register_step = kId;
    c.draft = AccountRecord{};
    say(c, "\nRegistration of a new user. X as an answer cancels.\n");
    register_prompt(c);
    return;
  }
  c.user_id = line;
  c.mode = Mode::kLoginPassword;
  c.lines.set_masked(true);
  say(c, "Password: ");
}

void Board::password_line(Connection& c, std::string_view line) {
  c.lines.set_masked(false);
  // The check runs on a password worker; input is held until its answer.
  c.mode = Mode::kLoginDelay;
  update_input(c);
  const int16_t ch = c.channel;
  const uint64_t ticket = c.password_ticket = ++next_ticket_;
  check_password(
      static_cast<uint64_t>(ch), c.user_id, line,
      [this, ch, ticket](bool matches) { password_checked(ch, ticket, matches); }, c.transport->peer());
}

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

void Board::password_checked(int16_t channel, uint64_t ticket, bool matches) {
  Connection* c = awaiting(channel, ticket);
  if (c == nullptr) return;
  drop_typeahead(*c);
  if (c->hanging_up) return;
  AccountRecord account{};
  if (matches && host::read_account(c->user_id, &account)) {
    // The stored spelling of the user-ID; a damaged record keeps the one typed, and the
    // host refuses the login.
    if (!host::account_damaged(account)) c->user_id = host::field_text(account.user_id);
    logged_in(*c);
  } else {
    login_failed(*c);
  }
  if (!c->hanging_up) update_input(*c);
  flush(*c);
}

Connection* Board::awaiting(int16_t channel, uint64_t ticket) {
  Connection* c = started_ ? connection(channel) : nullptr;
  if (c == nullptr || c->hanging_up || c->password_ticket != ticket) return nullptr;
  c->password_ticket = 0;
  return c;
}

PasswordWorker& Board::passwords() {
  if (!passwords_) passwords_ = std::make_unique<PasswordWorker>(loop_);
  return *passwords_;
}

void Board::login_failed(Connection& c) {
  ++c.failures;
  // What was typed as an unknown user-ID is not logged: it is often a password.
  const bool known = valid_user_id(c.user_id) && !host::password_hash(c.user_id).empty();
  host::audit("failed login", (known ? "user-ID \"" + c.user_id + "\"" : std::string("unknown user-ID")) +
                                  " on channel " + std::to_string(c.channel) + " from " + c.transport->peer() +
                                  ", attempt " + std::to_string(c.failures));
  say(c, "Login incorrect.\n");
  if (c.failures >= settings_.login_attempts) {
    say(c, "Too many failed logins. Goodbye.\n");
    hang_up(c, "too many failed logins");
    return;
  }
  // Slow the next try down without holding up anyone else.
  c.mode = Mode::kLoginDelay;
  update_input(c);
  const int16_t ch = c.channel;
  c.delay_timer = loop_.add_timer(std::chrono::seconds(1), [this, ch] {
    Connection* conn = connection(ch);
    if (conn == nullptr || conn->hanging_up) return;
    conn->delay_timer = 0;
    drop_typeahead(*conn);
    if (conn->hanging_up) return;
    conn->mode = Mode::kLoginId;
    update_input(*conn);
    conn->lines.clear();
    say(*conn, "\nUser-ID (or NEW to register): ");
    flush(*conn);
  });
}

void Board::register_prompt(Connection& c) {
  c.lines.set_masked(c.register_step == kPassword || c.register_step == kPasswordAgain);
  say(c, kQuestions[c.register_step].prompt);
}

void Board::register_line(Connection& c, std::string_view line) {
  const Question& q = kQuestions[c.register_step];
  const bool secret = c.register_step == kPassword || c.register_step == kPasswordAgain;
  if (!secret && (line == "X" || line == "x")) {
    c.lines.set_masked(false);
    wipe(c.draft_password);
    say(c, "Registration cancelled.\n");
    greet(c);
    return;
  }
  if (line.empty() && q.required) {
    register_prompt(c);
    return;
  }
  if (line.size() > q.max) {
    say(c, "At most " + std::to_string(q.max) + " characters, please.\n");
    register_prompt(c);
    return;
  }
  AccountRecord& d = c.draft;
  switch (c.register_step) {
    case kId: {
      if (!valid_user_id(line) || host::spaceless_user_id(line) == "NEW") {
        say(c, "A user-ID has 2 to 29 letters, digits and spaces.\n");
        register_prompt(c);
        return;
      }
      if (host::user_id_look_alike_taken(line)) {
        say(c, "That user-ID is taken; choose another.\n");
        register_prompt(c);
        return;
      }
      set_field(d.user_id, line);
      break;
    }
    case kPassword:
      if (line.size() < 6) {
        say(c, "\nAt least 6 characters, please.\n");
        register_prompt(c);
        return;
      }
      wipe(c.draft_password);
      c.draft_password = line;
      break;
    case kPasswordAgain:
      if (line != c.draft_password) {
        wipe(c.draft_password);
        say(c, "\nThe two passwords differ; once more.\n");
        c.register_step = kPassword;
        register_prompt(c);
        return;
      }
      break;
    case kRealName: set_field(d.real_name, line); break;
    case kAddress1: set_field(d.address1, line); break;
    case kAddress2: set_field(d.address2, line); break;
    case kAddress3: set_field(d.address3, line); break;
    case kAddress4: set_field(d.address4, line); break;
    case kPhone: set_field(d.phone, line); break;
    case kBirthday: set_field(d.birthday, line); break;
    case kWidth: {
      int width = 0;
      for (char ch : line) {
        if (!std::isdigit(static_cast<unsigned char>(ch))) width = -1;
        else if (width >= 0) width = width * 10 + (ch - '0');
      }
      if (!line.empty() && (width < 20 || width > 255)) {
        say(c, "A width from 20 to 255, please.\n");
        register_prompt(c);
        return;
      }
      d.screen_width = static_cast<uint8_t>(line.empty() ? 0 : width);
      break;
    }
    default:
      break;
  }
  ++c.register_step;
  if (c.register_step < kSteps) {
    register_prompt(c);
    return;
  }
  // Every answer is in: create the account, unless someone took the ID meanwhile.
  c.lines.set_masked(false);
  if (host::user_id_look_alike_taken(d.user_id)) {
    say(c, "That user-ID was taken meanwhile; choose another.\n");
    c.register_step = kId;
    register_prompt(c);
    return;
  }
  // The hash is made on a password worker; the account is stored when it comes back.
  c.mode = Mode::kLoginDelay;
  update_input(c);
  const int16_t ch = c.channel;
  const uint64_t ticket = c.password_ticket = ++next_ticket_;
  passwords().hash(static_cast<uint64_t>(ch), c.draft_password,
                   [this, ch, ticket](const PasswordWorker::Result& r) { password_hashed(ch, ticket, r.hash); });
  wipe(c.draft_password);
}

void Board::password_hashed(int16_t channel, uint64_t ticket, const std::string& hash) {
  Connection* c = awaiting(channel, ticket);
  if (c == nullptr) return;
  drop_typeahead(*c);
  if (c->hanging_up) return;
  AccountRecord& d = c->draft;
  if (host::user_id_look_alike_taken(d.user_id)) {
    say(*c, "That user-ID was taken meanwhile; choose another.\n");
    c->mode = Mode::kRegister;
    update_input(*c);
    c->register_step = kId;
    register_prompt(*c);
    flush(*c);
    return;
  }
  set_field(d.class_name, settings_.host.new_user_class);
  d.credits = settings_.host.new_user_credits;
  d.creation_date = host_today();
  d.last_use_date = d.creation_date;
  const std::string id = d.user_id;
  if (!host::create_account(d, hash, settings_.host.new_user_keys)) {
    say(*c, "Sorry, the account could not be stored. Please try again later.\n");
    hang_up(*c, "registration failed");
    flush(*c);
    return;
  }
  host::audit("registered", id);
  say(*c, "\nWelcome aboard, " + id + "!\n");
  c->user_id = id;
  logged_in(*c);
  update_input(*c);
  flush(*c);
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
  c.failures = 0;
  c.on_since = EventLoop::Clock::now();
  apply_terminal(c);
  new_mail_notice(c);
  show_top_menu(c);
}

}  // namespace server
