// Plain files of the data directory written so that a power cut loses nothing the board
// has acknowledged: attachments, uploads and their renames.
//
// Guarantees, when the storage runs durable (Settings::durable):
//  - A stream from open_file_for_writing has its content on disk when fclose returns 0,
//    and, when the open created the file, its directory entry too.
//  - write_file_durably returns true only when the bytes and the file's name are on disk.
//  - rename_durably returns true only when the file's content and its new name are on disk
//    and the old name is gone from the disk's view of its folder.
//  - An attachment (EMAIL/<number>.ATT) closed while the mail base gathers a batch
//    (detail::mail_batches_allowed) is not synced at its fclose: its descriptor is held
//    until detail::sync_held_files, which the mail base calls before it commits the batch
//    that names the file, so the file and its name are on disk before any message names
//    it. The held files are written out together first and then synced one by one, so
//    the disk's journal takes them in one commit.
// Without durable settings the same calls write and rename without waiting for the disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/record_file_internal.h"
#include "host/storage.h"

namespace host {
namespace {

bool durable() { return detail::storage_settings().durable; }

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A stream over a file descriptor of its own, so that closing it can wait for the disk.
struct SyncedStream {
  int fd = -1;
  std::string path;
  bool created = false;
  bool attachment = false;   // EMAIL/<number>.ATT: its sync may wait for the batch
};

// Attachments closed but not yet synced, and the folders whose new names wait with them.
struct HeldFile {
  int fd;
  std::string path;
};
std::vector<HeldFile> g_held_files;
std::vector<std::string> g_held_folders;

// A message's attachment: a file named <number>.ATT right in the EMAIL folder.
bool is_attachment(const std::string& path) {
  const std::string& dir = data_dir();   // paths come here resolved: the folder is its name in it
  if (dir.empty() || path.size() <= dir.size() + 7 || path.compare(0, dir.size(), dir) != 0 ||
      path.compare(dir.size(), 7, "/EMAIL/") != 0)
    return false;
  const std::string email = dir + "/EMAIL";
  if (path.size() <= email.size() + 5 || path.compare(0, email.size(), email) != 0 ||
      path[email.size()] != '/')
    return false;
  const std::string_view name = std::string_view(path).substr(email.size() + 1);
  if (name.size() < 5 || name.size() > 14 || name.substr(name.size() - 4) != ".ATT") return false;
  for (char c : name.substr(0, name.size() - 4))
    if (c < '0' || c > '9') return false;
  return true;
}

void hold_sync(SyncedStream& stream) {
  g_held_files.push_back({stream.fd, stream.path});
  if (stream.created) {
    std::string folder = folder_of(stream.path);
    if (std::find(g_held_folders.begin(), g_held_folders.end(), folder) == g_held_folders.end())
      g_held_folders.push_back(std::move(folder));
  }
}

ssize_t stream_read(void* cookie, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<SyncedStream*>(cookie)->fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t stream_write(void* cookie, const char* bytes, std::size_t size) {
  return write_all(static_cast<SyncedStream*>(cookie)->fd, bytes, size) ? static_cast<ssize_t>(size) : -1;
}

int stream_seek(void* cookie, off64_t* position, int whence) {
  const off_t at = ::lseek(static_cast<SyncedStream*>(cookie)->fd, *position, whence);
  if (at < 0) return -1;
  *position = at;
  return 0;
}

int stream_close(void* cookie) {
  auto* stream = static_cast<SyncedStream*>(cookie);
  bool ok = true;
  if (durable() && stream->attachment && detail::mail_batches_allowed()) {
    // As many files wait as a batch holds messages: one more syncs those first.
    if (g_held_files.size() >= detail::mail_batch_limit() && !detail::sync_held_files()) ok = false;
    hold_sync(*stream);
    delete stream;
    return ok ? 0 : -1;
  }
  if (durable()) {
    ok = ::fsync(stream->fd) == 0;
    if (ok && stream->created) ok = sync_folder(folder_of(stream->path));
    if (!ok) audit("file not on disk", stream->path.substr(stream->path.rfind('/') + 1) + ": " + std::strerror(errno));
  }
  ok = ::close(stream->fd) == 0 && ok;
  delete stream;
  return ok ? 0 : -1;
}

// open(2) flags for an fopen mode that writes; -1 for one that only reads.
int write_flags(const char* mode) {
  const bool plus = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    case 'r': return plus ? O_RDWR : -1;
    default: return -1;
  }
}

}  // namespace

namespace detail {

bool sync_held_files() {
  if (g_held_files.empty() && g_held_folders.empty()) return true;
  bool ok = true;
  // Start every file's write-out before waiting for any: the first fsync then commits
  // the journal for all of them, and the others find their blocks already on disk.
  for (const HeldFile& file : g_held_files) ::sync_file_range(file.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  for (const HeldFile& file : g_held_files) {
    if (::fsync(file.fd) != 0) {
      ok = false;
      audit("file not on disk", file.path.substr(file.path.rfind('/') + 1) + ": " + std::strerror(errno));
    }
    ::close(file.fd);
  }
  for (const std::string& folder : g_held_folders) {
    if (!sync_folder(folder)) {
      ok = false;
      audit("folder not on disk", folder + ": " + std::strerror(errno));
    }
  }
  g_held_files.clear();
  g_held_folders.clear();
  return ok;
}

std::size_t held_file_count() { return g_held_files.size(); }

}  // namespace detail

bool sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool opens_for_writing(const char* mode) { return mode != nullptr && write_flags(mode) >= 0; }

FILE* open_file_for_writing(const std::string& path, const char* mode) {
  const int flags = mode != nullptr ? write_flags(mode) : -1;
  if (flags < 0) return nullptr;
  auto* stream = new SyncedStream;
  stream->path = path;
  stream->attachment = is_attachment(path);
  // Made here (its name must reach the disk too) or there already.
  if ((flags & O_CREAT) != 0) {
    stream->fd = ::open(path.c_str(), flags | O_CLOEXEC | O_EXCL, 0666);
    stream->created = stream->fd >= 0;
  }
  if (stream->fd < 0 && ((flags & O_CREAT) == 0 || errno == EEXIST))
    stream->fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  struct stat st;
  if (stream->fd >= 0 && (::fstat(stream->fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(stream->fd);   // a folder or a device is not a data file
    stream->fd = -1;
  }
  if (stream->fd < 0) {
    delete stream;
    return nullptr;
  }
  FILE* file = fopencookie(stream, mode, {stream_read, stream_write, stream_seek, stream_close});
  if (file == nullptr) {
    ::close(stream->fd);
    delete stream;
  }
  return file;
}

bool write_file_durably(const std::string& path, std::string_view bytes) {
  FILE* file = open_file_for_writing(path, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

bool rename_durably(const std::string& from, const std::string& to) {
  if (durable()) {
    const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced) return false;
  }
  if (std::rename(from.c_str(), to.c_str()) != 0) return false;
  if (!durable()) return true;
  const std::string target = folder_of(to), source = folder_of(from);
  return sync_folder(target) && (source == target || sync_folder(source));
}

}  // namespace host
