// The test message file's texts: every message of the real message source prints as its
// number and arguments ("<33|%s|%s|%s>"), with the same conversions in the same order, so
// tests see the sequence of numbers and arguments, not the wording.
#pragma once

#include <string>
#include <vector>

#include "host/message_compiler.h"

namespace testsupport {

// The "message N" entries of a message source built from real's messages.
inline std::string numbered_message_entries(const host::messages::MessageSet& real) {
  std::string out;
  std::string error;
  for (const auto& [number, text] : real.messages) {
    std::vector<host::messages::Conversion> conversions;
    host::messages::parse_conversions(text, &conversions, &error);
    std::string line = "<" + std::to_string(number);
    for (const auto& c : conversions) {
      if (c.kind == host::messages::Conversion::kPercent) continue;
      line += "|%";
      if (c.kind == host::messages::Conversion::kLong) line += "l";
      line.push_back(c.letter);
    }
    out += "message " + std::to_string(number) + "\n" + line + ">\\\n.\n";
  }
  return out;
}

}  // namespace testsupport
