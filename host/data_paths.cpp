// The data directory: opening and closing the host's storage, and the path rule.
//
// The path rule: a DOS-style path ("EMAIL\42.ATT") has '\' mapped to '/' and is taken
// relative to the data directory. It is refused ("" and an audit line with the reason)
// when it is absolute, starts with a drive letter, holds a NUL byte, climbs out with
// "..", leaves the folder it is confined to, or passes through a symbolic link that
// leads out of that folder (or leads nowhere). "A\..\B" stays inside and is allowed.
//
// A path opened on a caller's behalf (resolve_caller_path: every host_*_data_file, the
// mail reader's files, upload targets) may in addition never be one of the board's own
// files: its databases with their -wal, -shm and -journal, the settings file, the message
// files and the audit log, by name or (for a hard link) by inode. Opening and closing a
// live database as a plain file would drop SQLite's locks for the whole process.
//
// The walk: where the kernel has openat2(2), the way is first walked by the kernel from a
// descriptor of the data directory held while the storage is open, refusing every
// symbolic link (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS): one call instead of an lstat per
// part. A way the kernel finds free of links needs nothing more; one with a link on it (or
// a kernel without openat2) takes the walk of lstats, which judges each link. The same
// refusals either way, with the same reasons.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
int g_data_fd = -1;       // the data directory (O_PATH), for the kernel's walk
bool g_open = false;
bool g_kernel_walk = true;   // openat2 is tried (off after ENOSYS, or by a test)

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

// The parts as a path relative to the data directory ("." for the directory itself).
std::string relative(const std::vector<std::string>& parts) {
  if (parts.empty()) return ".";
  std::string out = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) out += "/" + parts[i];
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  return parts.empty() ? g_data_dir : g_data_dir + "/" + relative(parts);
}

// The kernel's walk of `path` beneath the data directory, refusing every symbolic link:
// the descriptor opened with `flags`, or -1 with errno. ENOENT: a part is missing and no
// link comes before it. Any other error (ELOOP: a link on the way; ENOSYS: no openat2)
// leaves the way to the walk of lstats.
int open_beneath(const std::string& path, int flags) {
  if (!g_kernel_walk || g_data_fd < 0) {
    errno = ENOSYS;
    return -1;
  }
  open_how how{};
  how.flags = static_cast<__u64>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, g_data_fd, path.c_str(), &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) g_kernel_walk = false;
  return static_cast<int>(fd);
}

// What the kernel sees at the end of a way free of links; false when the way holds a link
// or the kernel cannot walk it, and the walk of lstats must judge it.
bool kernel_walk(const std::vector<std::string>& parts, detail::PathSeen* seen) {
  const int fd = open_beneath(relative(parts), O_PATH);
  if (fd < 0) {
    if (errno != ENOENT) return false;
    seen->known = seen->missing = true;
    return true;
  }
  seen->known = ::fstat(fd, &seen->st) == 0;
  ::close(fd);   // an O_PATH descriptor holds no file open: no lock of SQLite's is touched
  return seen->known;
}

