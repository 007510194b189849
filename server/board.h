// The board: the host, the loaded module and every connection, served from one event
// loop. A connection is one caller on a transport (server/net/transport.h): telnet on a TCP
// socket, SSH (server/ssh/ssh_listener.h), the local console, or any other transport attached
// to the board; nothing past the transport knows which one carries a channel.
//
// NOTES ON THE DESIGN
//  (1) Every connection holds one host channel from accept to close; a caller who finds
//      every channel busy gets one clear line and is disconnected.
//  (2) Every complete line goes to the host (host::deliver_line), so the global commands
//      see it first; lines at the host's own level come back through the top-level
//      handler, which hands them to the connection's top screen. Only the server's own
//      transfer, editor and upload, which hold the channel, take keystrokes or lines
//      without the host.
//  (3) The host is never re-entered: hang-ups requested while the host runs are done
//      after host::run_until_idle returns (settle()).
//  (4) Flags bit 0 is set from connect until the login succeeds (no global commands).
//  (5) A child transfer belongs to its connection and dies with it.
//  (6) Lines for the host are queued as they arrive and the host runs once per round of
//      the event loop (after_round), so a burst of callers costs one pass over the
//      channels, not one per line; output is written to the sockets after that pass.
//  (7) Passwords are hashed and checked on the password workers; their result comes back
//      to the loop with the channel and the ticket of the job, and is dropped unless the
//      same connection still waits for that ticket (one that hung up never sees it).
//  (8) A transport that authenticated its user itself (SSH) skips the login dialogue;
//      the others get the board's login and registration.
//  (9) What a caller is doing at the host's level is the screen on top of its connection
//      (server/screens/screen.h, the screens in server/screens/screens.h): the board asks that screen
//      what the caller's bytes are and hands it the lines that come back from the host.
//      The connection keeps only what every screen shares (server/connection.h).
//
// Screens (enter: instead of the top one; over: on top, back: to the one below):
//   login -> registration -> login;  login | registration -> top menu [logged_in]
//   (while a password is checked or a failed login slowed down the login holds the
//   input, and what was typed is dropped when it ends, not echoed)
//   top menu -> module [host::enter_module] -> top menu [left-module handler]
//   top menu -> mail reader | width | page length | SSH key -> top menu
//   top menu -> who is online | user list | last callers | sysop menu -> top menu
//   mail reader -over-> mail writing -back-> mail reader
//   mail reader -over-> transfer (a send) -back-> mail reader
//   module -over-> upload choice -> ASCII capture | transfer | browser upload -back-> module
//           [upload_finished]
//   module | mail writing -over-> editor -back-> [finish_edit]
//   any -> closed [hang_up + settle]
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/host_records.h"
#include "server/net/admission.h"
#include "server/board_settings.h"
#include "server/connection.h"
#include "server/net/event_loop.h"
#include "server/net/listener.h"
#include "server/password_worker.h"
#include "server/screens/screen.h"
#include "server/net/transport.h"

namespace server {

class SshListener;
class WebListener;

// "512 bytes", "4 MiB", "1.5 KiB".
std::string size_text(std::uintmax_t bytes);
// The board's own dates: "01/02/2027" (the forms module's DATE keeps two-digit years).
std::string date_text(uint16_t date);

// Terminal types (TTYPE) that take ANSI sequences: the full-screen editor and colour.
bool ansi_terminal(std::string_view type);

class Board {
 public:
  Board(EventLoop& loop, BoardSettings settings);
  ~Board();

  // Start the host on the data directory, load the module, install the handlers. The data
  // directory is locked (kLockFile, holding the board's process number) until shutdown:
  // a second board on it is refused before it writes anything.
  bool start(std::string* error);
  // Listen on bind:port (port 0 = any free port; port() tells which).
  bool listen(std::string* error);
  // One channel on stdin/stdout, logged in as the sysop, inside the module.
  bool start_local(std::string* error);
  // Hang every channel up, run the modules' shutdown, close the databases.
  void shutdown();
  int port() const { return listener_ ? listener_->port() : 0; }
  int ssh_port() const;                          // 0 when SSH is off
  std::string host_key_fingerprint() const;      // "" when SSH is off
  // The browser terminal's port, 0 when it is off.
  int web_port() const;
  bool web_tls() const;
  EventLoop& loop() { return loop_; }
  const BoardSettings& settings() const { return settings_; }
  // A new caller, admitted by its listener (server/net/admission.h) with the slot it holds
  // until it closes: gets a channel and the login (or, already authenticated by its
  // transport, the top menu), or is refused with "All lines are busy".
  void attach(std::unique_ptr<Transport> transport, Admission::Slot slot = {});
  Admission& admission() { return admission_; }
  // Check a user's password against the stored hash, on a password worker (an unknown
  // user-ID costs the same time); done runs from the loop. Jobs with the same key run in
  // order. After failed checks of the same user-ID or from the same peer address the
  // check waits its turn (growing delays, logged), and its result counts for those delays.
  // For the board's login and for transports that authenticate before a channel exists.
  void check_password(uint64_t key, const std::string& user_id, std::string_view password,
                      std::function<void(bool matches)> done, const std::string& peer = {});
  const std::string& module_path() const { return module_path_; }
  bool module_loaded() const { return module_number_ > 0; }

