// Turns a user's keystrokes into complete lines, with the echo and editing a person at
// a telnet client expects.
//
// Guarantees:
//  - CR LF, CR NUL, a bare CR and a bare LF each end exactly one line; the byte after a
//    CR that completes the pair is swallowed even when it arrives in a later read.
//  - Backspace (8) and DEL (127) erase the last character, Ctrl-U clears the line, each
//    with matching echo; ANSI escape sequences (cursor keys) are dropped, not typed. An
//    unfinished one (a stray Esc, a broken key) ends at the first byte that cannot
//    continue it, and that byte (Enter, Ctrl-X, a letter) keeps its meaning.
//  - A line never grows beyond max_length: further characters are refused with a bell.
//  - Ctrl-X clears the line being typed and is reported as an interrupt.
//  - In masked mode (passwords) characters are taken but not echoed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "server/terminal/escape_sequence.h"

namespace server {

class LineAssembler {
 public:
  struct Output {
    std::string echo;                 // bytes to send back to the user
    std::vector<std::string> lines;   // complete lines, without their end
    bool interrupted = false;         // Ctrl-X was typed
  };

  explicit LineAssembler(std::size_t max_length) : max_length_(max_length) {}

  void feed(std::string_view bytes, Output* out);
  void set_echo(bool on) { echo_ = on; }
  bool echoing() const { return echo_; }
  void set_masked(bool on) { masked_ = on; }
  void clear() { line_.clear(); }
  const std::string& pending() const { return line_; }

 private:
  enum class State { kText, kAfterCr, kEscape };

  std::size_t max_length_;
  std::string line_;
  State state_ = State::kText;
  EscapeSequence escape_;
  bool echo_ = true;
  bool masked_ = false;
};

}  // namespace server
