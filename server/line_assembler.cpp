/*
 * Turns raw terminal bytes into finished lines plus the echo to send back. The state and the
 * partial line persist between calls, so a line, a CR LF pair or an escape sequence may be split
 * across feeds.
 */
#include "server/line_assembler.h"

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
        // Reset first, so any other byte after a CR is handled as ordinary input below. CR LF
        // therefore ends one line, while LF LF ends two.
        state_ = State::kText;
        if (c == '\n' || c == '\0') continue;   // the second half of CR LF or CR NUL
        break;
      case State::kEscape:
        // An arrow key sent as ESC [ A is swallowed whole: '[' enters kCsi and 'A' ends it. After
        // ESC, any other byte is dropped alone.
        state_ = (c == '[' || c == 'O') ? State::kCsi : State::kText;
        continue;
      case State::kCsi:
        if (u >= 0x40 && u <= 0x7E) state_ = State::kText;   // final byte of the sequence
        continue;
      case State::kText:
        break;
    }
    if (c == '\r' || c == '\n') {
      out->lines.push_back(std::move(line_));
      line_.clear();
      if (echo_) out->echo += "\r\n";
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
      state_ = State::kEscape;
    } else if (u >= 0x20 || c == '\t') {
      // A full line drops further characters and rings the bell, but still accepts editing keys
      // and the line end.
      if (line_.size() >= max_length_) {
        if (echo_) out->echo += kBell;
        continue;
      }
      const char typed = c == '\t' ? ' ' : c;
      line_.push_back(typed);
      if (echo_ && !masked_) out->echo += typed;
    }
  }
}

}  // namespace server
