// SSH callers on the board's side: the listener, the answers to their threads'
// questions (passwords through the same checks, limits, back-off and audit lines as a
// telnet login; public keys from the user's stored keys), the shell with its terminal,
// window changes, and adding a public key from the top menu.
#include <sys/socket.h>
#include <unistd.h>

#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/ssh_keys.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/board_init.h"

namespace server {

namespace {

// Setting bit 0x20 folds ASCII case: 'N' is 0x4E and becomes 0x6E, 'n'. The length is tested
// first, so the indexing stays within the name.
bool is_new(std::string_view user) {
  return user.size() == 3 && (user[0] | 0x20) == 'n' && (user[1] | 0x20) == 'e' && (user[2] | 0x20) == 'w';
}

}  // namespace

bool Board::listen_ssh(std::string* error) {
  bool made = false;
  SshKey key = load_or_make_host_key(settings_.host.data_dir, &made, error);
  if (!key) return false;
  // The fingerprint is taken now because the key is moved into the server below.
  host_key_fingerprint_ = key_fingerprint(key.get());
  if (made) host::audit("ssh host key made", host_key_fingerprint_);
  ssh_ = std::make_unique<SshServer>(loop_, [this](SshNote& note) { ssh_note(note); });
  const std::string& address = settings_.ssh_bind.empty() ? settings_.bind : settings_.ssh_bind;
  if (!ssh_->listen(std::move(key), address, settings_.ssh_port, settings_.ssh_handshake_timeout, error)) {
    // ssh_ is cleared so that a failed start leaves no half-open server behind.
    ssh_.reset();
    return false;
  }
  loop_.watch(ssh_->listen_fd(), EPOLLIN, [this](uint32_t) { ssh_accept_ready(); });
  return true;
}

// Accepts until accept4 reports an error, so one wake-up serves all callers in the queue. This
// needs a non-blocking listening socket; otherwise the last call would stall the board's loop.
void Board::ssh_accept_ready() {
  for (;;) {
    const int fd = accept4(ssh_->listen_fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // The channel is reserved before the connection is served, since the link carries its number.
    // From here each failure has to give the channel back.
    const int16_t ch = host::connect_channel();
    if (ch < 0) {
      // Nothing can be said before the protocol runs; the caller sees the connection end.
      host::audit("ssh caller refused", "every channel is busy");
      close(fd);
      continue;
    }
    int board_fd = -1;
    std::shared_ptr<SshLink> link = ssh_->serve(fd, ch, &board_fd);
    if (!link) {
      host::audit("ssh caller refused", "no thread or socket for the connection");
      close(fd);
      host::hangup_channel(ch);
      continue;
    }
    // The board treats the caller as a Connection from the start; kSshHandshake marks that
    // passwords and keys may still be answered but no shell is there yet.
    auto c = std::make_unique<Connection>(static_cast<std::size_t>(settings_.host.input_length));
    c->fd = board_fd;
    c->channel = ch;
    c->ssh = std::move(link);
    c->mode = Mode::kSshHandshake;
    Connection* conn = c.get();
    connections_[static_cast<std::size_t>(ch)] = std::move(c);
    host::user_state_of(ch).flags |= kFlagLoggingIn;
    arm_idle(*conn);   // the socket is watched from the shell on: nothing comes before
    conn->handshake_timer = loop_.add_timer(std::chrono::seconds(settings_.ssh_handshake_timeout),
                                            [this, ch] { handshake_check(ch); });
  }
}

// Runs when the handshake timer fires. It gets a channel number and looks the connection up again,
// as the caller may have left; handshake_timer is cleared first because that timer is spent.
void Board::handshake_check(int16_t channel) {
  Connection* c = connection(channel);
  if (c == nullptr) return;
  c->handshake_timer = 0;
  if (c->mode != Mode::kSshHandshake) return;
  host::audit("ssh handshake time-out", "channel " + std::to_string(channel) + " after " +
                                            std::to_string(settings_.ssh_handshake_timeout) + " s");
  hang_up(*c, "SSH handshake time-out");
  settle();
}

void Board::ssh_note(SshNote& note) {
  Connection* c = connection(note.link->channel);
  // Channel numbers are used again, so a late note could find another caller on its channel.
  // Comparing the links tells them apart; a note that does not match ends only its own link.
  if (c == nullptr || c->ssh != note.link || c->hanging_up) {
    ssh_->hang_up(*note.link);   // a connection already gone
    return;
  }
  switch (note.kind) {
    case SshNote::Kind::kPassword: ssh_password(*c, note); break;
    case SshNote::Kind::kPublicKey: ssh_public_key(*c, note); break;
    case SshNote::Kind::kShell: ssh_shell(*c, note); break;
    case SshNote::Kind::kWindow: set_window(*c, note.width, note.height); break;
    case SshNote::Kind::kEnded:
      hang_up(*c, "connection dropped");
      settle();
      // Returns instead of breaking, so that flush does not run on a connection just hung up.
      return;
    case SshNote::Kind::kRefused:
      host::audit("ssh request refused", note.what + " on channel " + std::to_string(c->channel));
      break;
  }
  flush(*c);
}

void Board::ssh_password(Connection& c, SshNote& note) {
  // One check at a time: while a ticket is open, or once the handshake stage is over, a password
  // is refused without being looked at.
  if (c.mode != Mode::kSshHandshake || c.password_ticket != 0) {
    ssh_->answer(*c.ssh, note.question, false);
    return;
  }
  // Set before the check because the callback reads the name from the connection, not from the
  // note, which is gone by then.
  c.user_id = note.user;
  const uint64_t question = note.question;
  check_password(c, note.password, [this, question](int16_t ch, uint64_t ticket, bool matches) {
    // A null here means the result no longer belongs to a waiting connection, and it is dropped.
    Connection* conn = awaiting(ch, ticket);
    if (conn == nullptr) return;
    AccountRecord account{};
    if (matches && host::read_account(conn->user_id, &account)) {
      // Replaces the typed name with the one in the account record.
      conn->user_id = account.user_id;
      conn->ssh_authenticated = true;
      ssh_->answer(*conn->ssh, question, true);
      return;
    }
    if (count_failed_login(*conn)) {
      // The refusal is sent before hang_up, while the link can still carry it.
      ssh_->answer(*conn->ssh, question, false);
      hang_up(*conn, "too many failed logins");
      settle();
      return;
    }
    // Slow the next try down, as for telnet, without holding up anyone else.
    conn->delay_timer = loop_.add_timer(std::chrono::seconds(1), [this, ch, question] {
      Connection* later = connection(ch);
      // A second later the channel may be empty, closing or held by a caller without SSH, so all
      // three are tested before the answer.
      if (later == nullptr || later->hanging_up || !later->ssh) return;
      later->delay_timer = 0;
      ssh_->answer(*later->ssh, question, false);
    });
  });
}

// Answers yes when the named user holds the key and has an account, signed or not, so that a
// client can ask before it signs. Only the signed request logs in; an unsigned one changes nothing
// on the connection.
void Board::ssh_public_key(Connection& c, const SshNote& note) {
  AccountRecord account{};
  const bool held = c.mode == Mode::kSshHandshake && valid_user_id(note.user) &&
                    host::ssh_key_held(note.user, note.key_type, note.key_data) &&
                    host::read_account(note.user, &account);
  if (held && note.key_signed) {
    c.user_id = account.user_id;
    c.ssh_authenticated = true;
    host::audit("ssh key login", c.user_id + " with " +
                                     stored_key_fingerprint({note.key_type, note.key_data, ""}));
  }
  ssh_->answer(*c.ssh, note.question, held);
}

// Turns a finished handshake into an ordinary session. The timer is stopped first, then terminal
// and size are set, so that the first screen written by logged_in or the registration already has
// them.
void Board::ssh_shell(Connection& c, const SshNote& note) {
  if (c.handshake_timer) {
    loop_.cancel_timer(c.handshake_timer);
    c.handshake_timer = 0;
  }
  c.terminal = note.terminal;
  set_window(c, note.width, note.height);
  Connection* conn = &c;
  // The lambda keeps a bare pointer. The connection is owned through connections_ and does not
  // move, but the watch must end before it is destroyed.
  loop_.watch(c.fd, EPOLLIN, [this, conn](uint32_t ev) { socket_ready(*conn, ev); });
  // A completed login is tested before the name, so registration starts only for a caller who has
  // not logged in.
  if (c.ssh_authenticated) {
    logged_in(c);
  } else if (is_new(note.user)) {
    say(c, "\nWelcome to TORVA" + (module_name_.empty() ? std::string() : ", home of the " + module_name_) + ".\n");
    start_registration(c);
  } else {
    // Reached when the shell is asked for with neither a login nor the name for new users.
    hang_up(c, "SSH shell without a login");
    settle();
  }
}

// Handles one line typed at the key prompt. An empty line leads back to the menu, a line that does
// not parse repeats the prompt with the reason, and any other result is reported before the menu
// is shown again.
void Board::ssh_key_line(Connection& c, std::string_view line) {
  if (line.empty()) {
    show_top_menu(c);
    return;
  }
  host::SshPublicKey key;
  std::string why;
  if (!parse_public_key_line(line, &key, &why)) {
    say(c, "That is not a public key: " + why + ".\nPublic key line (Enter alone to go back): ");
    return;
  }
  switch (host::add_ssh_key(c.user_id, key, static_cast<std::size_t>(settings_.ssh_keys_per_user))) {
    case host::SshKeyAdded::kAdded:
      // The log gets the fingerprint, which is short and enough to tell which key was added.
      host::audit("ssh key added", c.user_id + " " + stored_key_fingerprint(key));
      say(c, "Key " + stored_key_fingerprint(key) + " added: it logs you in over SSH without a password.\n");
      break;
    case host::SshKeyAdded::kAlreadyThere: say(c, "You have that key already.\n"); break;
    case host::SshKeyAdded::kTooMany:
      say(c, "You have " + std::to_string(settings_.ssh_keys_per_user) +
                 " keys already, the most a user may keep; the sysop can remove one.\n");
      break;
    default: say(c, "Sorry, the key could not be stored.\n"); break;
  }
  show_top_menu(c);
}

}  // namespace server
