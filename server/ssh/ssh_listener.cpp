#include "server/ssh/ssh_listener.h"

#include <unistd.h>

#include <utility>

#include "host/host_api.h"
#include "host/ssh_keys.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/board_init.h"
#include "server/ssh/ssh_transport.h"

namespace server {

namespace {

// Password jobs of SSH connections before their shell use keys above every channel's.
constexpr uint64_t kPasswordKeyBase = uint64_t{1} << 32;

}  // namespace

SshListener::SshListener(Board& board)
    : board_(board), loop_(board.loop()), server_(board.loop(), [this](SshNote& n) { note(n); }) {}

SshListener::~SshListener() {
  listener_.reset();
  for (auto& [id, link] : waiting_) {
    if (link->deadline) loop_.cancel_timer(link->deadline);
    if (link->delay) loop_.cancel_timer(link->delay);
  }
  waiting_.clear();
  slots_.clear();
  server_.close();
}

std::unique_ptr<SshListener> SshListener::open(Board& board, std::string* error) {
  const BoardSettings& s = board.settings();
  bool made = false;
  SshKey key = load_or_make_host_key(s.host.data_dir, &made, error);
  if (!key) return nullptr;
  std::unique_ptr<SshListener> ssh(new SshListener(board));
  ssh->fingerprint_ = key_fingerprint(key.get());
  if (made) host::audit("ssh host key made", ssh->fingerprint_);
  // libssh's own waits end a few seconds after the board's deadline, which is the one that
  // is enforced and logged; theirs only backs it up.
  if (!ssh->server_.start(std::move(key), s.ssh_handshake_timeout + 5, error)) return nullptr;
  SshListener* self = ssh.get();
  ssh->listener_ = Listener::open(
      board.loop(), s.ssh_bind.empty() ? s.bind : s.ssh_bind, s.ssh_port,
      [self](int fd, std::string peer) { self->accepted(fd, std::move(peer)); }, error);
  if (!ssh->listener_) {
    *error = "SSH: " + *error;
    return nullptr;
  }
  ssh->listener_->on_exhaustion("All lines are busy. Please call again later.\r\n", [](std::string_view what) {
    host::audit("descriptors exhausted", "SSH: " + std::string(what));
  });
  return ssh;
}

void SshListener::accepted(int fd, std::string peer) {
  const BoardSettings& s = board_.settings();
  // Counted from accept on, before the key exchange: per address, and in the pool of
  // connections before their shell, of which no address takes more than its share.
  Admission::Refusal why;
  Admission::Slot slot = board_.admission().admit(peer, Admission::Pool::kSshHandshake, &why);
  if (!slot) {
    close(fd);
    return;
  }
  std::shared_ptr<SshLink> link = server_.serve(fd, peer);
  if (!link) {
    host::audit("ssh caller refused", peer + ": no thread or socket for the connection");
    return;
  }
  link->id = ++next_id_;
  const uint64_t id = link->id;
  slots_.emplace(id, std::move(slot));
  link->deadline = loop_.add_timer(std::chrono::seconds(s.ssh_handshake_timeout), [this, id] {
    SshLink* l = waiting(id);
    if (l == nullptr) return;
    l->deadline = 0;
    // A caller whose password waits its turn behind others' failed checks is not cut for
    // that wait; the check's answer decides.
    if (l->checking) {
      l->overdue = true;
      return;
    }
    host::audit("ssh handshake time-out", l->peer + " after " +
                                              std::to_string(board_.settings().ssh_handshake_timeout) + " s");
    drop(*l);
  });
  waiting_.emplace(id, std::move(link));
}

SshLink* SshListener::waiting(uint64_t id) {
  const auto it = waiting_.find(id);
  return it == waiting_.end() ? nullptr : it->second.get();
}

void SshListener::drop(SshLink& link) {
  if (link.deadline) loop_.cancel_timer(link.deadline);
  if (link.delay) loop_.cancel_timer(link.delay);
  link.deadline = link.delay = 0;
  server_.hang_up(link);
  slots_.erase(link.id);
  waiting_.erase(link.id);   // last: it may hold the only reference
}

void SshListener::note(SshNote& n) {
  SshLink& link = *n.link;
  if (n.kind == SshNote::Kind::kRefused) {
    host::audit("ssh request refused", n.what + " from " + link.peer);
    return;
  }
  if (waiting(link.id) == nullptr) {   // ended already
    server_.hang_up(link);
    return;
  }
  switch (n.kind) {
    case SshNote::Kind::kPassword: password(link, n); break;
    case SshNote::Kind::kPublicKey: public_key(link, n); break;
    case SshNote::Kind::kShell: shell(n.link, n); break;
    case SshNote::Kind::kEnded: drop(link); break;
    default: break;
  }
}

void SshListener::password(SshLink& link, SshNote& n) {
  if (link.authenticated || link.delay != 0) {
    server_.answer(link, n.question, false);
    return;
  }
  const uint64_t id = link.id;
  const uint64_t question = n.question;
  std::string user = n.user;
  const std::string peer = link.peer;
  link.checking = true;
  board_.check_password(kPasswordKeyBase + id, user, n.password, [this, id, question, user](bool matches) {
    SshLink* l = waiting(id);
    if (l == nullptr) return;
    l->checking = false;
    const bool overdue = std::exchange(l->overdue, false);
    AccountRecord account{};
    if (matches && host::read_account(user, &account)) {
      l->user_id = host::account_damaged(account) ? user : host::field_text(account.user_id);
      l->authenticated = true;
      server_.answer(*l, question, true);
      // The deadline passed during the check: the time to reach the shell starts again.
      if (overdue) {
        l->deadline = loop_.add_timer(std::chrono::seconds(board_.settings().ssh_handshake_timeout), [this, id] {
          SshLink* late = waiting(id);
          if (late == nullptr) return;
          late->deadline = 0;
          host::audit("ssh handshake time-out", late->peer + " after its password check");
          drop(*late);
        });
      }
      return;
    }
    ++l->failures;
    // An unknown user-ID is logged without its text: what is typed there may be a password.
    const bool known = host::read_account(user, &account);
    host::audit("failed login", (known ? "user-ID \"" + user + "\"" : std::string("unknown user-ID")) +
                                    " over SSH from " + l->peer + ", attempt " + std::to_string(l->failures));
    if (l->failures >= board_.settings().login_attempts) {
      // No answer: the connection ends without one more refusal, which would have the
      // client ask for a password again before the end reaches it.
      host::audit("ssh caller hung up", l->peer + ": too many failed logins");
      drop(*l);
      return;
    }
    if (overdue) {
      host::audit("ssh handshake time-out", l->peer + " after " +
                                                std::to_string(board_.settings().ssh_handshake_timeout) + " s");
      server_.answer(*l, question, false);
      drop(*l);
      return;
    }
    // Slow the next try down, as for telnet, without holding up anyone else.
    l->delay = loop_.add_timer(std::chrono::seconds(1), [this, id, question] {
      SshLink* later = waiting(id);
      if (later == nullptr) return;
      later->delay = 0;
      server_.answer(*later, question, false);
    });
  }, peer);
}

void SshListener::public_key(SshLink& link, const SshNote& n) {
  AccountRecord account{};
  const bool held = !link.authenticated && valid_user_id(n.user) &&
                    host::ssh_key_held(n.user, n.key_type, n.key_data) && host::read_account(n.user, &account);
  if (held && n.key_signed) {
    link.user_id = host::account_damaged(account) ? n.user : host::field_text(account.user_id);
    link.authenticated = true;
    host::audit("ssh key login", link.user_id + " from " + link.peer + " with " +
                                     stored_key_fingerprint({n.key_type, n.key_data, ""}));
  }
  server_.answer(link, n.question, held);
}

void SshListener::shell(const std::shared_ptr<SshLink>& link, const SshNote& n) {
  if (link->deadline) loop_.cancel_timer(link->deadline);
  link->deadline = 0;
  if ((!link->authenticated && n.user != "NEW") || !n.connection) {
    drop(*link);
    return;
  }
  auto transport = std::make_unique<SshTransport>(loop_, server_, link, n);
  Admission::Slot slot;
  if (const auto held = slots_.find(link->id); held != slots_.end()) {
    slot = std::move(held->second);
    slots_.erase(held);
  }
  slot.leave_pool();
  waiting_.erase(link->id);
  board_.attach(std::move(transport), std::move(slot));
}

}  // namespace server
