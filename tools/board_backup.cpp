// Backups of a data directory: databases by SQLite's online backup, the rest as files.
#include "tools/board_backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

namespace tools {
namespace {

namespace fs = std::filesystem;

// In milliseconds, per connection: SQLite itself waits this long on a lock before a call returns
// busy, and the retries in copy_database come on top of that.
constexpr int kBusyTimeoutMs = 5000;
constexpr int kBusyRetries = 50;   // backup steps refused as busy before the copy gives up

bool is_database(const fs::path& path) {
  // The header is 15 characters and a closing NUL, so the expected text is built with its length
  // of 16; without the length it would stop at the NUL and never match. A file shorter than 16
  // bytes, an empty one included, counts as an ordinary file.
  std::ifstream in(path, std::ios::binary);
  char head[16] = {};
  in.read(head, sizeof head);
  return in.gcount() == sizeof head && std::string(head, sizeof head) == std::string("SQLite format 3\0", 16);
}

// Files of the running board that are no part of a copy: the side files SQLite keeps
// beside an open database (the online backup covers them), and the board's lock, which
// holds the process number of the board that runs on the source, not on the copy.
bool left_out(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name == "torva.lock") return true;
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string s = suffix;
    if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) return true;
  }
  return false;
}

// A file's content, or a folder's names, on disk; false with the reason otherwise.
bool sync_to_disk(const fs::path& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0 && ::fsync(fd) == 0;
  if (!ok) *error = "cannot write " + path.string() + " to the disk: " + std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return ok;
}

// Owns one SQLite handle. SQLite may hand back a handle even when opening fails, and its message
// is read from it, so the destructor closes it in either case; closing null does nothing.
struct Connection {
  sqlite3* db = nullptr;
  ~Connection() { sqlite3_close_v2(db); }
  bool open(const fs::path& path, int flags, std::string* error) {
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
      *error = path.string() + ": " + (db ? sqlite3_errmsg(db) : "cannot open");
      return false;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return true;
  }
};

// Passes only if the first row of the check is exactly "ok". A statement that cannot be prepared
// or stepped leaves SQLite's own message in result, so it fails the same way.
bool integrity_ok(sqlite3* db, const fs::path& path, std::string* error) {
  sqlite3_stmt* q = nullptr;
  std::string result;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(q, 0);
    // Copied into result, because the column's memory is gone once the statement is finalized.
    result = text ? reinterpret_cast<const char*>(text) : "";
  } else {
    result = sqlite3_errmsg(db);
  }
  sqlite3_finalize(q);
  if (result == "ok") return true;
  *error = path.string() + ": the integrity check failed: " + result;
  return false;
}