// Every symbolic link on the way must lead to a place inside the folder the path is
// confined to (`folder`, the whole data directory when empty). *met_link says whether the
// way held a link at all: without one the joined path is already the real one.
bool links_stay_inside(const std::vector<std::string>& parts, const std::vector<std::string>& folder,
                       std::string* why, bool* met_link) {
  *met_link = false;
  std::string base;   // the folder, resolved once a link needs it
  std::string path = g_data_dir;
  for (const std::string& part : parts) {
    path += "/" + part;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return true;   // nothing further exists
    if (S_ISLNK(st.st_mode)) {
      *met_link = true;
      if (base.empty()) {
        base = folder.empty() ? g_data_dir : real_path(join(folder));
        if (base.empty()) base = join(folder);
      }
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

// The board's own files at the top of the data directory, in upper case; record files the
// host has open are added by their path.
constexpr const char* kBoardFiles[] = {"ACCOUNTS.DAT", "MAIL.DB",   "TORVA.DAT", "AUDIT.LOG",
                                       "TORVA.CONF",   "TORVA.MSG", "TORVA.MCV", "TORVA.MDF"};
constexpr const char* kDatabaseCompanions[] = {"", "-WAL", "-SHM", "-JOURNAL"};

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Every path, in upper case, that names one of the board's own files. Built again only
// when the record files the host has open change (or the data directory does).
const std::vector<std::string>& board_file_paths() {
  static std::vector<std::string> names;
  static std::vector<std::string> built_for;   // the data directory, then the open record files
  std::vector<std::string> now = detail::open_record_file_paths();
  now.insert(now.begin(), g_data_dir + "\n" + g_settings.message_source);
  if (now == built_for && !names.empty()) return names;
  names.clear();
  auto add = [&](const std::string& path) {
    for (const char* companion : kDatabaseCompanions) names.push_back(upper(path) + companion);
  };
  for (const char* name : kBoardFiles) add(g_data_dir + "/" + name);
  if (!g_settings.message_source.empty() && g_settings.message_source.front() != '/')
    add(g_data_dir + "/" + g_settings.message_source);
  for (std::size_t i = 1; i < now.size(); ++i) add(now[i]);
  built_for = std::move(now);
  return names;
}

bool board_name(const std::string& path) {
  const std::vector<std::string>& names = board_file_paths();
  return std::find(names.begin(), names.end(), upper(path)) != names.end();
}

// True when resolved (a path inside the data directory) is one of the board's own files.
// met_link: the way to it held a symbolic link, so its real name is compared too. seen:
// what the kernel's walk found there, if it walked.
bool board_file(const std::string& resolved, bool met_link, const detail::PathSeen& seen) {
  if (board_name(resolved)) return true;
  if (met_link) {
    const std::string real = real_path(resolved);
    if (!real.empty() && board_name(real)) return true;
  }
  struct stat target;
  if (seen.known) {
    if (seen.missing) return false;
    target = seen.st;   // no link on the way, and the file itself is no link
  } else if (::stat(resolved.c_str(), &target) != 0) {
    return false;
  }
  // A file with a single name is one of the board's files only by that name, which the
  // checks above compare: only a file with more names can be a hard link to one.
  if (target.st_nlink < 2) return false;
  for (const char* name : kBoardFiles) {
    for (const char* companion : kDatabaseCompanions) {
      struct stat own;
      const std::string path = g_data_dir + "/" + name + companion;
      if (::stat(path.c_str(), &own) == 0 && own.st_dev == target.st_dev && own.st_ino == target.st_ino)
        return true;
    }
  }
  return false;
}

}  // namespace

namespace detail {
const Settings& storage_settings() { return g_settings; }
bool storage_is_open() { return g_open; }
}  // namespace detail

const std::string& data_dir() { return g_data_dir; }

namespace {

// The rule's reading of the text alone: the path's parts, inside its folder; false with
// the reason when it is refused before anything on disk is looked at.
bool rule_text(std::string_view dos_path, std::string_view confined_to, std::vector<std::string>* parts,
               std::vector<std::string>* folder, std::string* why) {
  if (!split_path(dos_path, parts, why) || !split_path(confined_to, folder, why)) return false;
  if (parts->size() < folder->size() || !std::equal(folder->begin(), folder->end(), parts->begin())) {
    *why = "leaves the folder " + std::string(confined_to);
    return false;
  }
  return true;
}

// The path rule; *met_link says whether the way held a symbolic link, *seen what the
// kernel's walk found at its end.
std::string resolve(std::string_view dos_path, std::string_view confined_to, bool* met_link,
                    detail::PathSeen* seen) {
  *met_link = false;
  *seen = {};
  if (g_data_dir.empty()) {
    audit("path refused", std::string(dos_path.substr(0, dos_path.find('\0'))) + ": no data directory");
    return {};
  }
  std::vector<std::string> parts, folder;
  std::string why;
  bool ok = rule_text(dos_path, confined_to, &parts, &folder, &why);
  if (ok && !kernel_walk(parts, seen)) {
    *seen = {};
    ok = links_stay_inside(parts, folder, &why, met_link);
  }
  if (!ok) {
    audit("path refused", std::string(dos_path.substr(0, dos_path.find('\0'))) + ": " + why);
    return {};
  }
  return join(parts);
}

// A caller's file opened for reading in the fewest calls, when the common case holds: the
// name is none of the board's, the file is a regular one with a single name (so it can be
// no hard link of a board file: seen before it is opened, since a live database must never
// be opened as a plain file), and the kernel's walk finds no link on the way. -1 when any
// of that is not so: then the whole rule decides, and logs. *resolved: the file's path.
int open_single_named(std::string_view dos_path, std::string_view confined_to, std::string* resolved) {
  if (g_data_dir.empty() || g_data_fd < 0 || !g_kernel_walk) return -1;
  std::vector<std::string> parts, folder;
  std::string why;
  if (!rule_text(dos_path, confined_to, &parts, &folder, &why) || parts.empty() || board_name(join(parts)))
    return -1;
  const std::string path = relative(parts);
  struct stat before, opened;
  if (::fstatat(g_data_fd, path.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode) ||
      before.st_nlink != 1)
    return -1;
  const int fd = open_beneath(path, O_RDONLY);
  if (fd < 0) return -1;
  if (::fstat(fd, &opened) != 0 || opened.st_dev != before.st_dev || opened.st_ino != before.st_ino ||
      opened.st_nlink != 1) {
    ::close(fd);   // changed between the two looks: the whole rule looks again
    return -1;
  }
  *resolved = join(parts);
  return fd;
}

}  // namespace

std::string resolve_data_path(std::string_view dos_path, std::string_view confined_to) {
  bool met_link = false;
  detail::PathSeen seen;
  return resolve(dos_path, confined_to, &met_link, &seen);
}

std::string resolve_caller_path(std::string_view dos_path, std::string_view confined_to) {
  detail::PathSeen seen;
  return detail::resolve_caller_file(dos_path, confined_to, &seen);
}

namespace detail {

std::string resolve_caller_file(std::string_view dos_path, std::string_view confined_to, PathSeen* seen) {
  bool met_link = false;
  std::string resolved = resolve(dos_path, confined_to, &met_link, seen);
  if (!resolved.empty() && board_file(resolved, met_link, *seen)) {
    audit("path refused", std::string(dos_path) + ": one of the board's own files");
    return {};
  }
  return resolved;
}

bool data_file_size(std::string_view dos_path, std::size_t* size) {
  std::vector<std::string> parts, folder;
  std::string why;
  if (g_data_fd < 0 || !split_path(dos_path, &parts, &why) || parts.empty()) return false;
  struct stat st;
  if (::fstatat(g_data_fd, relative(parts).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(st.st_mode)) {   // the rule judges where a link leads
    const std::string resolved = resolve_data_path(dos_path);
    if (resolved.empty() || ::stat(resolved.c_str(), &st) != 0) return false;
  }
  if (!S_ISREG(st.st_mode)) return false;
  *size = static_cast<std::size_t>(st.st_size);
  return true;
}

void set_kernel_walk(bool on) { g_kernel_walk = on; }

}  // namespace detail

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
  g_data_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);   // -1: the lstat walk only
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
  if (g_data_fd >= 0) ::close(g_data_fd);
  g_data_fd = -1;
  g_data_dir.clear();
  g_settings = Settings{};
}

}  // namespace host

