// The board's network side, its handlers with the host, and orderly hang-ups.
#include "server/board.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/colour_markup.h"
#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/screen_text.h"
#include "host/storage.h"
#include "server/board_init.h"
#include "server/net/console_transport.h"
#include "server/screens/screens.h"
#include "server/ssh/ssh_listener.h"
#include "server/net/telnet_transport.h"
#include "server/terminal/text_trim.h"
#include "server/web/web_listener.h"

namespace server {

namespace {

// Room for every channel's sockets (an SSH caller holds three) plus the databases, pipes and log.
void raise_file_limit(int channels) {
  rlimit lim{};
  // When the limit cannot be read or set, start-up goes on with the limit the process already has;
  // no error is reported.
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  // 64 channels, for example, ask for 64 * 3 + 256 = 448 descriptors.
  const rlim_t want = static_cast<rlim_t>(channels) * 3 + 256;
  if (lim.rlim_cur >= want) return;
  // Just the soft limit moves, and not beyond the hard limit, which an ordinary process may not
  // raise.
  lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? want : std::min(want, lim.rlim_max);
  setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace

namespace {

// Translates the settings into admission limits. The number of header waits is not a setting: it
// comes from the web listener's own pool size, so the two cannot drift apart.
Admission::Limits admission_limits(const BoardSettings& s) {
  Admission::Limits limits;
  limits.per_address = s.connections_per_address;
  limits.pool_per_address = s.handshakes_per_address;
  limits.ssh_handshakes = s.ssh_handshakes;
  limits.header_waits = WebListener::kHeaderPool;
  return limits;
}

}  // namespace

Board::Board(EventLoop& loop, BoardSettings settings)
    : loop_(loop),
      settings_(std::move(settings)),
      admission_(admission_limits(settings_),
                 [](std::string_view what, std::string_view detail) { host::audit(what, detail); }) {}

// After an explicit shutdown, or a start that failed, started_ is false and this does nothing.
Board::~Board() { shutdown(); }

// Brings the board up in an order that each failure path unwinds: lock, host, module, handlers.
// The lock comes first so that nothing in the data directory is checked or opened while another
// board may be using it. On false, *error holds the text for the operator, the lock is released
// and started_ is false, so the destructor has nothing left to stop.
bool Board::start(std::string* error) {
  if (!lock_data_dir(error)) return false;
  raise_file_limit(settings_.host.channel_count);
  if (!data_dir_whole(settings_.host.data_dir, error) || !host::start_host(settings_.host, error)) {
    unlock_data_dir();
    return false;
  }
  started_ = true;
  // Indexed by channel number and not resized afterwards; an empty pointer is a free channel.
  connections_.resize(static_cast<std::size_t>(settings_.host.channel_count));
  module_path_ = settings_.module_path.empty() ? default_module_path() : settings_.module_path;
  std::string why;
  std::vector<host::SetupFailure> failures;
  // The log gets the loader's general reason in either case; the operator gets the first set-up
  // failure with its file when there is one, and the general reason otherwise.
  if (!host::load_module_file(module_path_, &why, &failures)) {
    host::audit("module not loaded", why);
    *error = failures.empty() ? "cannot load the forms module " + module_path_ + ": " + why
                              : module_file_refused(settings_.host.data_dir, failures.front().file,
                                                    failures.front().why);
    host::stop_host();
    unlock_data_dir();
    started_ = false;
    return false;
  }
  // The first module listed is the one the board offers. With none, start_local shows the top menu
  // instead of entering a module.
  const auto mods = host::modules();
  if (!mods.empty()) {
    module_number_ = mods.front().number;
    module_name_ = mods.front().name;
  }
  // The host knows callers by channel number alone, so these handlers look the connection up at
  // each call and ignore a channel whose connection has gone.
  host::set_output_sink([this](int16_t ch, std::string_view b) { host_output(ch, b); });
  host::set_top_level_handler([this](int16_t ch, std::string_view l) { top_level(ch, l); });
  host::set_left_module_handler([this](int16_t ch) { left_module(ch); });
  host::set_editor_hook([this](int16_t ch, uint16_t cap, char* t) { return editor_hook(ch, cap, t); });
  host::set_upload_hook([this](int16_t ch, const std::string& p) { return upload_hook(ch, p); });
  loop_.set_after_round([this] { after_round(); });
  host::keep_reads_between_runs(settings_.read_hold_ms > 0);
  host::audit("settings", settings_summary(settings_));
  host::audit("board started", settings_.host.data_dir);
  return true;
}

// Opens the telnet, SSH and web listeners in that order and stops at the first failure. Listeners
// opened before the failure stay until shutdown resets them.
bool Board::listen(std::string* error) {
  listener_ = Listener::open(
      loop_, settings_.bind, settings_.port,
      [this](int fd, std::string peer) {
        // Admission is decided on the bare socket, before a transport or a channel is spent on the
        // caller. The slot then moves into the connection and lives as long as it does.
        Admission::Refusal why;
        Admission::Slot slot = admission_.admit(peer, Admission::Pool::kNone, &why);
        if (!slot) {
          constexpr std::string_view kTooMany = "Too many connections from your address. Please call again later.\r\n";
          (void)!::write(fd, kTooMany.data(), kTooMany.size());
          ::close(fd);
          return;
        }
        attach(std::make_unique<TelnetTransport>(loop_, fd, std::move(peer)), std::move(slot));
      },
      error);
  if (!listener_) return false;
  listener_->on_exhaustion("All lines are busy. Please call again later.\r\n",
                           [](std::string_view what) { host::audit("descriptors exhausted", what); });
  if (settings_.ssh_port != kSshOff) {
    ssh_ = SshListener::open(*this, error);
    if (ssh_ == nullptr) return false;
  }
  // A negative port means no web listener, which is not an error.
  if (settings_.web_port < 0) return true;
  // Compares emptiness, not contents: true when exactly one of the two is set.
  if (settings_.web_tls_cert.empty() != settings_.web_tls_key.empty()) {
    *error = "web_tls_cert and web_tls_key go together: set both for HTTPS, or neither";
    return false;
  }
  WebSettings web;
  // Without an address of its own, the web listener uses the one the telnet listener is bound to.
  web.bind = settings_.web_bind.empty() ? settings_.bind : settings_.web_bind;
  web.port = settings_.web_port;
  web.tls_cert = settings_.web_tls_cert;
  web.tls_key = settings_.web_tls_key;
  web.origins = settings_.web_origins;
  web.hosts = settings_.web_hosts;
  web.request_seconds = settings_.web_request_timeout;
  web.link_seconds = settings_.web_link_timeout;
  web.max_message = static_cast<std::size_t>(settings_.web_message_limit);
  web.max_header = static_cast<std::size_t>(settings_.web_header_limit);
  // The web listener receives the admission object itself and hands over a bare transport, so
  // attach runs here with its default slot.
  web_ = std::make_unique<WebListener>(
      loop_, std::move(web), [this](std::unique_ptr<Transport> t) { attach(std::move(t)); },
      [](std::string_view what, std::string_view detail) { host::audit(what, detail); }, admission_);
  return web_->start(error);
}

int Board::ssh_port() const { return ssh_ ? ssh_->port() : 0; }

std::string Board::host_key_fingerprint() const { return ssh_ ? ssh_->fingerprint() : std::string(); }

int Board::web_port() const { return web_ ? web_->port() : 0; }
bool Board::web_tls() const { return web_ && web_->tls(); }

// Logs the sysop in on a channel without any prompt and ties it to the process's own terminal.
// Unlike attach, it sets no login deadline and no idle timer.
bool Board::start_local(std::string* error) {
  const int16_t ch = host::connect_channel();
  if (ch < 0 || !host::login_channel(ch, kSysopId)) {
    // The channel may have been obtained and just the login refused; it must then go back to the
    // host.
    if (ch >= 0) host::hangup_channel(ch);
    *error = "cannot log the sysop in on the local console";
    return false;
  }
  auto c = std::make_unique<Connection>(static_cast<std::size_t>(settings_.host.input_length));
  enter_login(*this, *c);   // its first screen, left at once
  c->local = true;
  c->channel = ch;
  c->user_id = kSysopId;
  c->lines.set_echo(false);   // the terminal echoes
  c->transport = std::make_unique<ConsoleTransport>(loop_);
  // The reference stays good after the move below: ownership passes to the table, while the object
  // itself stays where it is.
  Connection& conn = *c;
  connections_[static_cast<std::size_t>(ch)] = std::move(c);
  conn.transport->start(transport_events(conn));
  apply_terminal(conn);
  say(conn, "TORVA local console: logged in as the sysop.\n");
  if (module_number_ > 0) {
    enter_module(*this, conn, "");
  } else {
    show_top_menu(*this, conn);
  }
  // Runs the host now, so that what entering the module or menu has set going does not wait for
  // the first event.
  settle();
  return true;
}

// Says goodbye, stops the host, then closes the transports, in that order: host_output needs the
// connections for whatever the host's shutdown routines still print. The lock goes last, once the
// host has closed its files, so that another board cannot start on them too early. A second call
// returns at once.
void Board::shutdown() {
  if (!started_) return;
  host::audit("board stopping", "");
  if (drain_timer_ != 0) loop_.cancel_timer(drain_timer_);
  drain_timer_ = 0;
  for (auto& c : connections_) {
    if (!c) continue;
    for (auto& screen : c->screens) screen->closing();
    // A connection already being hung up has had its logoff logged by hang_up.
    if (!c->hanging_up) {
      // A screen that takes raw keys, such as a transfer or the editor, gets no text mixed into
      // its stream.
      if (c->screen().input() != Screen::Input::kKeys) {
        notice(*c, "\n\n{error}The board is shutting down now.{/} Goodbye, and please call again later.\n");
      }
      log_off(*c, "board stopped");
    }
    flush(*c);
  }
  host::stop_host();   // hangs every channel up, runs the shutdown routines, closes files
  for (auto& c : connections_) {
    if (!c) continue;
    c->transport->close();
    c.reset();
  }
  listener_.reset();
  ssh_.reset();   // after the connections' transports: every SSH thread ends
  web_.reset();
  started_ = false;
  unlock_data_dir();
}

// Takes an exclusive flock on the lock file without waiting. The lock belongs to the open
// descriptor, not to the file's existence, so a file left behind by a crashed board does not block
// the next start. O_CLOEXEC keeps a program started by the board from holding the lock on after
// it.
bool Board::lock_data_dir(std::string* error) {
  const std::string path = (std::filesystem::path(settings_.host.data_dir) / kLockFile).string();
  lock_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    // Kept because pread and close may overwrite errno before the message is built.
    const int why = errno;
    char pid[32] = "";
    const ssize_t n = pread(lock_fd_, pid, sizeof pid - 1, 0);
    // An empty or unreadable file gives n <= 0 and an empty process number; at most 31 bytes are
    // read, which leaves room for the terminator.
    pid[n > 0 ? n : 0] = '\0';
    close(lock_fd_);
    lock_fd_ = -1;
    *error = why == EWOULDBLOCK ? "the data directory " + settings_.host.data_dir +
                                      " is in use by another board (process " + std::string(pid) + ")"
                                : "cannot lock " + path + ": " + std::strerror(why);
    return false;
  }
  const std::string pid = std::to_string(getpid());
  // Emptied first, or a shorter number would leave old digits behind: 99 written over 12345 would
  // read 99345. The number serves the message above alone, so failing to write it is not an error.
  if (ftruncate(lock_fd_, 0) == 0) (void)!pwrite(lock_fd_, pid.data(), pid.size(), 0);
  return true;
}

void Board::unlock_data_dir() {
  if (lock_fd_ < 0) return;
  close(lock_fd_);   // lets the lock go
  lock_fd_ = -1;
}

// Returns nullptr for a number out of range and for a free channel. Timers and lists keep channel
// numbers rather than pointers, and this is where they find out that the caller has gone.
Connection* Board::connection(int16_t channel) {
  if (channel < 0 || static_cast<std::size_t>(channel) >= connections_.size()) return nullptr;
  return connections_[static_cast<std::size_t>(channel)].get();
}

// Gives a new caller a channel, a connection and a first screen. With no channel free the caller
// is refused, and the transport and the slot are released on return.
void Board::attach(std::unique_ptr<Transport> transport, Admission::Slot slot) {
  const int16_t ch = host::connect_channel();
  if (ch < 0) {
    transport->refuse("All lines are busy. Please call again later.\r\n");
    return;
  }
  auto c = std::make_unique<Connection>(static_cast<std::size_t>(settings_.host.input_length));
  c->channel = ch;
  c->transport = std::move(transport);
  c->admission = std::move(slot);
  Connection* conn = c.get();
  // In the table before the transport starts, so that a lookup by channel already finds the
  // connection.
  connections_[static_cast<std::size_t>(ch)] = std::move(c);
  host::user_state_of(ch).flags |= kFlagLoggingIn;
  const std::string& user = conn->transport->authenticated_user();
  // The input handlers ask the connection for its current screen, so there must be one before
  // start lets bytes in.
  enter_login(*this, *conn);
  conn->transport->start(transport_events(*conn));
  arm_idle(*conn);
  // An empty name means the transport has not authenticated anyone: the caller is greeted and gets
  // a deadline, unless login_timeout is 0. Otherwise the login screen is passed over and the name
  // is taken from the transport.
  if (user.empty()) {
    if (settings_.login_timeout > 0) {
      conn->login_timer = loop_.add_timer(std::chrono::seconds(settings_.login_timeout),
                                          [this, ch] { login_deadline(ch); });
    }
    greet(*this, *conn);
  } else {
    conn->user_id = user;
    logged_in(*conn);
    settle();
  }
  flush(*conn);
}

// Binds a transport's events to its connection. The handlers hold a plain pointer, which works
// because the connection owns the transport and close_connection closes it before freeing the
// connection.
Transport::Events Board::transport_events(Connection& c) {
  Connection* conn = &c;
  Transport::Events events;
  // Typing does not touch the idle timer. It just moves last_input; when the timer fires,
  // idle_check measures from there and arms it again for what is left.
  events.input_arrived = [conn] {
    conn->last_input = EventLoop::Clock::now();
    conn->idle_warned = false;
  };
  events.data = [this, conn](std::string_view d) {
    // A line may hang the caller up, but hang_up merely marks and queues the connection, so conn
    // still exists for the check that follows.
    input_bytes(*conn, d);
    check_output(*conn);
  };
  events.window_size = [this, conn](int w, int h) {
    // A size of zero or less means not known and leaves the earlier value; a width of 300 is
    // stored as 255.
    if (w > 0) {
      conn->width = std::min(w, 255);
    }
    if (h > 0) {
      conn->height = h;
      conn->height_reported = true;
    }
    apply_terminal(*conn);
  };
  events.terminal_type = [this, conn](std::string_view t) {
    conn->terminal = t;
    apply_terminal(*conn);
  };
  events.interrupt = [conn] {
    if (conn->screen().in_module()) host::interrupt_channel(conn->channel);
  };
  events.output_queued = [this, conn] {
    dirty_.push_back(conn->channel);
    // Starts the age that after_round compares with kHoldOutput when it decides whether a small
    // output may wait a little longer.
    conn->out_since = EventLoop::Clock::now();
  };
  events.hung_up = [this, conn](std::string_view why) {
    if (conn->local) {
      loop_.stop();   // end of the console's input ends the board
      return;
    }
    hang_up(*conn, why);
  };
  return events;
}

// Sets one timer for the next thing due. With a timeout of 600 s, a warning of 60 s and 200 s
// already idle, it fires in 540 - 200 = 340 s; once the warning is given, the target becomes the
// full 600 s. A warning not shorter than the timeout is ignored.
void Board::arm_idle(Connection& c) {
  if (settings_.idle_timeout <= 0 || c.local) return;
  const int16_t ch = c.channel;
  // First the warning (when there is one and it has not been given since the last key),
  // then the hang-up.
  int due = settings_.idle_timeout;
  if (settings_.idle_warning > 0 && settings_.idle_warning < settings_.idle_timeout && !c.idle_warned) {
    due -= settings_.idle_warning;
  }
  const auto left = std::chrono::seconds(due) - (EventLoop::Clock::now() - c.last_input);
  // The cast drops fractions of a millisecond, so the timer may fire slightly early; idle_check
  // then finds the limit not reached and arms it again, for at least 1 ms.
  c.idle_timer = loop_.add_timer(
      std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left), std::chrono::milliseconds(1)),
      [this, ch] { idle_check(ch); });
}