  // What the screens use of the board.
  int16_t module_number() const { return module_number_; }
  const std::string& module_name() const { return module_name_; }
  // Screens: enter puts a screen instead of the one on top, open_over puts it over that
  // one, back closes the top one and shows the one below again (a connection's last
  // screen stays). What is left goes when the board's round is over.
  void enter(Connection& c, std::unique_ptr<Screen> screen);
  void open_over(Connection& c, std::unique_ptr<Screen> screen);
  void back(Connection& c);
  // A ticket for a job a screen waits for, never given twice; the connection of channel
  // when its top screen still waits for that ticket.
  uint64_t new_ticket() { return ++next_ticket_; }
  Connection* awaiting(int16_t channel, uint64_t ticket);
  Connection* connection(int16_t channel);

  // Output: our texts use "\n" and may hold colour markup (host/colour_markup.h; data
  // joined into them goes through escape_markup); host output lines end with CR. Both
  // become CR LF and pass the pager (emit); notice() goes past it.
  void say(Connection& c, std::string_view text);
  void host_output(int16_t channel, std::string_view bytes);
  void notice(Connection& c, std::string_view text);
  void flush(Connection& c) { c.transport->flush(); }
  void release_pager(Connection& c);                         // before the editor or a transfer
  // Colour and the page from the terminal and the account; again whenever either changes.
  void apply_terminal(Connection& c);
  // The width the caller's screen has for the board's texts, and whether the
  // full-screen editor runs for them.
  int session_width(const Connection& c) const;
  bool full_screen(const Connection& c) const;
  void update_input(Connection& c);   // read the caller's input unless something holds it
  void drop_typeahead(Connection& c); // at the end of a login pause: what was typed meanwhile

  // The caller is known (user_id): log the channel in and show the top menu; hung up
  // when the host refuses the account.
  void logged_in(Connection& c);
  PasswordWorker& passwords();                               // made on first use
  // Everyone on the board, for "Who is online" (who_is_on.cpp).
  void show_who_is_on(Connection& c);
  // Callers who meet (caller_messages.cpp). A message from one caller to another who is on
  // waits for the target's next prompt: at once on a screen at rest (Screen::shows_notes),
  // else before the next line the target types goes on, never in the middle of a line,
  // of the full-screen editor, a transfer or the module's output. Bounded in length
  // (message_length) and rate (messages_per_minute), checked here alone; logged without text.
  enum class MessageResult { kSent, kEmpty, kTooLong, kTooMany, kNotOn, kRefused };
  MessageResult send_message(Connection& from, std::string_view to, std::string_view text);
  // The sysop's line to every caller logged in (refusing or not); how many it reached.
  std::size_t broadcast(Connection& from, std::string_view text);
  void offer_notes(Connection& c);    // show what waits if the caller is at rest
  // Everyone logged in, in channel order; the one of a user-ID (nullptr when not on).
  std::vector<Connection*> callers_on();
  Connection* caller_on(std::string_view user_id);
  // The sysop account, or a user of a class sysop_classes names.
  bool is_sysop(const Connection& c) const;
  // A one-time link for the caller's browser, which fetches the file by itself.
  void offer_download(Connection& c, const std::string& path, const std::string& name);

  // Hang-ups are queued and done by settle(), outside the host's own run. A routine
  // that hangs up has stopped the caller's dialogue.
  void hang_up(Connection& c, std::string_view why);
  void settle();

 private:
  // Network
  Transport::Events transport_events(Connection& c);
  void input_bytes(Connection& c, std::string_view data);
  void line_typed(Connection& c, const std::string& line);
  void after_round();                 // run the host for the round's lines, hang-ups, flush
  void arm_idle(Connection& c);
  void idle_check(int16_t channel);
  void end_skips();                   // output skipped by N: shown once its producer waits
  void show_notes(Connection& c);     // what waits for the caller, written now
  void offer_waiting_notes();         // after a round: to those now at rest
  void login_deadline(int16_t channel);
  // Hold a caller's input, and the host's work for the channel, while more than
  // output_limit bytes wait for them (checked at every emit, so the host stops after the
  // step that went over); release both when the output has drained to half the limit
  // (release_drained, after every round and every kDrainCheck while one is held); hang up
  // one whose output stays above the limit for output_stall_timeout.
  void check_output(Connection& c);
  void release_drained();
  void output_stalled(int16_t channel);
  // Everything on its way to the caller: the transport's (its queue, and for SSH the
  // socket and the connection's thread) and what waits behind the pager's prompt.
  std::size_t waiting_output(const Connection& c) const;
  // The host runs nothing of a channel while its pager waits or its output is held.
  void update_pause(Connection& c);
  void watch_drain();
  static constexpr std::chrono::milliseconds kDrainCheck{100};
  // This many of a caller's lines waiting in the host, and their input waits until the
  // host has taken them: a flood of lines, or lines typed while a long send yields,
  // cannot pile up in the host's queue.
  static constexpr std::size_t kHostLinesWaiting = 64;

