// A board for the forms library's scenario tests: a scripted host with four channels and
// three users, and short helpers that type a line and give back the numbered messages the
// channel was sent.
//
// Users: EDITH holds the edit key and the key SECRET; PAUL holds no key; SAM holds SECRET.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/message_sequence.h"
#include "tests/support/scripted_host.h"

namespace forms_board {

using scripted::msg;

using Seen = std::vector<std::string>;

class Board : public ::testing::Test {
 protected:
  scripted::Options options;
  std::unique_ptr<scripted::ScriptedHost> board;

  void SetUp() override {
    board = std::make_unique<scripted::ScriptedHost>(options);
    board->add_user("EDITH", {"EDITOR", "SECRET"});
    board->add_user("PAUL", {});
    board->add_user("SAM", {"SECRET"});
  }
  void TearDown() override { board.reset(); }

  scripted::ScriptedHost& host() { return *board; }

  // Log user in on channel and enter the module with first_line; the messages sent.
  Seen enter(int channel, const std::string& user, const std::string& first_line = "F") {
    host().login(channel, user);
    host().output(channel);
    host().enter_module(channel, first_line);
    return host().messages(channel);
  }
  Seen say(int channel, const std::string& line) {
    host().type(channel, line);
    return host().messages(channel);
  }
  // Enter the module and pick the form, leaving the channel in its form menu.
  Seen open_form(int channel, const std::string& user, const std::string& name) {
    enter(channel, user);
    return say(channel, name);
  }
  // Type line; everything the channel was sent, numbered messages and plain text alike.
  std::string output_of(int channel, const std::string& line) {
    host().type(channel, line);
    return host().output(channel);
  }
};

inline bool has(const Seen& seen, const std::string& item) {
  return std::find(seen.begin(), seen.end(), item) != seen.end();
}

}  // namespace forms_board