void Board::idle_check(int16_t channel) {
  Connection* c = connection(channel);
  if (c == nullptr) return;
  // The timer has fired, so its number is spent and close_connection must not cancel it.
  c->idle_timer = 0;
  const auto idle = EventLoop::Clock::now() - c->last_input;
  if (idle >= std::chrono::seconds(settings_.idle_timeout)) {
    notice(*c, "\n{error}No keystroke for too long: hanging up.{/}\n");
    hang_up(*c, "idle time-out");
    settle();
    return;
  }
  if (settings_.idle_warning > 0 && settings_.idle_warning < settings_.idle_timeout && !c->idle_warned &&
      idle >= std::chrono::seconds(settings_.idle_timeout - settings_.idle_warning)) {
    // Marked even when the screen takes no notice and nothing is shown. Otherwise arm_idle would
    // keep aiming at a moment already past, and the timer would fire again every millisecond until
    // the time-out.
    c->idle_warned = true;
    // Not into a transfer's binary stream; the full-screen editor draws its screen again.
    if (c->screen().takes_notices()) {
      const int secs = settings_.idle_warning;
      // Whole minutes are told as minutes: 60 gives "1 minute", 120 "2 minutes", 90 "90 seconds".
      notice(*c, "\n{error}Are you still there?{/} Without a keystroke you will be hung up in " +
                     (secs % 60 == 0 ? std::to_string(secs / 60) + (secs == 60 ? " minute" : " minutes")
                                     : std::to_string(secs) + " seconds") + ".\n");
      c->screen().after_notice();
      flush(*c);
    }
  }
  arm_idle(*c);
}

