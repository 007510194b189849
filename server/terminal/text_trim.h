// Trimming of the plain-text files the board reads (settings, form text files).
#pragma once

#include <string_view>

namespace server {

// s without spaces and tabs at both ends, and without a CR at its end.
inline std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace server
