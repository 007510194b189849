// Re-flowing expanded text. Lines end at CR (13) or at the terminator; a byte 0x8D (a CR
// with the insertion mark) is an ordinary byte until its mark is cleared.
//
// Invariants of wrap_text:
//  (1) the text's length never changes: bytes change only CR -> space, space -> CR, or by
//      losing bit 7 (a byte that would become a control byte other than CR or TAB becomes '?':
//      0x80 would cut the text short as a NUL, and a typed 0x9B would reach the
//      recipient's terminal as ESC);
//  (2) every line passes through clear_marks before the cursor leaves it, so no byte with
//      bit 7 remains;
//  (3) the cursor only moves forward, except that a joined line is examined again.
#include "forms/text_wrap.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr unsigned char kCr = 13;
constexpr unsigned char kMark = 0x80;
constexpr unsigned char kUnmarkableByte = '?';

// A control byte that must not reach a recipient's terminal: all but CR and TAB, and DEL.
bool is_unsafe_control(unsigned char b) { return (b < 0x20 && b != kCr && b != '\t') || b == 0x7F; }

bool is_letter_or_digit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The line's CR or terminator.
unsigned char* line_end(unsigned char* line) {
  return line + std::strcspn(reinterpret_cast<char*>(line), "\r");
}

// Clears bit 7 of the length bytes from line (their extent taken before any is cleared);
// true if any byte had it. The first pass only looks, so an unmarked line is never written.
bool clear_range(unsigned char* line, std::size_t length) {
  unsigned char any = 0;
  for (std::size_t i = 0; i < length; ++i) any |= line[i];
  if ((any & kMark) == 0) return false;
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char b = line[i];
    if ((b & kMark) == 0) continue;
    const auto cleared = static_cast<unsigned char>(b & ~kMark);
    line[i] = is_unsafe_control(cleared) ? kUnmarkableByte : cleared;
  }
  return true;
}

}  // namespace

uint16_t line_length(const char* line) {
  auto* p = reinterpret_cast<const unsigned char*>(line);
  std::size_t n = 0;
  while (p[n] != kCr && p[n] != 0) ++n;
  return uint16_t(n);
}

int16_t clear_marks(char* line) {
  auto* p = reinterpret_cast<unsigned char*>(line);
  return clear_range(p, std::size_t(line_end(p) - p)) ? 1 : 0;
}

char* find_break(char* end, uint16_t length, uint16_t limit) {
  char* line = end - length;
  uint16_t last = length == 0 ? 0 : uint16_t(length - 1);
  if (limit < last) last = limit;
  for (uint16_t i = last; i >= 1; --i) {
    if (line[i] == ' ') return line + i;
  }
  return nullptr;
}

void wrap_text(char* text, uint16_t width) {
  const uint16_t short_below = uint16_t(width - 2);
  const uint16_t break_limit = uint16_t(width - 1);
  auto* line = reinterpret_cast<unsigned char*>(text);
  while (*line == kCr) ++line;

  bool reflow = false;
  while (*line != 0) {
    unsigned char* end = line_end(line);
    uint16_t len = uint16_t(end - line);
    if (clear_range(line, std::size_t(end - line))) reflow = true;
    unsigned char* next = *end == kCr ? end + 1 : end;

    if (!reflow) {
      line = next;
      continue;
    }
    if (len < short_below) {
      if (!is_letter_or_digit(line[0])) {
        reflow = false;
        line = next;
      } else if (*end == 0 || !is_letter_or_digit(*next)) {
        line = next;
      } else {
        *end = ' ';
      }
      continue;
    }
    if (len <= width) {
      reflow = false;
      line = next;
      continue;
    }
    auto* brk = reinterpret_cast<unsigned char*>(
        find_break(reinterpret_cast<char*>(end), len, break_limit));
    if (brk == nullptr) {
      line = next;
      continue;
    }
    *brk = kCr;
    if (*end == kCr && is_letter_or_digit(*next)) *end = ' ';
    line = brk + 1;
  }
}