void Board::login_deadline(int16_t channel) {
  Connection* c = connection(channel);
  if (c == nullptr) return;
  c->login_timer = 0;
  // Already on its way out, with its reason logged; a second farewell would be wrong.
  if (c->hanging_up) return;
  host::audit("login time-out", "channel " + std::to_string(channel) + " from " + c->transport->peer() +
                                    " after " + std::to_string(settings_.login_timeout) + " s");
  say(*c, "\nThe time to log in is up. Goodbye.\n");
  hang_up(*c, "login time-out");
  settle();
}

// Counts the bytes queued in the transport and those the pager keeps behind its prompt.
std::size_t Board::waiting_output(const Connection& c) const {
  return c.transport->pending_output() + c.pager.held_bytes();
}

// Stops reading from a caller who does not take output, so that more typing cannot produce still
// more of it. The hold starts above output_limit and release_drained ends it at half of that: with
// a limit of 64000 bytes, held at 64001 and released at 32000. The gap keeps a caller near the
// limit from being held and released in turn.
void Board::check_output(Connection& c) {
  // The console is the sysop's own terminal, which is not held or hung up for being slow.
  if (c.input_held || c.hanging_up || c.local) return;
  const auto limit = static_cast<std::size_t>(settings_.output_limit);
  if (waiting_output(c) <= limit) return;
  // What waits behind a page's prompt goes out at the caller's key, which must be read.
  if (c.pager.paused() && c.transport->pending_output() <= limit) return;
  c.input_held = true;
  update_input(c);
  update_pause(c);
  // Covered screens are told as well as the top one, since any of them may be producing output.
  for (auto& screen : c.screens) screen->hold_output(true);
  held_.push_back(c.channel);
  const int16_t ch = c.channel;
  // Cancelled by release_drained; if it fires first, the caller is hung up.
  c.stall_timer = loop_.add_timer(std::chrono::seconds(settings_.output_stall_timeout),
                                  [this, ch] { output_stalled(ch); });
  watch_drain();
}

