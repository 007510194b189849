// Modules: registration, global commands, statuses, the switch hooks, loading a module
// from a shared library, and the fatal stop.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_core_internal.h"
#include "host/storage.h"

namespace host::core {

// Module numbers start at 1, so number 1 is modules[0]; 0, a negative number or one past the count
// gives nullptr.
Module* module_by_number(int16_t number) {
  Core& c = core();
  if (number < 1 || static_cast<std::size_t>(number) > c.modules.size()) return nullptr;
  return &c.modules[static_cast<std::size_t>(number) - 1];
}

// Runs in registration order. The message stack is emptied before each slot, so no slot starts
// with what an earlier one left there; the size is read afresh on each round.
void call_shutdown_slots() {
  Core& c = core();
  for (std::size_t i = 0; i < c.modules.size(); ++i) {
    c.message_stack.clear();
    if (c.modules[i].registration.shutdown) c.modules[i].registration.shutdown();
  }
}

namespace {

// The fatal text: the format with its first numeric conversion replaced by the value.
// The format is never handed to printf.
std::string fatal_text(const char* format, unsigned value) {
  // With value 7, "%05u of %d" gives "7 of %d": flags of width are skipped and not applied, and
  // once the value is used a later conversion is copied as plain text. "%s" stays as it stands,
  // and "%%" becomes one percent sign.
  std::string out;
  bool used = false;
  for (const char* p = format != nullptr ? format : ""; *p != '\0'; ++p) {
    if (*p != '%') {
      out.push_back(*p);
      continue;
    }
    if (p[1] == '%') {
      out.push_back('%');
      ++p;
      continue;
    }
    const char* q = p + 1;
    while (*q == 'l' || *q == 'h' || (*q >= '0' && *q <= '9')) ++q;
    if (!used && (*q == 'u' || *q == 'd' || *q == 'i' || *q == 'x' || *q == 'X')) {
      char buf[16];
      std::snprintf(buf, sizeof buf, *q == 'x' ? "%x" : *q == 'X' ? "%X" : "%u", value);
      out += buf;
      used = true;
      // Leaves p on the conversion letter; the loop's own step then moves past it.
      p = q;
    } else {
      out.push_back('%');
    }
  }
  return out;
}

}  // namespace

// Failures count only while load_module runs a module's init; at other times the call does
// nothing.
void note_open_failure(std::string_view file, std::string_view why) {
  Core& c = core();
  if (c.in_module_setup) c.setup_failures.push_back({std::string(file), std::string(why)});
}

}  // namespace host::core

using host::core::core;

// Gives the new module's number, the one module_by_number takes, or 0 for a null registration. The
// registration is copied.
int16_t host_register_module(const ModuleRegistration* registration) {
  auto& c = core();
  if (registration == nullptr) return 0;
  host::core::Module m{*registration, {}};
  // The length is bounded because the description may fill its array with no terminating NUL.
  m.name.assign(registration->description, strnlen(registration->description, sizeof registration->description));
  c.modules.push_back(std::move(m));
  return static_cast<int16_t>(c.modules.size());
}

void host_add_global_command(int16_t (*handler)()) {
  if (handler != nullptr) core().global_commands.push_back(handler);
}

int16_t host_status() { return core().status; }

void host_default_status() {
  host::audit("status ignored: " + std::to_string(core().status), "channel " + std::to_string(core().current));
}

void host_inject_status(int16_t channel, int16_t status) {
  host::core::Channel* ch = host::core::channel_ptr(channel);
  if (ch == nullptr) return;
  core().statuses.emplace_back(channel, status);
  ++ch->queued_statuses;
}

void host_switch_begin() { ++core().switch_begins; }

void host_switch_end() { ++core().switch_ends; }

[[noreturn]] void host_fatal(const char* format, unsigned value) {
  auto& c = core();
  const std::string text = host::core::fatal_text(format, value);
  std::fprintf(stderr, "torva: fatal: %s\n", text.c_str());
  if (!c.in_fatal) {
    // Set before the audit and the slots run: a shutdown slot that calls host_fatal itself then
    // goes straight to the exit instead of starting the slots again.
    c.in_fatal = true;
    host::audit("fatal", text);
    host::core::call_shutdown_slots();
  }
  // _Exit runs no atexit handlers or static destructors and need not flush stdio, so open streams
  // are flushed here first.
  std::fflush(nullptr);
  std::_Exit(3);
}

namespace host {

// The failure list starts empty on each load, so the result speaks for this init alone; a null
// init counts as success.
bool load_module(void (*init)(), std::vector<SetupFailure>* failures) {
  auto& c = core::core();
  c.setup_failures.clear();
  c.in_module_setup = true;
  if (init != nullptr) init();
  c.in_module_setup = false;
  if (failures != nullptr) *failures = c.setup_failures;
  return c.setup_failures.empty();
}

bool load_module_file(const std::string& path, std::string* error, std::vector<SetupFailure>* failures) {
  // RTLD_NOW makes an unresolved symbol fail here, where dlerror can name it, rather than at a
  // later call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    if (error) *error = "cannot load " + path + ": " + (why ? why : "unknown reason");
    return false;
  }
  void* symbol = dlsym(handle, "_INIT__QX");
  if (symbol == nullptr) {
    if (error) *error = path + " has no _INIT__QX";
    dlclose(handle);
    return false;
  }
  auto init = reinterpret_cast<void (*)()>(symbol);
  std::vector<SetupFailure> failed;
  // A false result means at least one failure, so front() is valid. The library stays loaded,
  // since init may already have registered functions that lie in it.
  if (!load_module(init, &failed)) {
    if (error) *error = path + " cannot open " + failed.front().file + ": " + failed.front().why;
    if (failures != nullptr) *failures = std::move(failed);
    return false;
  }
  return true;
}

std::vector<ModuleInfo> modules() {
  std::vector<ModuleInfo> out;
  const auto& c = core::core();
  for (std::size_t i = 0; i < c.modules.size(); ++i) {
    out.push_back({static_cast<int16_t>(i + 1), c.modules[i].name});
  }
  return out;
}

SwitchCounts switch_counts() { return {core::core().switch_begins, core::core().switch_ends}; }

}  // namespace host
