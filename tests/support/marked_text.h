// Test notation for texts with insertion marks: '^' before a byte stands for that byte
// with bit 7 set, so "Dear ^Fred" is the text Dear, a space, and Fred with a marked F.
#pragma once

#include <string>

inline std::string marked(const std::string& notation) {
  std::string text;
  for (std::size_t i = 0; i < notation.size(); ++i) {
    if (notation[i] == '^' && i + 1 < notation.size()) {
      text += char(static_cast<unsigned char>(notation[++i]) | 0x80);
    } else {
      text += notation[i];
    }
  }
  return text;
}

inline std::string notation_of(const std::string& text) {
  std::string out;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b & 0x80) {
      out += '^';
      out += char(b & 0x7F);
    } else {
      out += c;
    }
  }
  return out;
}