// One database from a live board: one backup step over all pages, so the copy is one
// committed state; retried while a writer holds it.
bool copy_database(const fs::path& from, const fs::path& to, std::string* error) {
  Connection source, target;
  // Opened without the create flag, so a source that has vanished is an error and not a new empty
  // database.
  if (!source.open(from, SQLITE_OPEN_READWRITE, error)) return false;
  if (!target.open(to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error)) return false;
  sqlite3_backup* backup = sqlite3_backup_init(target.db, "main", source.db, "main");
  if (backup == nullptr) {
    *error = to.string() + ": " + sqlite3_errmsg(target.db);
    return false;
  }
  int rc = SQLITE_OK;
  for (int tries = 0; tries < kBusyRetries; ++tries) {
    // -1 asks for all remaining pages in one step, which ends in SQLITE_DONE. Only busy and locked
    // are worth another try; the pauses between 50 tries add up to 5 seconds.
    rc = sqlite3_backup_step(backup, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Finished on success and failure alike, before the target is used again or either connection
  // closes. The verdict rests on rc from the last step.
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) {
    *error = from.string() + ": the online backup failed: " + sqlite3_errstr(rc);
    return false;
  }
  // The copy stands alone: no write-ahead log beside it.
  if (sqlite3_exec(target.db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    *error = to.string() + ": " + sqlite3_errmsg(target.db);
    return false;
  }
  return integrity_ok(target.db, to, error);
}

bool copy_plain(const fs::path& from, const fs::path& to, CopyCounts* counts, std::string* error) {
  std::error_code ec;
  if (fs::is_symlink(from, ec)) {
    // Copied as the link it is: what it points to is not the board's to copy.
    fs::copy_symlink(from, to, ec);
    ++counts->files;
  } else if (fs::is_directory(from, ec)) {
    fs::create_directory(to, ec);
    for (const auto& entry : fs::directory_iterator(from, ec)) {
      if (!copy_plain(entry.path(), to / entry.path().filename(), counts, error)) return false;
    }
    if (!ec && !sync_to_disk(to, error)) return false;
  } else if (fs::is_regular_file(from, ec)) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (!ec && !sync_to_disk(to, error)) return false;
    ++counts->files;
  } else {
    return true;   // sockets, devices and dangling links are no part of a board
  }
  if (ec) {
    *error = "cannot copy " + from.string() + ": " + ec.message();
    return false;
  }
  return true;
}

// `what` names the command for the sysop: "backup" or "restore".
bool copy_board(const fs::path& from, const fs::path& to, const char* what, CopyCounts* counts,
                std::string* error) {
  std::error_code ec;
  if (!fs::is_directory(from, ec) || !fs::exists(from / "torva.conf", ec)) {
    *error = from.string() + " is not a board's data directory (it has no torva.conf)";
    return false;
  }
  if (fs::exists(to, ec)) {
    *error = to.string() + " exists already; give a name that does not";
    return false;
  }
  const fs::path target = fs::absolute(to, ec);
  const fs::path source = fs::canonical(from, ec);
  const fs::path parent = fs::weakly_canonical(target.parent_path(), ec);
  if (parent.string().rfind(source.string(), 0) == 0 &&
      (parent.string().size() == source.string().size() || parent.string()[source.string().size()] == '/')) {
    *error = to.string() + " lies inside the data directory " + from.string();
    return false;
  }
  const fs::path partial = target.string() + ".partial";
  if (fs::exists(partial, ec)) {
    *error = partial.string() + " is left from a " + what + " that did not finish (stopped, or a power cut)" +
             " and is not to be used; remove it (rm -r " + partial.string() + ") and run the " + what + " again";
    return false;
  }
  // The folders made on the way, whose names must reach the disk with the target's.
  fs::path existing = target.parent_path();
  while (!existing.empty() && !fs::exists(existing, ec) && existing != existing.parent_path())
    existing = existing.parent_path();
  if (!fs::create_directories(partial, ec)) {
    *error = "cannot create " + partial.string() + ": " + ec.message();
    return false;
  }
  auto give_up = [&] {
    fs::remove_all(partial, ec);
    return false;
  };
  std::vector<fs::path> databases, others;
  for (const auto& entry : fs::directory_iterator(source, ec)) {
    if (left_out(entry.path())) continue;
    const bool database = !entry.is_symlink() && entry.is_regular_file() && is_database(entry.path());
    (database ? databases : others).push_back(entry.path());
  }
  if (ec) {
    *error = "cannot read " + from.string() + ": " + ec.message();
    return give_up();
  }
  for (const fs::path& db : databases) {
    if (!copy_database(db, partial / db.filename(), error) || !sync_to_disk(partial / db.filename(), error))
      return give_up();
    ++counts->databases;
  }
  for (const fs::path& other : others) {
    if (!copy_plain(other, partial / other.filename(), counts, error)) return give_up();
  }
  // The copy is on disk before it takes its name, and the name before success is told.
  if (!sync_to_disk(partial, error)) return give_up();
  fs::rename(partial, target, ec);
  if (ec) {
    *error = "cannot rename " + partial.string() + " to " + target.string() + ": " + ec.message();
    return give_up();
  }
  for (fs::path folder = target.parent_path();; folder = folder.parent_path()) {
    if (!sync_to_disk(folder, error)) {
      *error = target.string() + " is made, but its name may not be on the disk yet: " + *error;
      return false;
    }
    if (folder == existing || folder == folder.parent_path()) break;
  }
  return true;
}

}  // namespace

bool backup_board(const std::string& data_dir, const std::string& target, CopyCounts* counts,
                  std::string* error) {
  return copy_board(data_dir, target, "backup", counts, error);
}

bool restore_board(const std::string& backup, const std::string& data_dir, CopyCounts* counts,
                   std::string* error) {
  return copy_board(backup, data_dir, "restore", counts, error);
}

}  // namespace tools
