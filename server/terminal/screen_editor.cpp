/*
 * Holds a text as a list of lines with a cursor, and turns raw keystrokes into edits and a redrawn
 * screen. feed() drops the second half of a CR pair, gives finished escape sequences to
 * escape_final() and other input to key(). lines_ always has at least one line, and col_ may equal
 * the length of its line but not pass it. The screen is drawn at most once per feed(), after all
 * its keys; text() and store() read the result.
 */
#include "server/terminal/screen_editor.h"

#include <algorithm>
#include <cstring>

namespace server {

namespace {
constexpr char kCtrlA = 1;
constexpr char kCtrlD = 4;
constexpr char kBackspace = 8;
constexpr char kCtrlZ = 26;
constexpr char kEsc = 27;
constexpr char kDel = 127;
}  // namespace

// The lower bounds keep redraw() workable: at least 3 text rows (height_ - 2) and 19 columns
// (width_ - 1).
ScreenEditor::ScreenEditor(std::string_view text, std::size_t capacity, int width, int height)
    : capacity_(std::max<std::size_t>(capacity, 1)), width_(std::max(width, 20)), height_(std::max(height, 5)) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\r', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    // In CR LF text the LF would otherwise begin the next line.
    std::erase(line, '\n');
    lines_.push_back(std::move(line));
    start = end + 1;
  }
  // row_ and col_ index lines_ without a check, so an empty text still needs one line.
  if (lines_.empty()) lines_.emplace_back();
  // A text longer than the room is cut from its end. One that fits may leave out its
  // last CR, so the lines may count one byte more than the room (text() drops that CR).
  cut_ = text.size() > room();
  // Each round takes one byte off the end: a character, or an empty last line with its CR.
  while (size() > room() + 1) {
    if (!lines_.back().empty()) lines_.back().pop_back();
    else lines_.pop_back();
  }
}

// One CR is counted for every line, the last included: "ab" and "c" make 5.
std::size_t ScreenEditor::size() const {
  std::size_t n = 0;
  for (const auto& l : lines_) n += l.size() + 1;
  return n;
}

std::string ScreenEditor::text() const {
  std::size_t last = lines_.size();
  while (last > 0 && lines_[last - 1].empty()) --last;   // no trailing empty lines
  std::string out;
  for (std::size_t i = 0; i < last; ++i) out += lines_[i] + '\r';
  if (out.size() > room()) out.pop_back();   // a full text it was given keeps its end, without a CR
  return out;
}

void ScreenEditor::store(std::span<char> buffer) const {
  // Without this, size() - 1 below would wrap round for an empty buffer.
  if (buffer.empty()) return;
  const std::string saved = text();
  const std::size_t n = std::min(saved.size(), buffer.size() - 1);
  std::memcpy(buffer.data(), saved.data(), n);
  buffer[n] = '\0';
}

bool ScreenEditor::insert_char(char c) {
  // size() already includes the last line's CR, so a typed text still fits with that CR written
  // out.
  if (size() + 1 > room()) return false;
  lines_[row_].insert(col_, 1, c);
  ++col_;
  return true;
}

bool ScreenEditor::split_line() {
  if (size() + 1 > room()) return false;
  // The tail is copied before it is erased: "hello" split at col_ 2 gives "he" and "llo", with the
  // cursor before "llo".
  std::string rest = lines_[row_].substr(col_);
  lines_[row_].erase(col_);
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(row_) + 1, std::move(rest));
  ++row_;
  col_ = 0;
  return true;
}

void ScreenEditor::backspace() {
  if (col_ > 0) {
    lines_[row_].erase(col_ - 1, 1);
    --col_;
  } else if (row_ > 0) {
    // Read before the join, because the cursor belongs at the seam, where the upper line used to
    // end.
    col_ = lines_[row_ - 1].size();
    lines_[row_ - 1] += lines_[row_];
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(row_));
    --row_;
  }
}

void ScreenEditor::delete_forward() {
  if (col_ < lines_[row_].size()) {
    lines_[row_].erase(col_, 1);
  } else if (row_ + 1 < lines_.size()) {
    lines_[row_] += lines_[row_ + 1];
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(row_) + 1);
  }
}