FILE* host_open_data_file(const char* path, const char* mode, const char* confined_to) {
  if (!path || !mode) return nullptr;
  const std::string_view folder = confined_to ? confined_to : "";
  const bool writes = host::opens_for_writing(mode);
  FILE* file = nullptr;
  std::string resolved;
  if (!writes && mode[0] == 'r') {
    if (const int fd = host::open_single_named(path, folder, &resolved); fd >= 0) {
      file = ::fdopen(fd, mode);
      if (file == nullptr) ::close(fd);   // a single-named file that is none of the board's
    }
  }
  if (file == nullptr) {
    host::detail::PathSeen seen;
    resolved = host::detail::resolve_caller_file(path, folder, &seen);
    if (resolved.empty()) return nullptr;
    // A file written goes through a stream whose close waits for the disk when durable.
    if (writes) return host::detail::open_file_for_writing(resolved, mode, seen);
    file = std::fopen(resolved.c_str(), mode);
    struct stat st;
    if (file && (::fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode))) {
      std::fclose(file);   // a folder or a device is not a data file
      return nullptr;
    }
  }
  // A copy of a form's default file goes out to the internet under the file's own name.
  if (file && confined_to && std::string_view(confined_to) == "FILES") {
    if (host::core::Channel* ch = host::core::channel_ptr(host::core::core().current))
      ch->copied_name = std::filesystem::path(resolved).filename().string();
  }
  if (file && confined_to && host::g_settings.lists_folder == confined_to) {
    const std::string name = resolved.substr(resolved.rfind('/') + 1);
    host::core::note_list_opened(host_channel(), name.substr(0, name.rfind('.')));
  }
  return file;
}

int16_t host_rename_data_file(const char* from, const char* to) {
  if (!from || !to) return 0;
  std::string source = host::resolve_caller_path(from);
  std::string target = host::resolve_caller_path(to);
  if (source.empty() || target.empty()) return 0;
  if (!host::rename_durably(source, target)) return 0;
  host::core::note_rename(source, target);
  return 1;
}

int16_t host_remove_data_file(const char* path) {
  if (!path) return 0;
  std::string resolved = host::resolve_caller_path(path);
  if (resolved.empty()) return 0;
  return ::unlink(resolved.c_str()) == 0 ? 1 : 0;
}

const char* host_lists_folder() { return host::g_settings.lists_folder.c_str(); }
