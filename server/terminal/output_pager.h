// The pause on long output: what the board sends a caller is counted in screen rows
// since the caller's last line, and when a page is full the rest waits behind a
// "More (Y/n/c)?" prompt until the caller answers with one key.
//
//   Y, Space or Enter   the next page
//   N                   the rest of this output is skipped up to its last, unfinished
//                       line (the prompt that waits for the caller), which is shown
//   C                   no more pauses until the caller's next line
//   any other key       as C, and the key is the first of the caller's next line
//
// Guarantees:
//  - Bytes reach the caller in the order they were written; nothing is dropped but what
//    N skips, and never the unfinished last line of the output.
//  - Rows: a line end starts a row; a line longer than the screen takes a row for every
//    screen width begun; CR and ANSI escape sequences take no column.
//  - A page holds rows - 1 rows, so that the prompt has the last one; rows 0 is no pause.
//  - The owner stops what produces the output while paused() and, after N, until the
//    producer waits for the caller (then end_skip shows the kept line).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace server {

class OutputPager {
 public:
  enum class Answer { kNextPage, kSkip, kNonStop, kTypeAhead, kIgnored };

  // rows 0 = no pause. prompt is shown at a pause, as terminal bytes.
  void set_page(int rows, int columns, std::string prompt);
  bool pausing() const { return rows_ > 0; }

  // Terminal bytes for the caller: what may be shown at once is appended to *now, the
  // rest waits (a pause begins, its prompt appended to *now).
  void write(std::string_view bytes, std::string* now);
  bool paused() const { return paused_; }
  bool skipping() const { return skipping_; }
  std::size_t held_bytes() const { return held_.size() + kept_.size(); }   // not shown yet

  // A key typed while paused. What is to be shown then is appended to *now.
  Answer key(char key, std::string* now);
  // Whether a byte that follows the key that answered (the LF or NUL of a CR) is to be dropped.
  bool swallow(char byte);

  // The producer waits for the caller: after N, what was kept is appended to *now.
  void end_skip(std::string* now);
  // The caller ended a line: a new page starts, and C ends.
  void line_typed();
  // Output goes elsewhere for a while (the full-screen editor, a transfer): what waits is
  // appended to *now and counting starts afresh.
  void release_all(std::string* now);

 private:
  void pass(std::string_view bytes, std::string* now);
  void erase_prompt(std::string* now);

  int rows_ = 0;
  int columns_ = 80;
  std::string prompt_;
  int used_ = 0;             // rows filled on this page
  int column_ = 0;
  bool dirty_ = false;       // the cursor's row holds text
  int escape_ = 0;           // 1 after ESC, 2 inside ESC [ ...
  bool paused_ = false;
  bool nonstop_ = false;
  bool skipping_ = false;
  bool after_cr_ = false;    // the answer was CR: its LF or NUL is dropped
  std::string held_;         // waits behind the prompt
  std::string kept_;         // while skipping: the unfinished last line
};

}  // namespace server
