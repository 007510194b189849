// The full-screen ANSI editor a telnet user gets for host_edit_text when the terminal
// can show one: cursor keys, insert and delete, Enter splits a line, Backspace joins.
//
// Keys: arrows, Home/End (ESC [ H / F, ESC [ 1~ / 4~), Delete (ESC [ 3~ or Ctrl-D),
// Backspace/DEL, Ctrl-Z saves, Ctrl-A abandons; both keys stand on the screen's top line.
// Guarantees: the text never grows beyond capacity - 1 bytes as lines joined with CR
// (the bell refuses what would not fit); the caller's buffer is written only on save.
// The editor is pure: keystrokes in, screen bytes and an outcome out, no I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class ScreenEditor {
 public:
  enum class Outcome { kEditing, kSaved, kAbandoned };

  ScreenEditor(std::string_view text, std::size_t capacity, int width, int height);

  std::string redraw() const;                        // the whole screen
  Outcome feed(std::string_view keys, std::string* screen);   // keys typed; screen to send
  std::string text() const;                          // lines, each ended with CR
  std::size_t size() const;                          // bytes of text()

 private:
  bool insert_char(char c);
  bool split_line();
  void backspace();
  void delete_forward();
  void key(char c, bool* changed, bool* done);
  void escape_final(char final, const std::string& params, bool* changed);

  enum class State { kText, kAfterCr, kEscape, kCsi, kSs3 };

  std::vector<std::string> lines_;
  std::size_t capacity_;
  int width_;
  int height_;
  std::size_t row_ = 0;
  std::size_t col_ = 0;
  mutable std::size_t top_ = 0;   // first line on screen, follows the cursor
  State state_ = State::kText;
  std::string params_;
  Outcome outcome_ = Outcome::kEditing;
  bool bell_ = false;
};

}  // namespace server
