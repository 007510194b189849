// How the board's screens read a caller's line at their prompts: a choice is one letter,
// alone or with its value after a blank, so a word typed at a prompt ("hello", "Rob") is
// no choice; Enter or X alone goes back wherever a prompt offers it.
#pragma once

#include <cctype>
#include <string_view>

namespace server {

// Enter or X alone.
inline bool goes_back(std::string_view line) { return line.empty() || line == "X" || line == "x"; }

// The letter a line chooses, in upper case: its first character when that stands alone or
// a blank follows it; '\0' for a word or an empty line.
inline char choice_letter(std::string_view line) {
  if (line.empty() || (line.size() > 1 && line[1] != ' ')) return '\0';
  return static_cast<char>(std::toupper(static_cast<unsigned char>(line.front())));
}

}  // namespace server