// The kind of sequence is not looked at, so ESC [ A and ESC O A both move up. params matters for
// '~' alone.
void ScreenEditor::escape_final(char final, const std::string& params, bool* changed) {
  switch (final) {
    case 'A':
      if (row_ > 0) --row_;
      break;
    case 'B':
      if (row_ + 1 < lines_.size()) ++row_;
      break;
    case 'C':
      if (col_ < lines_[row_].size()) ++col_;
      else if (row_ + 1 < lines_.size()) ++row_, col_ = 0;
      break;
    case 'D':
      if (col_ > 0) --col_;
      else if (row_ > 0) --row_, col_ = lines_[row_].size();
      break;
    case 'H':
      col_ = 0;
      break;
    case 'F':
      col_ = lines_[row_].size();
      break;
    case '~':
      if (params == "1" || params == "7") col_ = 0;
      else if (params == "4" || params == "8") col_ = lines_[row_].size();
      else if (params == "3") delete_forward(), *changed = true;
      break;
    default:
      break;
  }
  // Up and down change only row_. Coming from column 10 onto a line of 4 characters, col_ becomes
  // 4, which keeps later inserts and erases inside the string.
  col_ = std::min(col_, lines_[row_].size());
}

void ScreenEditor::key(char c, bool* changed, bool* done) {
  const auto u = static_cast<unsigned char>(c);
  if (c == '\r' || c == '\n') {
    // The edit stands left of || so that it runs even when bell_ is already set; bell_ in turn
    // keeps an earlier refusal from the same keys.
    bell_ = !split_line() || bell_;
    *changed = true;
  } else if (c == kBackspace || c == kDel) {
    backspace();
    *changed = true;
  } else if (c == kCtrlD) {
    delete_forward();
    *changed = true;
  } else if (c == kCtrlZ) {
    outcome_ = Outcome::kSaved;
    *done = true;
  } else if (c == kCtrlA) {
    outcome_ = Outcome::kAbandoned;
    *done = true;
  } else if (u >= 0x20) {
    bell_ = !insert_char(c) || bell_;
    *changed = true;
  }
}

ScreenEditor::Outcome ScreenEditor::feed(std::string_view keys, std::string* screen) {
  bool changed = false;
  bool done = false;
  for (const char c : keys) {
    // Keys that follow Ctrl-Z or Ctrl-A in the same read are not looked at.
    if (done) break;
    switch (state_) {
      case State::kAfterCr:
        state_ = State::kText;
        if (c == '\n' || c == '\0') continue;
        break;
      case State::kEscape: {
        const EscapeSequence::Step step = escape_.feed(c);
        // Gathered here because escape_.start() resets its own flag at the next ESC.
        overlong_escape_ = overlong_escape_ || escape_.overlong();
        if (step == EscapeSequence::Step::kMore) continue;
        state_ = State::kText;
        if (step == EscapeSequence::Step::kComplete) {
          // An overlong sequence has lost its parameters, so its final byte alone could pass for
          // an ordinary arrow key.
          if (!escape_.overlong()) {
            escape_final(escape_.final_byte(), escape_.parameters(), &changed);
          }
          // Set for plain cursor moves too, since redraw() is what places the terminal's cursor.
          changed = true;
          continue;
        }
        break;   // an unfinished sequence ended before this byte, which keeps its meaning
      }
      case State::kText:
        break;
    }
    if (c == kEsc) {
      escape_.start();
      state_ = State::kEscape;
      continue;
    }
    key(c, &changed, &done);
    if (c == '\r') state_ = State::kAfterCr;
  }
  if (done) {
    screen->append("\x1b[2J\x1b[H");
    return outcome_;
  }
  // Several refused keys in one call ring once.
  if (bell_) {
    screen->push_back('\a');
    bell_ = false;
  }
  if (changed) *screen += redraw();
  return Outcome::kEditing;
}

std::string ScreenEditor::redraw() const {
  const std::size_t rows = static_cast<std::size_t>(height_ - 2);
  // Scrolls just far enough to show the cursor: with 22 rows and top 0, moving to row_ 22 makes
  // top 1.
  std::size_t top = top_;
  if (row_ < top) top = row_;
  if (row_ >= top + rows) top = row_ - rows + 1;
  top_ = top;
  // size() can be one above room() for a text given without its last CR, so the count shown is
  // capped.
  std::string s = "\x1b[H\x1b[2J\x1b[7m Ctrl-Z save   Ctrl-A abandon   arrows move   " +
                  std::to_string(std::min(size(), room())) + "/" + std::to_string(room()) + " bytes " +
                  (cut_ ? "(cut to fit) " : "") + "\x1b[0m\r\n";
  // The last column stays free, so a long line cannot wrap and push the rows below out of place.
  const std::size_t visible = static_cast<std::size_t>(width_ - 1);
  for (std::size_t i = top; i < lines_.size() && i < top + rows; ++i) {
    s += lines_[i].substr(0, visible);
    s += "\r\n";
  }
  const std::size_t col = std::min(col_, visible);
  // Terminal positions start at 1 and the status bar has the first row, hence + 2 and + 1: the top
  // line's first column is 2;1.
  s += "\x1b[" + std::to_string(row_ - top + 2) + ";" + std::to_string(col + 1) + "H";
  return s;
}

}  // namespace server
