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
//  - Such an attachment opened "wb" keeps its bytes in memory until fclose (up to
//    kLinkableBytes; past that it opens its file and goes on as any other). When its bytes
//    equal those of a file already held in the batch (same size, same hash, and then the
//    bytes compared), its name is made a hard link to that file instead of a file of its
//    own: the batch then syncs one inode and its folder, and each message still has a name
//    of its own. The link is made through the held descriptor where the kernel allows it,
//    else through the held name and then checked by inode to lead to the held file, before
//    fclose returns 0.
//  - No write through these calls changes the bytes another name in EMAIL/ shows: a file
//    there with more than one name is first made a file of its own (an open that empties
//    it removes the old name and creates a new file; one that keeps its bytes copies them
//    to a new file renamed over the name), so no message's file changes with another's.
// Without durable settings the same calls write and rename without waiting for the disk,
// and make no links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/record_file_internal.h"
#include "host/storage.h"

namespace host {
namespace {

bool durable() { return detail::storage_settings().durable; }

// The most an attachment keeps in memory to be compared with the batch's other files: a
// reference or a copy of a form's default file up to this size can be a link.
constexpr std::size_t kLinkableBytes = 256 * 1024;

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
  int flags = 0;             // open(2)'s, for an open put off
  bool created = false;
  bool attachment = false;   // EMAIL/<number>.ATT: its sync may wait for the batch
  bool deferred = false;     // no descriptor yet: the bytes wait in `bytes`
  std::string bytes;
};

// Attachments closed but not yet synced, and the folders whose new names wait with them.
// One whose whole content is known keeps it, so a later equal copy can be a link to it.
struct HeldFile {
  int fd = -1;
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  bool linkable = false;
  std::size_t hash = 0;
  std::string bytes;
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

// Anything inside the EMAIL folder, where attachments may share an inode.
bool in_email(const std::string& path) {
  const std::string email = data_dir() + "/EMAIL/";
  return !data_dir().empty() && path.size() > email.size() && path.compare(0, email.size(), email) == 0;
}

void hold_folder(const std::string& path) {
  std::string folder = folder_of(path);
  if (std::find(g_held_folders.begin(), g_held_folders.end(), folder) == g_held_folders.end())
    g_held_folders.push_back(std::move(folder));
}

void hold_sync(SyncedStream& stream, bool whole_known) {
  HeldFile held;
  held.fd = stream.fd;
  held.path = stream.path;
  struct stat st;
  if (whole_known && ::fstat(stream.fd, &st) == 0) {
    held.device = st.st_dev;
    held.inode = st.st_ino;
    held.linkable = true;
    held.hash = std::hash<std::string_view>{}(stream.bytes);
    held.bytes = std::move(stream.bytes);
  }
  g_held_files.push_back(std::move(held));
  if (stream.created) hold_folder(stream.path);
}

bool g_link_by_descriptor = true;   // the kernel links a descriptor's file (AT_EMPTY_PATH)

// One new name for held's inode: through its descriptor where the kernel allows that (the
// name then leads to that inode and no other), else through the held name. 1 made through
// the descriptor, 0 through the name, -1 (errno) none made.
int link_once(const HeldFile& held, const std::string& path) {
  if (g_link_by_descriptor) {
    if (::linkat(held.fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 1;
    // ENOENT for an inode that has lost its names: this once by name (the check below
    // then refuses the file now there). ENOENT otherwise, EPERM or EINVAL: the kernel does
    // not let this process link a descriptor, by name from now on. Any other failure
    // (EEXIST, EMLINK, a full disk) is the link's own.
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return -1;
    struct stat st;
    if (errno != ENOENT || ::fstat(held.fd, &st) != 0 || st.st_nlink > 0) g_link_by_descriptor = false;
  }
  return ::link(held.path.c_str(), path.c_str()) == 0 ? 0 : -1;
}

// Make the name `path` a link to `held`'s inode; false (and the name not made) when the
// link cannot be made or does not lead there.
bool link_to(HeldFile& held, const std::string& path) {
  int made = link_once(held, path);
  if (made < 0) {
    if (errno != EEXIST) {
      if (errno == EMLINK) held.linkable = false;   // the inode has all the names it can take
      return false;
    }
    // The name is there already; a fresh write would have emptied it, the link replaces it.
    if (::unlink(path.c_str()) != 0 || (made = link_once(held, path)) < 0) return false;
  }
  struct stat st;
  if (made == 0 && (::lstat(path.c_str(), &st) != 0 || st.st_dev != held.device || st.st_ino != held.inode)) {
    ::unlink(path.c_str());   // the held file's name has since gone to another file
    held.linkable = false;
    return false;
  }
  hold_folder(path);
  return true;
}

// A closed attachment whose bytes equal a held file's becomes a name of that file.
bool link_to_equal_held(const SyncedStream& stream) {
  const std::size_t hash = std::hash<std::string_view>{}(stream.bytes);
  for (HeldFile& held : g_held_files) {
    if (!held.linkable || held.hash != hash || held.bytes != stream.bytes || held.path == stream.path) continue;
    return link_to(held, stream.path);
  }
  return false;
}

bool read_whole(int fd, std::string* bytes) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes->append(buffer, static_cast<std::size_t>(n));
  }
}

// A file in EMAIL/ with other names becomes a file of its own before it is written, so
// the write changes no other name's bytes. An open that empties it only needs the name
// gone; one that keeps its bytes gets a copy renamed over the name. False (logged) when
// the copy could not be made.
bool own_inode_before_writing(const std::string& path, int flags) {
  struct stat st;
  if (!in_email(path) || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2) return true;
  if ((flags & O_TRUNC) != 0) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool read = fd >= 0 && read_whole(fd, &bytes);
  if (fd >= 0) ::close(fd);
  const std::string part = path + ".part";
  if (read && write_file_durably(part, bytes) && rename_durably(part, path)) return true;
  ::unlink(part.c_str());
  audit("file not written", path.substr(path.rfind('/') + 1) + ": its shared bytes could not be copied");
  return false;
}

// Open the file behind a stream; false when it is not a regular file that opens.
bool open_descriptor(SyncedStream& stream) {
  const int flags = stream.flags;
  if (!own_inode_before_writing(stream.path, flags)) return false;
  // Made here (its name must reach the disk too) or there already.
  if ((flags & O_CREAT) != 0) {
    stream.fd = ::open(stream.path.c_str(), flags | O_CLOEXEC | O_EXCL, 0666);
    stream.created = stream.fd >= 0;
  }
  if (stream.fd < 0 && ((flags & O_CREAT) == 0 || errno == EEXIST))
    stream.fd = ::open(stream.path.c_str(), flags | O_CLOEXEC, 0666);
  struct stat st;
  if (stream.fd >= 0 && (::fstat(stream.fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(stream.fd);   // a folder or a device is not a data file
    stream.fd = -1;
  }
  return stream.fd >= 0;
}

// A stream that kept its bytes opens its file and writes them: it goes on as any other.
bool materialize(SyncedStream& stream) {
  if (!stream.deferred) return true;
  stream.deferred = false;
  return open_descriptor(stream) && write_all(stream.fd, stream.bytes.data(), stream.bytes.size());
}

ssize_t stream_read(void* cookie, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<SyncedStream*>(cookie)->fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t stream_write(void* cookie, const char* bytes, std::size_t size) {
  auto* stream = static_cast<SyncedStream*>(cookie);
  if (stream->deferred) {
    if (stream->bytes.size() + size <= kLinkableBytes) {
      stream->bytes.append(bytes, size);
      return static_cast<ssize_t>(size);
    }
    if (!materialize(*stream)) return -1;
    stream->bytes.clear();
    stream->bytes.shrink_to_fit();
  }
  return write_all(stream->fd, bytes, size) ? static_cast<ssize_t>(size) : -1;
}

int stream_seek(void* cookie, off64_t* position, int whence) {
  auto* stream = static_cast<SyncedStream*>(cookie);
  if (stream->deferred) {
    if (!materialize(*stream)) return -1;
    stream->bytes.clear();
  }
  const off_t at = ::lseek(stream->fd, *position, whence);
  if (at < 0) return -1;
  *position = at;
  return 0;
}

int stream_close(void* cookie) {
  auto* stream = static_cast<SyncedStream*>(cookie);
  bool ok = true;
  const bool whole_known = stream->deferred;
  const bool batched = durable() && stream->attachment && detail::mail_batches_allowed();
  if (batched && whole_known && link_to_equal_held(*stream)) {
    delete stream;
    return 0;
  }
  if (!materialize(*stream)) {
    audit("file not written", stream->path.substr(stream->path.rfind('/') + 1) + ": " + std::strerror(errno));
    if (stream->fd >= 0) ::close(stream->fd);
    delete stream;
    return -1;
  }
  if (batched) {
    // As many files wait as a batch holds messages: one more syncs those first.
    if (g_held_files.size() >= detail::mail_batch_limit() && !detail::sync_held_files()) ok = false;
    hold_sync(*stream, whole_known);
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
  return detail::open_file_for_writing(path, mode, detail::PathSeen{});
}

FILE* detail::open_file_for_writing(const std::string& path, const char* mode, const PathSeen& seen) {
  const int flags = mode != nullptr ? write_flags(mode) : -1;
  if (flags < 0) return nullptr;
  auto* stream = new SyncedStream;
  stream->path = path;
  stream->flags = flags;
  stream->attachment = is_attachment(path);
  // An attachment written afresh in a batch waits in memory: it may become a link. It
  // must be missing or a regular file, as the path rule may just have seen.
  auto missing_or_regular = [&] {
    if (seen.known) return seen.missing || S_ISREG(seen.st.st_mode);
    struct stat st;
    return ::lstat(path.c_str(), &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
  };
  stream->deferred = durable() && stream->attachment && flags == (O_WRONLY | O_CREAT | O_TRUNC) &&
                     detail::mail_batches_allowed() && missing_or_regular();
  if (!stream->deferred && !open_descriptor(*stream)) {
    delete stream;
    return nullptr;
  }
  FILE* file = fopencookie(stream, mode, {stream_read, stream_write, stream_seek, stream_close});
  if (file == nullptr) {
    if (stream->fd >= 0) ::close(stream->fd);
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
