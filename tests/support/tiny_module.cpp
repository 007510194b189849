/*
 * Gives the host a set of routines that note calls in one shared Module and hand over to the
 * test's handlers where set. install clears that Module and registers the routines; slots picks
 * one channel's calls out of the log.
 */
#include "tests/support/tiny_module.h"

#include <cstring>

#include "host/host_api.h"

namespace tiny {

namespace {

void record(const char* slot) {
  std::string line;
  for (int i = 0; i < host_word_count(); ++i) line += (i ? " " : "") + std::string(host_words()[i]);
  module().calls.push_back({slot, host_channel(), line, host_user_state()->flags, host_status()});
}

int16_t reset() {
  record("reset");
  return 0;
}

int16_t input() {
  record("input");
  return module().on_input ? module().on_input() : 1;
}

void status() {
  record("status");
  if (module().on_status) {
    module().on_status();
  } else {
    host_default_status();
  }
}

void hangup() { record("hangup"); }
// The account about to go stands in the call's line.
void account_deleted() {
  // Without a current account the line is empty; flags and status are put down as 0, not read from
  // the host.
  const AccountRecord* account = host_current_account();
  module().calls.push_back({"deleted", host_channel(), account ? account->user_id : "", 0, 0});
}
void shutdown() { record("shutdown"); }

int16_t global() {
  // A test's handler replaces the whole default, so nothing is recorded unless the handler does
  // it.
  if (module().on_global) return module().on_global();
  if (host_input()[0] != '!') return 0;
  record("global");
  host_print_text("global ran\r");
  host_send_output(host_channel());
  return 1;
}

}  // namespace

Module& module() {
  static Module m;
  return m;
}

int16_t install(bool with_global) {
  static ModuleRegistration r{};
  std::strncpy(r.description, "Tiny", sizeof r.description - 1);
  r.channel_reset = reset;
  r.input = input;
  r.status = status;
  r.hangup = hangup;
  r.account_deleted = account_deleted;
  r.shutdown = shutdown;
  if (with_global) host_add_global_command(global);
  // Drops the calls and handlers of an earlier test, so handlers must be set after install.
  module() = Module{};
  module().number = host_register_module(&r);
  return module().number;
}

std::vector<std::string> slots(int16_t channel) {
  std::vector<std::string> out;
  for (const auto& c : module().calls) {
    if (c.channel == channel) out.push_back(c.slot);
  }
  return out;
}

}  // namespace tiny
