// The escape sequence a terminal sends for a key (ESC [ A, ESC [ 3 ~, ESC O H),
// read one byte at a time by the line assembler and the full-screen editor.
//
// Guarantees:
//  - A complete sequence consumes all its bytes: ESC [ (CSI) ends at its final byte
//    (0x40..0x7E), ESC O (SS3) at the one byte after it.
//  - A sequence that is not complete ends at the first byte that cannot continue it: after a
//    bare ESC anything but [ or O; after that a control byte such as CR, NUL, Ctrl-X or
//    ESC, DEL, or a byte above 0x7E. That byte is not consumed: the caller gives it its
//    usual meaning (Enter, an interrupt, a new sequence, a letter), so a stray Esc costs
//    nothing.
//  - What a sequence keeps is bounded: at most kMaxParameters parameter and intermediate
//    bytes of a CSI. A longer one is still consumed to its end, but marked overlong and
//    its parameters dropped, so no input can make it hold more.
#pragma once

#include <cstddef>
#include <string>

namespace server {

class EscapeSequence {
 public:
  // Longer than any key sequence a terminal sends (ESC [ 1 5 ; 5 ~ has five).
  static constexpr std::size_t kMaxParameters = 16;

  enum class Kind { kCsi, kSs3 };
  enum class Step {
    kMore,       // the byte was consumed, the sequence goes on
    kComplete,   // the byte was consumed and ended the sequence
    kBroken,     // the byte was not consumed: the sequence ended unfinished before it
  };

  // ESC was typed.
  void start() {
    active_ = true;
    bare_ = true;
    params_.clear();
    overlong_ = false;
    final_ = 0;
  }
  bool active() const { return active_; }

  Step feed(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) {
      active_ = false;
      return Step::kBroken;
    }
    if (bare_) {
      if (c != '[' && c != 'O') {
        active_ = false;
        return Step::kBroken;
      }
      bare_ = false;
      kind_ = c == '[' ? Kind::kCsi : Kind::kSs3;
      return Step::kMore;
    }
    const bool ends = kind_ == Kind::kSs3 || u >= 0x40;
    if (ends) {
      final_ = c;
      active_ = false;
      return Step::kComplete;
    }
    if (!overlong_ && params_.size() < kMaxParameters) {
      params_.push_back(c);
    } else {
      overlong_ = true;
      params_.clear();
    }
    return Step::kMore;
  }

  // Of the sequence that just completed.
  Kind kind() const { return kind_; }
  char final_byte() const { return final_; }
  const std::string& parameters() const { return params_; }
  bool overlong() const { return overlong_; }

 private:
  bool active_ = false;
  bool bare_ = false;   // ESC seen, nothing after it yet
  Kind kind_ = Kind::kCsi;
  std::string params_;
  bool overlong_ = false;
  char final_ = 0;
};

}  // namespace server