// Ends the hold for connections that have drained to half the limit, and drops entries whose
// connection has gone or is no longer held.
void Board::release_drained() {
  for (std::size_t i = 0; i < held_.size();) {
    Connection* c = connection(held_[i]);
    if (c != nullptr && c->input_held && waiting_output(*c) > static_cast<std::size_t>(settings_.output_limit) / 2) {
      ++i;
      continue;
    }
    if (c != nullptr && c->input_held) {
      c->input_held = false;
      if (c->stall_timer) loop_.cancel_timer(c->stall_timer);
      c->stall_timer = 0;
      update_input(*c);
      update_pause(*c);
      for (auto& screen : c->screens) screen->hold_output(false);
      if (!host_pending_) {
        host_pending_ = true;   // what waited for the output to drain runs in the next round
        // The empty timer is there to wake the loop: without an event there would be no round, and
        // host_pending_ would sit unseen.
        loop_.add_timer(std::chrono::milliseconds(0), [] {});
      }
    }
    // The last entry takes the place of the removed one and i stays, so the moved entry is looked
    // at next.
    held_[i] = held_.back();
    held_.pop_back();
  }
}

// Output that drains inside a transport (the SSH thread's socket) shows no event to the
// board: while a connection is held, the board looks again every kDrainCheck.
void Board::watch_drain() {
  // One timer at a time, and none once nobody is held.
  if (drain_timer_ != 0 || held_.empty()) return;
  drain_timer_ = loop_.add_timer(kDrainCheck, [this] {
    drain_timer_ = 0;
    release_drained();
    watch_drain();
  });
}