  void emit(Connection& c, std::string_view terminal_bytes);
  void pager_keys(Connection& c, std::string_view* data);   // answers to a pause, taken off data

  // The host's handlers
  void top_level(int16_t channel, std::string_view line);
  void left_module(int16_t channel);
  bool editor_hook(int16_t channel, uint16_t capacity, char* text);
  bool upload_hook(int16_t channel, const std::string& path);

  // Password checks (login.cpp): the growing delay of checks after failures, per
  // user-ID and per address.
  std::chrono::milliseconds reserve_check(const std::string& user_id, const std::string& peer);
  void note_login_result(const std::string& user_id, const std::string& peer, bool ok);
  void verify_password(uint64_t key, const std::string& user_id, std::string_view password,
                       std::function<void(bool matches)> done, const std::string& peer);

  bool logged_in_now(const Connection& c) const;
  void log_off(Connection& c, std::string_view why);   // the audit log's logoff line
  // Runs the host for at most kHostStepsPerRound steps; work left over (a long send yields
  // after every recipient) goes on in the next round, so that every connection is read
  // and written in between and one caller's send never holds up the others.
  void run_host();
  static constexpr std::size_t kHostStepsPerRound = 64;
  static constexpr std::chrono::milliseconds kResidueQuiet{500};
  void close_connection(int16_t channel);

  bool lock_data_dir(std::string* error);
  void unlock_data_dir();
  static constexpr const char* kLockFile = "torva.lock";

  EventLoop& loop_;
  BoardSettings settings_;
  Admission admission_;                // before the listeners and connections, which hold slots
  int lock_fd_ = -1;
  std::string module_path_;
  int16_t module_number_ = 0;
  std::string module_name_;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<SshListener> ssh_;
  std::unique_ptr<WebListener> web_;
  bool started_ = false;
  bool settling_ = false;
  bool host_pending_ = false;          // lines were delivered; the host runs after the round
  std::vector<int16_t> watch_prompt_;  // connections whose host-level lines await the top level
  std::vector<int16_t> dirty_;         // connections with output waiting for their socket
  // Kept between rounds and calls, so serving a line allocates nothing for them.
  std::vector<int16_t> round_watched_;
  std::vector<int16_t> round_dirty_;
  std::string translated_;             // output with its line ends made CR LF
  bool hold_timer_ = false;            // a round is due for output held back
  bool read_hold_timer_ = false;       // held reads end when it fires (read_hold_ms)
  // Output of a channel the host is still working on (a listing that yields after every
  // record) waits for the end of that work, so it costs one write, not one per round;
  // never longer than kHoldOutput nor beyond kHoldOutputBytes.
  static constexpr std::chrono::milliseconds kHoldOutput{50};
  static constexpr std::size_t kHoldOutputBytes = 4096;
  std::vector<std::unique_ptr<Connection>> connections_;   // by channel
  std::vector<std::unique_ptr<Screen>> left_screens_;      // screens left this round
  std::vector<int16_t> to_close_;
  std::vector<int16_t> skipping_;      // connections whose pager skips until the host waits
  std::vector<int16_t> held_;          // connections whose input is held for their output
  EventLoop::TimerId drain_timer_ = 0; // looks at held_ again (kDrainCheck)
  std::vector<int16_t> host_held_;     // connections whose input waits for the host
  std::vector<int16_t> noted_;         // connections with messages waiting for a prompt
  std::vector<bool> in_noted_;         // by channel: in noted_, so a re-offer never searches it
  std::vector<int16_t> notes_ready_;   // this round's waiting callers with output (kept for its capacity)
  EventLoop::Clock::time_point notes_swept_{};   // when every waiting caller was last looked at
  static constexpr std::chrono::milliseconds kNotesSweep{250};
  // Logged-in channels by upper-case user-ID, each user's in channel order, so a message
  // finds its reader without a walk over every connection, nor over every session of a
  // user-ID logged in many times (caller_messages.cpp).
  std::unordered_map<std::string, std::vector<int16_t>> online_;
  void note_online(const Connection& c, bool on);
  uint64_t round_ = 0;
  struct Backoff {
    int failures = 0;
    EventLoop::Clock::time_point next{};   // the earliest time of the next check
    EventLoop::Clock::time_point last{};   // of the last failure
  };
  std::unordered_map<std::string, Backoff> backoff_;   // by "id:" user-ID or "ip:" address
  std::unique_ptr<PasswordWorker> passwords_;
  uint64_t next_ticket_ = 0;
};

}  // namespace server
