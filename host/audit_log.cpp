// The audit log (AUDIT.LOG in the data directory): one line per event,
//   YYYY-MM-DD HH:MM:SS what: detail
//   YYYY-MM-DD HH:MM:SS channel N user ID what: detail     (host_audit, from a module,
//                                                            and audit_on_channel)
// appended and flushed at once. Control characters in the texts become spaces, so an
// event is always exactly one line. Callers never pass a password. Before the storage
// is open, events go to standard error.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "host/host_api.h"
#include "host/host_core_internal.h"
#include "host/record_file_internal.h"
#include "host/storage.h"

namespace host {
namespace {

FILE* g_log = nullptr;

std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  return out;
}

std::string timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

namespace detail {

bool open_audit_log(const std::string& path, std::string* error) {
  close_audit_log();
  g_log = std::fopen(path.c_str(), "a");
  if (!g_log) {
    if (error) *error = path + ": cannot open the audit log";
    return false;
  }
  return true;
}

void close_audit_log() {
  if (g_log) std::fclose(g_log);
  g_log = nullptr;
}

}  // namespace detail

namespace {
void write_line(std::string_view where, std::string_view what, std::string_view detail) {
  std::string line = timestamp() + " " + std::string(where) + one_line(what) + ": " + one_line(detail) + "\n";
  FILE* out = g_log ? g_log : stderr;
  std::fputs(line.c_str(), out);
  std::fflush(out);
}
}  // namespace

void audit(std::string_view what, std::string_view detail) { write_line("", what, detail); }

void audit_on_channel(std::string_view what, std::string_view detail) {
  const core::Channel* ch = core::core().started ? core::channel_ptr(core::core().current) : nullptr;
  if (ch == nullptr || !ch->in_use) {
    write_line("", what, detail);
    return;
  }
  std::string where = "channel " + std::to_string(core::core().current);
  if (ch->account.user_id[0])
    where += " user " + std::string(ch->account.user_id, strnlen(ch->account.user_id, kUserIdSize));
  write_line(one_line(where) + " ", what, detail);
}

}  // namespace host

// A module reports only inside a call from the host, so the current channel and its
// user are the ones the condition happened on.
void host_audit(const char* condition, const char* detail) {
  std::string where = "channel " + std::to_string(host_channel());
  AccountRecord* account = host_current_account();
  if (account && account->user_id[0])
    where += " user " + std::string(account->user_id, strnlen(account->user_id, kUserIdSize));
  host::write_line(host::one_line(where) + " ", condition ? condition : "", detail ? detail : "");
}