// Works the answer out from all the reasons for holding at once, so lifting one, say a drained
// output, does not let input in while another still stands. Call it after changing any of them.
void Board::update_input(Connection& c) {
  // A caller who may not type now (a login being checked or slowed down) is held like
  // any other: the transport stops reading, what is sent waits on the caller's side.
  c.transport->set_input(!c.hanging_up && !c.input_held && !c.waits_for_host &&
                         c.screen().input() != Screen::Input::kHeld);
}

// Must run while the screen is still in its held state; after the switch to the next prompt the
// test fails and the old typing would answer that prompt.
void Board::drop_typeahead(Connection& c) {
  // Typed during the pause: read and dropped, neither echoed (it is often the password
  // again) nor kept for the prompt that follows.
  if (c.screen().input() == Screen::Input::kHeld) c.transport->drain_input();
}

void Board::output_stalled(int16_t channel) {
  Connection* c = connection(channel);
  if (c == nullptr) return;
  c->stall_timer = 0;
  if (!c->input_held || c->hanging_up) return;
  host::audit("output stalled", "channel " + std::to_string(channel) + " from " + c->transport->peer() + ": " +
                                    std::to_string(waiting_output(*c)) + " bytes not taken for " +
                                    std::to_string(settings_.output_stall_timeout) + " s");
  hang_up(*c, "output not taken");
  settle();
}

