// The data directory: opening and closing the host's storage, and the path rule.
//
// The path rule: a DOS-style path ("EMAIL\42.ATT") has '\' mapped to '/' and is taken
// relative to the data directory. It is refused ("" and an audit line with the reason)
// when it is absolute, starts with a drive letter, holds a NUL byte, climbs out with
// "..", leaves the folder it is confined to, or passes through a symbolic link that
// leads out of that folder (or leads nowhere). "A\..\B" stays inside and is allowed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "host/host_core_internal.h"
#include "host/record_file_internal.h"
#include "host/storage.h"

namespace host {
namespace {

Settings g_settings;
std::string g_data_dir;   // absolute, symbolic links resolved
bool g_open = false;

constexpr const char* kFolders[] = {"EMAIL", "LISTS", "FILES"};

std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool inside(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

// Split a DOS-style path into its parts, resolving "." and "..". False with a reason
// when the path is absolute, has a drive letter, or climbs out.
bool split_path(std::string_view dos_path, std::vector<std::string>* parts, std::string* why) {
  if (dos_path.find('\0') != std::string_view::npos) {
    *why = "NUL byte in path";
    return false;
  }
  std::string path(dos_path);
  for (char& c : path)
    if (c == '\\') c = '/';
  if (!path.empty() && path[0] == '/') {
    *why = "absolute path";
    return false;
  }
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    *why = "drive letter";
    return false;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (parts->empty()) {
        *why = "climbs out of the data directory";
        return false;
      }
      parts->pop_back();
    } else if (!part.empty() && part != ".") {
      parts->push_back(part);
    }
    start = end + 1;
  }
  return true;
}

// Every symbolic link on the way must lead to a place inside `base`.
bool links_stay_inside(const std::vector<std::string>& parts, const std::string& base,
                       std::string* why) {
  std::string path = g_data_dir;
  for (const std::string& part : parts) {
    path += "/" + part;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return true;   // nothing further exists
    if (S_ISLNK(st.st_mode)) {
      std::string target = real_path(path);
      if (target.empty()) {
        *why = "symbolic link that leads nowhere";
        return false;
      }
      if (!inside(target, g_data_dir) || !inside(target, base)) {
        *why = "symbolic link that leads out";
        return false;
      }
    }
  }
  return true;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out = g_data_dir;
  for (const std::string& part : parts) out += "/" + part;
  return out;
}

}  // namespace

namespace detail {
const Settings& storage_settings() { return g_settings; }
bool storage_is_open() { return g_open; }
}  // namespace detail

const std::string& data_dir() { return g_data_dir; }

std::string resolve_data_path(std::string_view dos_path, std::string_view confined_to) {
  if (g_data_dir.empty()) {
    audit("path refused", std::string(dos_path.substr(0, dos_path.find('\0'))) + ": no data directory");
    return {};
  }
  std::vector<std::string> parts, folder;
  std::string why;
  bool ok = split_path(dos_path, &parts, &why);
  if (ok && !split_path(confined_to, &folder, &why)) ok = false;
  if (ok && (parts.size() < folder.size() ||
             !std::equal(folder.begin(), folder.end(), parts.begin()))) {
    why = "leaves the folder " + std::string(confined_to);
    ok = false;
  }
  if (ok) {
    std::string base = real_path(join(folder));
    if (base.empty()) base = join(folder);
    ok = links_stay_inside(parts, base, &why);
  }
  if (!ok) {
    audit("path refused", std::string(dos_path.substr(0, dos_path.find('\0'))) + ": " + why);
    return {};
  }
  return join(parts);
}

bool open_storage(const Settings& settings, std::string* error) {
  close_storage();
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    close_storage();
    return false;
  };
  if (settings.data_dir.empty()) return fail("no data directory given");
  std::error_code ec;
  std::filesystem::create_directories(settings.data_dir, ec);
  std::string dir = real_path(settings.data_dir);
  if (ec || dir.empty() || !std::filesystem::is_directory(dir, ec))
    return fail(settings.data_dir + ": not a usable directory");
  g_settings = settings;
  g_data_dir = dir;
  std::string why;
  if (!detail::open_audit_log(dir + "/AUDIT.LOG", &why)) return fail(why);
  for (const char* folder : kFolders) {
    std::filesystem::create_directory(dir + "/" + folder, ec);
    if (ec || !std::filesystem::is_directory(dir + "/" + folder, ec))
      return fail(dir + "/" + folder + ": cannot create the folder");
  }
  if (!settings.lists_folder.empty() && resolve_data_path(settings.lists_folder).empty())
    return fail("lists folder " + settings.lists_folder + " is outside the data directory");
  std::filesystem::create_directories(resolve_data_path(settings.lists_folder), ec);
  if (!detail::open_accounts(dir + "/ACCOUNTS.DAT", &why)) return fail(why);
  if (!detail::open_mail_base(dir + "/MAIL.DB", &why)) return fail(why);
  g_open = true;
  if (settings.clean_start) detail::clean_email_folder(dir + "/EMAIL");
  return true;
}

void close_storage() {
  detail::close_all_record_files();
  detail::close_accounts();
  detail::close_mail_base();
  detail::close_audit_log();
  g_open = false;
  g_data_dir.clear();
  g_settings = Settings{};
}

}  // namespace host

FILE* host_open_data_file(const char* path, const char* mode, const char* confined_to) {
  if (!path || !mode) return nullptr;
  std::string resolved = host::resolve_data_path(path, confined_to ? confined_to : "");
  if (resolved.empty()) return nullptr;
  FILE* file = std::fopen(resolved.c_str(), mode);
  struct stat st;
  if (file && (::fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode))) {
    std::fclose(file);   // a folder or a device is not a data file
    return nullptr;
  }
  return file;
}

int16_t host_rename_data_file(const char* from, const char* to) {
  if (!from || !to) return 0;
  std::string source = host::resolve_data_path(from);
  std::string target = host::resolve_data_path(to);
  if (source.empty() || target.empty()) return 0;
  if (std::rename(source.c_str(), target.c_str()) != 0) return 0;
  host::core::note_rename(source, target);
  return 1;
}

int16_t host_remove_data_file(const char* path) {
  if (!path) return 0;
  std::string resolved = host::resolve_data_path(path);
  if (resolved.empty()) return 0;
  return ::unlink(resolved.c_str()) == 0 ? 1 : 0;
}

const char* host_lists_folder() { return host::g_settings.lists_folder.c_str(); }
