// The audit log (AUDIT.LOG in the data directory): one line per event,
//   YYYY-MM-DD HH:MM:SS what: detail
//   YYYY-MM-DD HH:MM:SS channel N user ID what: detail     (host_audit, from a module,
//                                                            and audit_on_channel)
// appended with one write(2) each, so that lines of the board and the sysop tool never
// mix and a stop loses at most the line being written; not synced (a record of events,
// not an acknowledgement). Control characters in the texts become spaces, so an event is
// always exactly one line. Callers never pass a password. Before the storage is open,
// events go to standard error.
#include <fcntl.h>
#include <unistd.h>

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

int g_log = -1;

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
  g_log = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (g_log < 0) {
    if (error) *error = path + ": cannot open the audit log";
    return false;
  }
  return true;
}

void close_audit_log() {
  if (g_log >= 0) ::close(g_log);
  g_log = -1;
}

}  // namespace detail

namespace {
bool write_line_to(int out, std::string_view where, std::string_view what, std::string_view detail) {
  std::string line = timestamp() + " " + std::string(where) + one_line(what) + ": " + one_line(detail) + "\n";
  std::string_view left = line;
  while (!left.empty()) {
    const ssize_t n = ::write(out, left.data(), left.size());
    if (n <= 0) return false;
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}
void write_line(std::string_view where, std::string_view what, std::string_view detail) {
  write_line_to(g_log >= 0 ? g_log : 2, where, what, detail);
}
}  // namespace

void audit(std::string_view what, std::string_view detail) { write_line("", what, detail); }

bool audit_in(const std::string& data_dir, std::string_view what, std::string_view detail) {
  const int log = ::open((data_dir + "/AUDIT.LOG").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (log < 0) return false;
  const bool written = write_line_to(log, "", what, detail);
  return ::close(log) == 0 && written;
}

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
