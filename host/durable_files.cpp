// Plain files of the data directory written so that a power cut loses nothing the board
// has acknowledged: attachments, uploads and their renames.
//
// Guarantees, when the storage runs durable (Settings::durable):
//  - A stream from open_file_for_writing has its content on disk when fclose returns 0,
//    and, when the open created the file, its directory entry too.
//  - write_file_durably returns true only when the bytes and the file's name are on disk.
//  - rename_durably returns true only when the file's content and its new name are on disk
//    and the old name is gone from the disk's view of its folder.
// Without durable settings the same calls write and rename without waiting for the disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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
};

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
