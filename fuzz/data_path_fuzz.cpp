// The path rule from any bytes: the input is a path and, after the first NUL, the folder
// it is confined to. Whatever the input, a resolved path lies inside the data directory
// (and inside the folder), holds no "." or ".." part, and, where it exists, its real
// location is inside the data directory too.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/host_api.h"
#include "host/storage.h"

namespace {

std::string g_root;

void set_up() {
  char pattern[] = "/tmp/torva-path-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  g_root = pattern;
  std::string dir = g_root + "/data";
  host::Settings settings;
  settings.data_dir = dir;
  settings.durable = false;
  std::string error;
  if (!host::open_storage(settings, &error)) std::abort();
  std::filesystem::create_directories(g_root + "/outside");
  std::filesystem::create_directories(dir + "/FILES/SUB");
  symlink((g_root + "/outside").c_str(), (dir + "/FILES/OUT").c_str());
  symlink((dir + "/FILES/SUB").c_str(), (dir + "/LISTS/IN").c_str());
  symlink("../..", (dir + "/FILES/SUB/UP").c_str());
  symlink("nowhere", (dir + "/DANGLING").c_str());
  std::atexit([] {
    host::close_storage();
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
  });
}

bool inside(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
          path[folder.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (set_up(), true);
  static unsigned runs = 0;
  (void)ready;
  if (++runs % 4096 == 0) truncate((host::data_dir() + "/AUDIT.LOG").c_str(), 0);

  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\0');
  std::string path = input.substr(0, split);
  std::string folder = split == std::string::npos ? "" : input.substr(split + 1);
  std::string resolved = host::resolve_data_path(path, folder);
  if (resolved.empty()) return 0;

  const std::string& dir = host::data_dir();
  if (!inside(resolved, dir)) std::abort();
  std::string rest = resolved.substr(dir.size());
  if (rest.find("/../") != std::string::npos || rest.find("/./") != std::string::npos ||
      rest.ends_with("/..") || rest.ends_with("/.") || rest.find("//") != std::string::npos)
    std::abort();
  char real[PATH_MAX];
  if (realpath(resolved.c_str(), real) && !inside(real, dir)) std::abort();
  return 0;
}
