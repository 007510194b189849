/*
 * Passes each byte through a small state machine and then through the editing rules, collecting
 * echo and finished lines in the caller's Output. The state and the unfinished line outlive a
 * call, so a CR LF pair, an escape sequence or a line may be split over several reads. Output is
 * only added to, never cleared here.
 */
#include "server/terminal/line_assembler.h"

namespace server {

namespace {
constexpr char kBell = 7;
constexpr char kBackspace = 8;
constexpr char kCtrlU = 21;
constexpr char kCtrlX = 24;
constexpr char kEscape = 27;
constexpr char kDelete = 127;
}  // namespace

void LineAssembler::feed(std::string_view bytes, Output* out) {
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    switch (state_) {
      case State::kAfterCr:
        state_ = State::kText;
        if (c == '\n' || c == '\0') continue;   // the second half of CR LF or CR NUL
        break;
      case State::kEscape: {
        const EscapeSequence::Step step = escape_.feed(c);
        if (step == EscapeSequence::Step::kMore) continue;
        state_ = State::kText;
        if (step == EscapeSequence::Step::kComplete) continue;   // a key: dropped
        break;   // an unfinished sequence ended before this byte, which keeps its meaning
      }
      case State::kText:
        break;
    }
    if (c == '\r' || c == '\n') {
      out->lines.push_back(std::move(line_));
      line_.clear();
      if (echo_) out->echo += "\r\n";
      // Only CR looks ahead: LF LF ends two lines, CR LF one.
      if (c == '\r') state_ = State::kAfterCr;
    } else if (c == kBackspace || c == kDelete) {
      if (!line_.empty()) {
        line_.pop_back();
        if (echo_ && !masked_) out->echo += "\b \b";
      }
    } else if (c == kCtrlU) {
      if (echo_ && !masked_) {
        for (std::size_t i = 0; i < line_.size(); ++i) out->echo += "\b \b";
      }
      line_.clear();
    } else if (c == kCtrlX) {
      if (echo_ && !masked_) {
        for (std::size_t i = 0; i < line_.size(); ++i) out->echo += "\b \b";
      }
      line_.clear();
      out->interrupted = true;
    } else if (c == kEscape) {
      escape_.start();
      state_ = State::kEscape;
    } else if (u >= 0x20 || c == '\t') {
      // With max_length_ 3, typing abcd leaves abc and rings once.
      if (line_.size() >= max_length_) {
        if (echo_) out->echo += kBell;
        continue;
      }
      // A Tab is kept as one space because the erasing code takes back one column per byte held.
      const char typed = c == '\t' ? ' ' : c;
      line_.push_back(typed);
      if (echo_ && !masked_) out->echo += typed;
    }
  }
}

}  // namespace server
