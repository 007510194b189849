// A screen: what a caller does at the board's own level (the login, the top menu, the
// mail reader, a transfer, the editor, the forms module...). Each screen is a type of its
// own that owns its state and takes the caller's lines or keystrokes while it is on top
// of its connection's screens (server/connection.h).
//
// Guarantees: the board changes screens only through Board::enter, Board::open_over and
// Board::back; a screen left behind stays alive until the board's round is over, so a
// screen may change screens from inside its own handlers and return. A screen's
// destructor touches nothing of its connection (the connection may be gone by then).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace server {

class Board;
struct Connection;

class Screen {
 public:
  // What the caller's bytes are on this screen: lines (they pass the host, where the
  // global commands see them first), keystrokes for the screen itself (a transfer, the
  // full-screen editor), or nothing (input is held and what was typed is dropped).
  enum class Input { kLines, kKeys, kHeld };

  Screen(Board& board, Connection& c) : board_(board), c_(c) {}
  virtual ~Screen() = default;
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  virtual Input input() const { return Input::kLines; }
  virtual void keys(std::string_view) {}
  // A line the screen takes itself, without the host (an upload's); true when it did.
  virtual bool own_line(std::string_view) { return false; }
  // A line back from the host's top level, its outer blanks trimmed.
  virtual void line(std::string_view line) = 0;
  // A screen whose prompt is asked again when a global command took the caller's line.
  virtual bool repeats_prompt() const { return false; }
  virtual void prompt_again() {}
  // Where "Who is online" puts the caller: a few words, at most 14 characters, so that
  // the list reads whole at 40 columns.
  virtual std::string where() const = 0;
  // A screen at rest at its prompt, where a message from another caller may be written
  // at once and the prompt asked again after it (prompt_again).
  virtual bool shows_notes() const { return false; }
  // The login and the registration: the caller is not logged in yet.
  virtual bool logging_in() const { return false; }
  // The job the screen waits for (a password check, a browser upload); 0 when none.
  // Tickets are never used twice, so a result is for this screen only if it matches.
  virtual uint64_t ticket() const { return 0; }
  // A message being written: the editor opened over it leaves the ending to the message.
  virtual bool writes_mail() const { return false; }
  // Ctrl-X and a break interrupt the module.
  virtual bool in_module() const { return false; }
  // The board holds (or lets go of) the caller's output: so does what the screen runs.
  virtual void hold_output(bool) {}
  // Whether the board's notices (the idle warning) may be written over the screen, and
  // what it does after one was.
  virtual bool takes_notices() const { return true; }
  virtual void after_notice() {}
  // The connection closes or the board stops: end what runs on its own (a child).
  virtual void closing() {}

 protected:
  Board& board_;
  Connection& c_;
};

}  // namespace server
