// A tiny module for host-core tests: registers itself with the host and records every
// call the host makes into it. Each routine runs the test's handler when one is set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tiny {

struct Call {
  std::string slot;        // "reset", "input", "status", "hangup", "deleted", "shutdown", "global"
  int16_t channel;
  std::string line;        // host_input() at the call, words joined; "deleted": the account
  uint16_t flags;
  int16_t status;
};

struct Module {
  std::vector<Call> calls;
  std::function<int16_t()> on_input;      // default: result 1
  std::function<void()> on_status;        // default: host_default_status
  std::function<int16_t()> on_global;     // default: takes lines starting with "!"
  int16_t number = 0;
};

Module& module();
// Register the tiny module (and its global command when with_global); its number.
int16_t install(bool with_global = true);
std::vector<std::string> slots(int16_t channel);   // the slots called for a channel, in order

}  // namespace tiny
