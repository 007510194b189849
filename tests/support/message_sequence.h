// Checks on the numbered messages a channel was sent ("<N|arg|arg>" items).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "forms/messages.h"

namespace scripted {

// A numbered message as the test message file prints it: "<N|arg|arg>".
inline std::string msg(MessageNumber number, const std::vector<std::string>& args = {}) {
  std::string text = "<" + std::to_string(int(number));
  for (const std::string& a : args) text += "|" + a;
  return text + ">";
}

// True when every item of want appears in got, in this order; other items may come between.
inline bool in_order(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  auto at = got.begin();
  for (const std::string& item : want) {
    at = std::find(at, got.end(), item);
    if (at == got.end()) return false;
    ++at;
  }
  return true;
}

inline long count_of(const std::vector<std::string>& got, const std::string& item) {
  return std::count(got.begin(), got.end(), item);
}

// True when some item begins with prefix ("<64|" finds any message 64).
inline bool any_starts(const std::vector<std::string>& got, const std::string& prefix) {
  return std::any_of(got.begin(), got.end(),
                     [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
}

inline std::string joined(const std::vector<std::string>& items) {
  std::string all;
  for (const std::string& s : items) all += s;
  return all;
}

}  // namespace scripted