// Routes a caller's bytes by what the current screen wants: raw keys go straight to it, held input
// is dropped, and line input passes the pager, the residue filter and the line assembler before
// line_typed gets whole lines.
void Board::input_bytes(Connection& c, std::string_view data) {
  if (c.hanging_up) return;
  switch (c.screen().input()) {
    case Screen::Input::kKeys:
      c.screen().keys(data);
      return;
    case Screen::Input::kHeld:
      // Typed while a login is checked or slowed down (input is held then; this is what
      // the transport had read already, or drop_typeahead reads at the pause's end).
      return;
    case Screen::Input::kLines:
      break;
  }
  // The pager comes first and may take bytes from the front of data, so a key that answers its
  // prompt does not become part of a line.
  pager_keys(c, &data);
  if (data.empty() || c.hanging_up) return;
  if (EventLoop::Clock::now() < c.transfer_residue_until) {
    // In this mode whatever arrives is dropped and the window moves on, so it closes only after
    // the line has been quiet for kResidueQuiet.
    if (c.residue_all) {
      c.transfer_residue_until = EventLoop::Clock::now() + kResidueQuiet;
      return;
    }
    std::size_t i = 0;
    // Strips what a finished transfer left in front of the caller's typing: control bytes other
    // than CR and LF, and at most residue_o letters O. With residue_o at 2, two control bytes
    // followed by "OOOK" leave "OK". A chunk that is residue throughout leaves the window open for
    // the next one.
    for (; i < data.size(); ++i) {
      const char ch = data[i];
      const auto u = static_cast<unsigned char>(ch);
      if (u < 0x20 && ch != '\r' && ch != '\n') continue;
      if (ch == 'O' && c.residue_o > 0) {
        --c.residue_o;
        continue;
      }
      c.transfer_residue_until = {};   // the caller's own typing: nothing more is residue
      break;
    }
    data.remove_prefix(i);
  }
  LineAssembler::Output out;
  c.lines.feed(data, &out);
  if (!out.echo.empty()) c.transport->send(out.echo);
  // The board's echo moves the cursor; a terminal that echoes itself has ended its line.
  c.column = c.lines.echoing() ? host::column_after(out.echo, c.column) : (out.lines.empty() ? c.column : 0);
  if (out.interrupted && c.screen().in_module()) host::interrupt_channel(c.channel);
  for (auto& line : out.lines) {
    if (c.hanging_up) return;
    line_typed(c, line);
    // A line may have handed the channel to a transfer or the editor: what was typed
    // after it belongs to them.
    if (c.screen().input() == Screen::Input::kKeys) {
      const std::string rest = c.lines.pending();
      c.lines.clear();
      if (!rest.empty()) input_bytes(c, rest);
      return;
    }
  }
}

// Offers a line to the screen first and queues it for the host if the screen does not want it. The
// host does not run here: host_pending_ makes after_round do that.
void Board::line_typed(Connection& c, const std::string& line) {
  c.pager.line_typed();
  Screen& screen = c.screen();
  // Typed while a failed login is being slowed down: dropped.
  if (screen.input() == Screen::Input::kHeld || screen.own_line(line)) return;
  // Shown just when the host is between turns on this channel, so that notes do not land in the
  // middle of a dialogue's output.
  if (!c.notes.empty() && !host::channel_held(c.channel) && host::channel_idle(c.channel)) show_notes(c);
  if (screen.repeats_prompt() && !host::channel_held(c.channel)) {   // the host's line editor takes a message's lines
    // Counts lines sent while the board's own prompt is up; top_level counts them down. The
    // channel is listed on the step from 0 to 1, so a burst of lines lists it once.
    if (c.lines_for_top_level++ == 0) watch_prompt_.push_back(c.channel);
  }
  host::deliver_line(c.channel, line);
  host_pending_ = true;
  // Lines the host has not taken yet, from a flood or typed while a dialogue yields
  // (they wait for it), hold the caller's input once there are kHostLinesWaiting of them.
  if (!c.waits_for_host && host::waiting_lines(c.channel) >= kHostLinesWaiting) {
    c.waits_for_host = true;
    host_held_.push_back(c.channel);
    update_input(c);
  }
}

// Runs the host for a limited number of steps, so that a busy dialogue cannot keep the loop from
// its sockets; work left over continues in the next round.
void Board::run_host() {
  const bool idle = host::run_until_idle(kHostStepsPerRound);
  // The runs of the next read_hold_ms share the reads this one began; then they end,
  // whether or not the board is still busy, so another process's write is seen by then.
  if (!read_hold_timer_ && host::reads_held()) {
    read_hold_timer_ = true;
    loop_.add_timer(std::chrono::milliseconds(settings_.read_hold_ms), [this] {
      read_hold_timer_ = false;
      host::end_held_reads();
    });
  }
  if (idle) return;
  host_pending_ = true;
  loop_.add_timer(std::chrono::milliseconds(0), [] {});   // the next round starts at once
}

