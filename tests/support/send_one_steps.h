// Steps shared by the single-send scenario tests: a board with a sender and a
// recipient, a form opened in the sender's form menu, and the answers of a send.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/message_sequence.h"
#include "tests/support/scripted_host.h"

namespace send_one_steps {

using scripted::msg;

inline bool has(const std::vector<std::string>& seen, const std::string& item) {
  return std::find(seen.begin(), seen.end(), item) != seen.end();
}

inline int count(const std::vector<std::string>& seen, const std::string& item) {
  return int(std::count(seen.begin(), seen.end(), item));
}

// The wanted items appear in seen in this order (others may come between them).
inline ::testing::AssertionResult in_order(const std::vector<std::string>& seen,
                                           const std::vector<std::string>& wanted) {
  auto at = seen.begin();
  for (const std::string& w : wanted) {
    at = std::find(at, seen.end(), w);
    if (at == seen.end()) {
      std::string all;
      for (const std::string& s : seen) all += s + " ";
      return ::testing::AssertionFailure() << "missing " << w << " (in order) in: " << all;
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool file_exists(const std::string& path) { return std::ifstream(path).good(); }

// A board with ALICE (the sender, channel 0) and BOB, both on 80 columns.
class SendOneBoard : public ::testing::Test {
 protected:
  explicit SendOneBoard(scripted::Options options = {}) : host(std::move(options)) {}

  void SetUp() override {
    host.add_user("ALICE");
    host.add_user("BOB");
    host.login(0, "ALICE");
  }

  // Open the form's menu on channel from the main menu, entering the module first when the
  // channel is outside it; clears the output.
  void open_form(int channel, const std::string& name) {
    if (!host.in_module(channel)) host.enter_module(channel);
    host.type(channel, name);
    host.messages(channel);
  }

  // Type each line on channel, one after the other; the messages sent meanwhile.
  std::vector<std::string> answer(int channel, std::initializer_list<std::string> lines) {
    for (const std::string& line : lines) host.type(channel, line);
    return host.messages(channel);
  }

  scripted::ScriptedHost host;
};

}  // namespace send_one_steps
