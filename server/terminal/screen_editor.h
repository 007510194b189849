// The full-screen ANSI editor a telnet user gets for host_edit_text when the terminal
// can show one: cursor keys, insert and delete, Enter splits a line, Backspace joins.
//
// Keys: arrows, Home/End (ESC [ H / F, ESC [ 1~ / 4~), Delete (ESC [ 3~ or Ctrl-D),
// Backspace/DEL, Ctrl-Z saves, Ctrl-A abandons; both keys stand on the screen's top line.
// Guarantees:
//  - The text never grows beyond capacity - 1 bytes, wherever it came from: lines joined
//    with CR, the last line's CR left out only when a full text came without it. What is
//    typed is refused with the bell when it would not fit; a starting text longer than
//    that is cut from its end, and cut() says so.
//  - store() writes the text and its NUL into the caller's buffer of capacity bytes and
//    never past it; the caller's buffer is written only then.
//  - An unfinished escape sequence ends at the first byte that cannot continue it, which
//    keeps its meaning (Enter, Ctrl-Z, a letter); what a sequence holds is bounded
//    (escape_sequence.h), and overlong_escape() says when one was dropped for its length.
// The editor is pure: keystrokes in, screen bytes and an outcome out, no I/O.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/terminal/escape_sequence.h"

namespace server {

class ScreenEditor {
 public:
  enum class Outcome { kEditing, kSaved, kAbandoned };

  ScreenEditor(std::string_view text, std::size_t capacity, int width, int height);

  std::string redraw() const;                        // the whole screen
  Outcome feed(std::string_view keys, std::string* screen);   // keys typed; screen to send
  std::string text() const;                          // at most capacity - 1 bytes
  std::size_t size() const;                          // bytes of the lines, each counted with its CR
  void store(std::span<char> buffer) const;          // text() and its NUL, within buffer
  bool cut() const { return cut_; }                  // the starting text was too long
  bool overlong_escape() const { return overlong_escape_; }

 private:
  bool insert_char(char c);
  bool split_line();
  void backspace();
  void delete_forward();
  void key(char c, bool* changed, bool* done);
  void escape_final(char final, const std::string& params, bool* changed);
  std::size_t room() const { return capacity_ - 1; }   // bytes of text, the NUL not counted

  enum class State { kText, kAfterCr, kEscape };

  std::vector<std::string> lines_;
  std::size_t capacity_;
  int width_;
  int height_;
  std::size_t row_ = 0;
  std::size_t col_ = 0;
  mutable std::size_t top_ = 0;   // first line on screen, follows the cursor
  State state_ = State::kText;
  EscapeSequence escape_;
  Outcome outcome_ = Outcome::kEditing;
  bool bell_ = false;
  bool cut_ = false;
  bool overlong_escape_ = false;
};

}  // namespace server