// Runs after the loop has handled a round of events, and its order matters: the host first, then
// the holds and prompts that depend on its channels being idle, then the hang-ups, and the output
// last, so that what the earlier steps printed leaves in the same round.
void Board::after_round() {
  left_screens_.clear();   // no handler of theirs runs any more
  if (host_pending_) {
    host_pending_ = false;
    run_host();
  }
  // Callers held for having too many lines waiting may type again once their channel is idle.
  for (std::size_t i = 0; i < host_held_.size();) {
    Connection* c = connection(host_held_[i]);
    if (c != nullptr && !host::channel_idle(c->channel)) {
      ++i;
      continue;
    }
    if (c != nullptr) {
      c->waits_for_host = false;
      update_input(*c);
    }
    host_held_[i] = host_held_.back();
    host_held_.pop_back();
  }
  std::vector<int16_t>& watched = round_watched_;
  watched.clear();
  // Taken out of the member before the loop, because the loop puts channels back on it; the two
  // vectors trade storage, so a round normally allocates nothing.
  watched.swap(watch_prompt_);
  for (int16_t ch : watched) {
    Connection* c = connection(ch);
    if (c == nullptr) continue;
    if (!host::channel_idle(ch)) {   // its line has not had its turn yet
      watch_prompt_.push_back(ch);
      continue;
    }
    // A count still above zero on an idle channel means the host used the line itself and
    // top_level did not see it, so the prompt is gone from the screen's end and is shown again. A
    // line that did reach top_level has brought the count to 0.
    if (c->lines_for_top_level > 0 && !c->hanging_up) c->screen().prompt_again();
    c->lines_for_top_level = 0;
  }
  offer_waiting_notes();
  end_skips();
  settle();
  std::vector<int16_t>& dirty = round_dirty_;
  dirty.clear();
  dirty.swap(dirty_);
  if (dirty.empty()) {
    if (!held_.empty()) release_drained();
    return;
  }
  const auto now = EventLoop::Clock::now();
  bool held = false;
  for (int16_t ch : dirty) {
    Connection* c = connection(ch);
    if (c == nullptr || c->transport->pending_output() == 0) continue;
    // Small output of a channel that is still working waits, so that its pieces go out in one
    // write. It stops waiting when the channel is idle, when kHoldOutputBytes have gathered or
    // when it is kHoldOutput old.
    if (!host::channel_idle(ch) && c->transport->pending_output() < kHoldOutputBytes &&
        now - c->out_since < kHoldOutput) {
      dirty_.push_back(ch);
      held = true;
      continue;
    }
    flush(*c);
    check_output(*c);
  }
  if (!held_.empty()) release_drained();
  if (held && !hold_timer_) {
    hold_timer_ = true;
    loop_.add_timer(kHoldOutput, [this] { hold_timer_ = false; });   // its round writes what waited
  }
}

// A line the host did not want for a module comes back here and goes to the current screen.
void Board::top_level(int16_t channel, std::string_view typed) {
  Connection* c = connection(channel);
  if (c == nullptr || c->hanging_up) return;
  if (c->lines_for_top_level > 0) --c->lines_for_top_level;
  c->screen().line(trim_blanks(typed));   // the board's own prompts ignore outer spaces
}

void Board::left_module(int16_t channel) {
  Connection* c = connection(channel);
  if (c == nullptr || c->hanging_up) return;
  host_send_output(channel);   // the module's last words come before the menu
  show_top_menu(*this, *c);
}

// Prints the board's own text: markup is rendered, the lines are fitted to the caller's width
// starting from the current column, and line ends become CR LF before emit.
void Board::say(Connection& c, std::string_view text) {
  const std::string fitted = host::fit_to_screen(host::render_markup(text, c.colour),
                                                 host::usable_columns(session_width(c)), &c.column, "\n");
  // A buffer shared with host_output to reuse its storage; its contents last until the next call
  // of either.
  std::string& out = translated_;
  out.clear();
  for (char ch : fitted) {
    if (ch == '\n') out += "\r\n";
    else out.push_back(ch);
  }
  emit(c, out);
}

// Sends text straight to the transport, past the fitting, the column count and emit. It uses a
// string of its own and so leaves translated_ alone.
void Board::notice(Connection& c, std::string_view text) {
  std::string out;
  for (char ch : host::render_markup(text, c.colour)) {
    if (ch == '\n') out += "\r\n";
    else out.push_back(ch);
  }
  c.transport->send(out);
}

