// The audit log (AUDIT.LOG in the data directory): one line per event,
//   YYYY-MM-DD HH:MM:SS what: detail
// appended and flushed at once. Control characters in the texts become spaces, so an
// event is always exactly one line. Callers never pass a password. Before the storage
// is open, events go to standard error.
#include <cstdio>
#include <ctime>
#include <string>

#include "host/host_api.h"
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

void audit(std::string_view what, std::string_view detail) {
  std::string line = timestamp() + " " + one_line(what) + ": " + one_line(detail) + "\n";
  FILE* out = g_log ? g_log : stderr;
  std::fputs(line.c_str(), out);
  std::fflush(out);
}

}  // namespace host

void host_audit(const char* condition, const char* detail) {
  host::audit(condition ? condition : "", detail ? detail : "");
}
