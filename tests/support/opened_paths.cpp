// The open functions of the test binary: each notes its path, then calls the next
// definition (the sanitizer's or the C library's); openat2 through syscall() as well.
#include "tests/support/opened_paths.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>

namespace opened_paths {
namespace {

// While a watch runs, every call to the open functions below hands its path to note(), which
// stores it in one process-wide list; the arguments then go unchanged to the definition dlsym
// finds next. start() empties the list and raises the flag, stop() lowers the flag and takes the
// list away, and outside() picks from such a list the paths beyond a data directory. The flag is
// atomic so that an open outside a watch needs no lock; the list is read and changed under the
// mutex.
std::atomic<bool> g_watching{false};
std::mutex g_mutex;

// Made on first use and never freed, so an open that runs while the process is exiting does not
// meet a destroyed vector.
std::vector<std::string>& notes() {
  static std::vector<std::string>* paths = new std::vector<std::string>();
  return *paths;
}

// Makes a relative path absolute at once, because the working directory or dir_fd may mean another
// folder by the time of stop(): "a/b" opened in /tmp/x is noted as "/tmp/x/a/b". Callers note
// before they open, so an open that fails is in the list too.
void note(const char* path, int dir_fd) {
  if (!g_watching.load() || path == nullptr) return;
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    char base[PATH_MAX];
    base[0] = '\0';
    if (dir_fd == AT_FDCWD || dir_fd < 0) {
      if (::getcwd(base, sizeof base) == nullptr) base[0] = '\0';
    } else {
      const std::string link = "/proc/self/fd/" + std::to_string(dir_fd);
      const ssize_t n = ::readlink(link.c_str(), base, sizeof base - 1);
      // readlink writes no terminator, hence the byte kept free above; on failure it returns -1
      // and base becomes empty.
      base[n > 0 ? n : 0] = '\0';
    }
    full = std::string(base) + "/" + full;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  notes().push_back(std::move(full));
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

mode_t mode_of(int flags, va_list args) {
  // The caller passes a mode only with these flags, and reading an absent argument is undefined.
  // O_TMPFILE shares bits with O_DIRECTORY, so the whole mask is compared, not any bit of it.
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int))
                                                                     : 0;
}

}  // namespace

void start() {
  std::lock_guard<std::mutex> lock(g_mutex);
  notes().clear();
  g_watching = true;
}

std::vector<std::string> stop() {
  // A thread already past the check in note() may still add its path after the swap; the next
  // start() clears it.
  g_watching = false;
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<std::string> out;
  out.swap(notes());
  return out;
}

std::vector<std::string> outside(const std::vector<std::string>& opened, const std::string& data_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path base = fs::weakly_canonical(data_dir, ec);
  if (ec) base = fs::path(data_dir).lexically_normal();
  // The closing slash keeps /tmp/ab from counting as inside /tmp/a; the directory itself is
  // matched separately below.
  const std::string inside = base.string() + "/";
  static const char* const kSystem[] = {"/dev/", "/proc/", "/sys/", "/etc/localtime",
                                        "/usr/share/zoneinfo/", "/etc/ld.so"};
  std::vector<std::string> out;
  for (const std::string& path : opened) {
    fs::path normal = fs::weakly_canonical(path, ec);
    if (ec) normal = fs::path(path).lexically_normal();
    const std::string text = normal.string();
    if (text.rfind(inside, 0) == 0 || text == base.string()) continue;
    bool system = false;
    for (const char* prefix : kSystem) system = system || text.rfind(prefix, 0) == 0;
    // The path is returned as it was noted, not in the resolved form used for comparing.
    if (!system) out.push_back(path);
  }
  return out;
}

}  // namespace opened_paths

using opened_paths::mode_of;
using opened_paths::next;
using opened_paths::note;

extern "C" {

FILE* fopen(const char* path, const char* mode) {
  // Looked up on the first call and kept, as in each function below.
  static auto real = next<FILE* (*)(const char*, const char*)>("fopen");
  note(path, AT_FDCWD);
  return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  static auto real = next<FILE* (*)(const char*, const char*)>("fopen64");
  note(path, AT_FDCWD);
  return real(path, mode);
}

int open(const char* path, int flags, ...) {
  static auto real = next<int (*)(const char*, int, ...)>("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  note(path, AT_FDCWD);
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static auto real = next<int (*)(const char*, int, ...)>("open64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  note(path, AT_FDCWD);
  return real(path, flags, mode);
}

int openat(int dir_fd, const char* path, int flags, ...) {
  static auto real = next<int (*)(int, const char*, int, ...)>("openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  note(path, dir_fd);
  return real(dir_fd, path, flags, mode);
}

int openat64(int dir_fd, const char* path, int flags, ...) {
  static auto real = next<int (*)(int, const char*, int, ...)>("openat64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  note(path, dir_fd);
  return real(dir_fd, path, flags, mode);
}

// openat2(2) has no C library function: the host calls it through syscall().
long syscall(long number, ...) {
  static auto real = next<long (*)(long, ...)>("syscall");
  va_list args;
  va_start(args, number);
  long a[6];
  for (long& arg : a) arg = va_arg(args, long);
  va_end(args);
  if (number == SYS_openat2) note(reinterpret_cast<const char*>(a[1]), static_cast<int>(a[0]));
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // extern "C"