void Board::host_output(int16_t channel, std::string_view bytes) {
  Connection* c = connection(channel);
  if (c == nullptr || c->hanging_up) return;
  c->column = host::column_after(bytes, c->column);
  std::string& out = translated_;
  out.clear();
  // The text between line ends goes in at once; a CR without its LF gets one.
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t cr = bytes.find('\r', at);
    if (cr == std::string_view::npos) {
      out.append(bytes.substr(at));
      break;
    }
    out.append(bytes.substr(at, cr + 1 - at));
    // "a", CR, "b" goes out as "a", CR, LF, "b". Where an LF follows already, none is added and
    // the LF starts the next piece. A CR that ends the bytes gets its LF at once.
    if (cr + 1 >= bytes.size() || bytes[cr + 1] != '\n') out.push_back('\n');
    at = cr + 1;
  }
  emit(*c, out);
}

// A user name alone is not enough: it may be set while the login screen is still up.
bool Board::logged_in_now(const Connection& c) const { return !c.user_id.empty() && !c.screen().logging_in(); }

void Board::log_off(Connection& c, std::string_view why) {
  if (logged_in_now(c))
    host::audit("logoff", c.user_id + " on channel " + std::to_string(c.channel) + " (" + std::string(why) + ")");
}

// Marks the connection and queues it; settle closes it later. A screen or transport handler may
// therefore call this in the middle of its own work. The first reason given is the one logged, and
// later calls do nothing.
void Board::hang_up(Connection& c, std::string_view why) {
  if (c.hanging_up) return;
  c.hanging_up = true;
  log_off(c, why);
  c.transport->set_input(false);   // nothing more is read from a caller being hung up
  to_close_.push_back(c.channel);
}

// Closes the queued connections. The host runs before each batch, to act on what is already
// queued, and once more at the end for what the closing caused. The flag turns a nested call into
// a no-op, leaving the work to the outer loop.
void Board::settle() {
  if (settling_) return;
  settling_ = true;
  while (!to_close_.empty()) {
    run_host();
    std::vector<int16_t> closing;
    // Hang-ups queued while this batch closes go into the emptied list and get the next pass,
    // instead of changing the vector being walked.
    closing.swap(to_close_);
    for (int16_t ch : closing) close_connection(ch);
  }
  run_host();
  settling_ = false;
}

void Board::close_connection(int16_t channel) {
  Connection* c = connection(channel);
  if (c == nullptr) return;
  for (auto& screen : c->screens) {
    screen->closing();   // a transfer's child is killed, its folder removed
    // Moved aside rather than destroyed, because a handler of the screen may still be on the call
    // stack; after_round frees it.
    left_screens_.push_back(std::move(screen));
  }
  // The timers know just the channel number. One left running would act on the next caller given
  // the same channel.
  if (c->idle_timer) loop_.cancel_timer(c->idle_timer);
  if (c->delay_timer) loop_.cancel_timer(c->delay_timer);
  if (c->login_timer) loop_.cancel_timer(c->login_timer);
  if (c->stall_timer) loop_.cancel_timer(c->stall_timer);
  if (c->online) note_online(*c, false);
  host::hangup_channel(channel);
  c->transport->close();
  if (c->local) loop_.stop();
  connections_[static_cast<std::size_t>(channel)].reset();
}

// Replaces the current screen, leaving any beneath it in place; the old one is kept until the next
// round, since it may be the one calling.
void Board::enter(Connection& c, std::unique_ptr<Screen> screen) {
  if (c.screens.empty()) {
    c.screens.push_back(std::move(screen));
    return;
  }
  left_screens_.push_back(std::move(c.screens.back()));
  c.screens.back() = std::move(screen);
}

void Board::open_over(Connection& c, std::unique_ptr<Screen> screen) { c.screens.push_back(std::move(screen)); }

void Board::back(Connection& c) {
  // The last screen stays, because other code asks the connection for its current screen without
  // checking for one.
  if (c.screens.size() < 2) return;
  left_screens_.push_back(std::move(c.screens.back()));
  c.screens.pop_back();
}

// Finds the connection a delayed result was meant for. The ticket must still match the current
// screen's, so a result that arrives after the caller moved on, or after the channel went to
// someone else, is dropped; ticket 0 stands for no request.
Connection* Board::awaiting(int16_t channel, uint64_t ticket) {
  Connection* c = started_ ? connection(channel) : nullptr;
  if (c == nullptr || c->hanging_up || ticket == 0 || c->screen().ticket() != ticket) return nullptr;
  return c;
}

// False declines the request, which happens for callers without a full screen and for a capacity
// below 2.
bool Board::editor_hook(int16_t channel, uint16_t capacity, char* text) {
  Connection* c = connection(channel);
  if (c == nullptr || !full_screen(*c) || capacity < 2) return false;
  open_editor(*this, *c, capacity, text, c->screen().writes_mail());
  return true;
}

bool Board::upload_hook(int16_t channel, const std::string& path) {
  Connection* c = connection(channel);
  if (c == nullptr || c->local) return false;   // the console gets the host's text capture
  open_upload_choice(*this, *c, path);
  return true;
}

}  // namespace server
