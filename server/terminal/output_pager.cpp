// The pause on long output: row counting, the prompt and its answers.
#include "server/terminal/output_pager.h"

#include <cctype>

namespace server {

void OutputPager::set_page(int rows, int columns, std::string prompt) {
  // The prompt takes a row, so a screen of one row would leave none for text and counts as no
  // pause.
  rows_ = rows > 1 ? rows : 0;
  columns_ = columns > 0 ? columns : 80;
  prompt_ = std::move(prompt);
}

void OutputPager::write(std::string_view bytes, std::string* now) {
  if (skipping_) {
    // Only what follows the last LF survives: with "de" kept, writing "f\ng" leaves "g".
    kept_.append(bytes);
    const std::size_t end = kept_.rfind('\n');
    if (end != std::string::npos) kept_.erase(0, end + 1);
    return;
  }
  if (paused_) {
    held_.append(bytes);
    return;
  }
  pass(bytes, now);
}

void OutputPager::pass(std::string_view bytes, std::string* now) {
  if (rows_ == 0 || nonstop_) {
    now->append(bytes);
    return;
  }
  // With rows_ 24, 23 filled rows make a page. The pause then waits for the next printable byte or
  // LF, so output that ends right there shows no prompt.
  const int page = rows_ - 1;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char ch = bytes[i];
    const auto u = static_cast<unsigned char>(ch);
    // escape_ outlives the call, so a sequence split over two writes still takes no column.
    if (escape_ == 1) {
      escape_ = ch == '[' ? 2 : 0;
    } else if (escape_ == 2) {
      if (u >= 0x40 && u <= 0x7E) escape_ = 0;
    } else if (ch == '\x1b') {
      escape_ = 1;
    } else if (ch == '\r') {
      // dirty_ stays as it was, since text already on the row is still there.
      column_ = 0;
    } else if (ch == '\n' || u >= 0x20) {
      // With 80 columns the 80th character leaves the row open and only the 81st starts another.
      // An LF at that point just ends the row, so a line of exactly 80 counts once.
      if (ch != '\n' && column_ >= columns_) {   // the terminal wraps onto a new row
        ++used_;
        column_ = 0;
        dirty_ = false;
      }
      // The page is full when the cursor stands at the start of the last row, still
      // empty: the prompt goes there, and this byte waits behind it.
      if (used_ >= page && !dirty_) {
        now->append(bytes.substr(0, i));
        paused_ = true;
        held_.assign(bytes.substr(i));
        now->append(prompt_);
        return;
      }
      if (ch == '\n') {
        ++used_;
        column_ = 0;
        dirty_ = false;
      } else {
        ++column_;
        dirty_ = true;
      }
    }
  }
  now->append(bytes);   // the page did not fill: every byte goes now, in one copy
}

void OutputPager::erase_prompt(std::string* now) {
  now->push_back('\r');
  std::size_t visible = 0;
  int esc = 0;
  // Escape sequences in the prompt print nothing and get no blank: "\x1b[1mMore\x1b[0m" is wiped
  // with 4 spaces.
  for (char ch : prompt_) {
    if (esc == 1) esc = ch == '[' ? 2 : 0;
    else if (esc == 2) esc = (ch >= 0x40 && ch <= 0x7E) ? 0 : 2;
    else if (ch == '\x1b') esc = 1;
    else if (static_cast<unsigned char>(ch) >= 0x20) ++visible;
  }
  now->append(visible, ' ');
  now->push_back('\r');
}

OutputPager::Answer OutputPager::key(char key, std::string* now) {
  if (!paused_) return Answer::kIgnored;
  after_cr_ = key == '\r';
  const char k = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
  Answer answer;
  if (k == 'Y' || k == ' ' || k == '\r' || k == '\n') answer = Answer::kNextPage;
  else if (k == 'N') answer = Answer::kSkip;
  else if (k == 'C') answer = Answer::kNonStop;
  else if (static_cast<unsigned char>(key) >= 0x20 && key != 0x7F) answer = Answer::kTypeAhead;
  else return Answer::kIgnored;   // a control byte answers nothing
  erase_prompt(now);
  paused_ = false;
  used_ = 0;
  column_ = 0;
  dirty_ = false;
  std::string rest;
  // held_ is emptied first because pass() may pause again and fill it anew.
  rest.swap(held_);
  if (answer == Answer::kSkip) {
    // Set before write(), whose skipping branch then cuts the rest down to its last line.
    skipping_ = true;
    write(rest, now);
    return answer;
  }
  // Must come before pass(), or the rest could stop at another prompt.
  if (answer != Answer::kNextPage) nonstop_ = true;
  pass(rest, now);
  return answer;
}

bool OutputPager::swallow(char byte) {
  const bool drop = after_cr_ && (byte == '\n' || byte == '\0');
  // The flag is good for one byte, whether that byte is dropped or not.
  after_cr_ = false;
  return drop;
}

void OutputPager::end_skip(std::string* now) {
  if (!skipping_) return;
  skipping_ = false;
  std::string kept;
  kept.swap(kept_);
  pass(kept, now);
}

void OutputPager::line_typed() {
  used_ = 0;
  column_ = 0;
  dirty_ = false;
  nonstop_ = false;
}

void OutputPager::release_all(std::string* now) {
  if (paused_) erase_prompt(now);
  paused_ = false;
  skipping_ = false;
  // nonstop_ is left alone; only line_typed() ends it.
  now->append(held_);
  now->append(kept_);
  held_.clear();
  kept_.clear();
  used_ = 0;
  column_ = 0;
  dirty_ = false;
}

}  // namespace server
