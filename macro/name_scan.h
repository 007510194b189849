// Byte rules shared by the expansion and the blank scanner: what a name is made of and how
// far a reference's name runs.
//
// A name byte is an ASCII letter or digit; any other byte ends a name, a byte that carries
// the insertion mark (bit 7) included. A name has at most kMaxMacroName characters.
#pragma once

#include <cstddef>

#include "macro/macro_table.h"

namespace macro {

inline constexpr unsigned char kTilde = '~';
inline constexpr unsigned char kAt = '@';

inline bool is_name_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// True when the two bytes at p start a reference (two at-signs).
inline bool starts_reference(const unsigned char* p) { return p[0] == kAt && p[1] == kAt; }

// Length of the run of name bytes from p, counted up to kMaxMacroName + 1 at most, so a
// result above kMaxMacroName means the name is too long.
inline std::size_t name_run(const unsigned char* p) {
  std::size_t n = 0;
  while (n <= kMaxMacroName && is_name_byte(p[n])) ++n;
  return n;
}

}  // namespace macro
