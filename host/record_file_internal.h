// Internals shared by the host's storage units (record files, accounts, mail base,
// paths, audit log). Not for modules: they see only host/host_api.h.
//
// A record file is one SQLite database with one table:
//   records(id INTEGER PRIMARY KEY, key TEXT NOT NULL COLLATE NOCASE UNIQUE, data BLOB)
// Invariants of an open record file:
//  (1) key is the key-0 text of data: the NUL-terminated text at offset 0 (for the
//      accounts file, that text normalized as host_normalize_key does).
//  (2) id is the record's absolute position (host_position); it never changes.
//  (3) current_id is the record the handle stands on, 0 when none (nothing read yet,
//      or the record was deleted); current_key stays valid after a delete, so the next
//      record by key order can still be found.
//  (4) record_buffer holds the last record read, zero-filled to record_length; no byte at
//      or past buffer_used is other than zero (the host writes the buffer only there).
//  (5) kept holds the rows read under one numbered read (sql::held_read) and what the
//      steps in key order found among them (the first record, the record after a key):
//      while the connection's held read has that number, the same read or step gives the
//      same row, so it is answered from kept without a query. A write of the handle
//      empties kept; any write of this process on the file ends the held read first and
//      gives the next a new number, and another process's commit is seen once the held
//      read has ended (the next one's data version differs, so its number does), so kept
//      never outlives what it read.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/sqlite_util.h"

namespace host::detail {

enum class KeyForm { kText, kUserKey };

// The rows of a record file read under one held read, and the order the steps found.
struct KeptRows {
  static constexpr int kUnknown = -2;   // not asked under this read
  static constexpr int kNone = -1;      // asked: no record there
  struct Row {
    int64_t id = 0;
    std::string key;
    std::vector<char> data;             // as stored, cut to the record length
  };
  uint64_t read = 0;                    // the held read they were read under; 0: none kept
  bool full_noted = false;              // the row limit bit under this read (logged once)
  int first = kUnknown;                 // the first record by key
  std::vector<Row> rows;
  std::unordered_map<std::string, int> by_key;   // exact key as stored
  std::unordered_map<int64_t, int> by_id;
  std::unordered_map<std::string, int> after;    // the record after a key, by key order
};

struct RecordFileImpl : RecordFile {
  std::string name;
  std::string path;                // absolute
  KeyForm key_form = KeyForm::kText;
  bool owned_by_storage = false;   // the accounts file: closed only by close_storage
  sql::Database db;
  sql::Statement get_equal, first, next, by_id, insert, update, remove;
  std::vector<char> buffer;
  int64_t current_id = 0;
  std::string current_key;
  bool has_key = false;            // current_key names a place in key order
  uint16_t last_length = 0;
  std::size_t buffer_used = 0;     // record_buffer is all zero from here on
  KeptRows kept;
};

// Open (creating when missing) the record file at an absolute path.
RecordFileImpl* open_record_file(const std::string& path, const std::string& name,
                                 uint16_t record_length, KeyForm form, std::string* error);
void close_record_file(RecordFileImpl* file);
// SQLite's quick check of an open record file finds nothing wrong; false with a reason.
bool file_whole(RecordFileImpl& file, std::string* error);
void close_all_record_files();
// The absolute paths of the record files open now (the accounts file among them).
std::vector<std::string> open_record_file_paths();
// Forget unmatched selects; called before every call into a module, so a module that
// selects on every resumption never grows the stack. The selection itself stays.
void clear_record_selection_stack();
void clear_record_selection();   // nothing selected, nothing to restore
// The key-0 text of a record as the file stores it.
std::string record_key(const RecordFileImpl& file, const char* record, std::size_t length);

// A user key in the form key 0 of the accounts file is compared in: upper case, no
// spaces at either end, runs of spaces made one, cut to max_length characters.
std::string normalize_user_key(std::string_view text, std::size_t max_length = kUserIdSize - 1);

// User-IDs whose normalized key begins with a normalized prefix, in key order, at most
// `limit` of them.
std::vector<std::string> user_ids_with_prefix(std::string_view prefix, std::size_t limit);

// The settings open_storage was given.
const Settings& storage_settings();
bool storage_is_open();

bool open_accounts(const std::string& path, std::string* error);
void close_accounts();
// The callers' own tables in the accounts database (host/caller_records.cpp), opened and
// closed with it.
bool open_caller_records(sql::Database& db, std::string* error);
void close_caller_records();
bool open_mail_base(const std::string& path, std::string* error);
void close_mail_base();
// Remove EMAIL/CHAN*.TMP leftovers and attachments no stored message owns; log each.
void clean_email_folder(const std::string& email_dir);

// Batches of the mail base (host/mail_base.cpp). On a durable board, while a host run is
// in progress (a MailBatchRun lives), the messages stored through host_write_mail gather
// in one open transaction, and their attachments' syncs wait with them
// (host/durable_files.cpp). seal_mail_batch makes the batch durable: the held files are
// synced with their folders, then the transaction commits (one WAL sync); and only then
// is the output of the channels that stored a message in it sent on, so no caller is told
// of a message before it is on disk. A batch is sealed when it holds
// Settings::mail_batch_messages messages or is Settings::mail_batch_ms old (checked in
// one place, batch_full in host/mail_base.cpp), before any other use of the mail base,
// when a user leaves the module or hangs up, and when the run ends.
class MailBatchRun {
 public:
  MailBatchRun();
  ~MailBatchRun();   // the outermost one seals the batch
  MailBatchRun(const MailBatchRun&) = delete;
  MailBatchRun& operator=(const MailBatchRun&) = delete;
};
bool mail_batches_allowed();           // durable, in a run, serving a channel inside a module
std::size_t mail_batch_limit();        // Settings::mail_batch_messages, at least 1
void seal_mail_batch();
// Sync every attachment held since the last call, then their folders; false (each failure
// logged) when one of them did not reach the disk.
bool sync_held_files();
std::size_t held_file_count();

// What the path rule saw at the end of a path it let through (host/data_paths.cpp), so
// the open that follows needs not look again. Known only when the kernel walked the way
// (no symbolic link on it); then either the file is missing or `st` is its lstat.
struct PathSeen {
  bool known = false;
  bool missing = false;
  struct stat st {};
};
std::string resolve_caller_file(std::string_view dos_path, std::string_view confined_to, PathSeen* seen);
// open_file_for_writing for a path the rule has just seen (host/durable_files.cpp).
FILE* open_file_for_writing(const std::string& path, const char* mode, const PathSeen& seen);
// The size of a file the host named itself inside the data directory, in one call when it
// is no symbolic link (a link goes through the path rule); false when it is no regular file.
bool data_file_size(std::string_view dos_path, std::size_t* size);
// The path rule walks the way with openat2(2) beneath the data directory when the kernel
// has it; off, every path takes the walk of lstats (tests run the rule both ways).
void set_kernel_walk(bool on);
bool open_audit_log(const std::string& path, std::string* error);
void close_audit_log();

// Internet mail's part of the mail base (host/internet_mail.cpp), on its connection.
bool open_internet_mail(sql::Database& db, std::string* error);
void close_internet_mail();
// The confirmed address a message from sender to mailbox is copied to; "" when none goes
// (internet mail off, sender not a user of the board, no forwarding).
std::string forwarding_address(std::string_view mailbox, std::string_view sender);
// Inside the transaction that stores the message: queue its copy, or, when a limit bites,
// leave a notice for the recipient instead. False only when the mail base failed.
bool queue_internet_copy(const MailHeader& header, std::string_view text, const std::string& mailbox,
                         const std::string& address, const std::string& file_name);
// An account deleted: its address, a code waiting and its notices go with it.
void forget_mail_address(std::string_view user_id);

// The relay's thread (host/smtp_relay.cpp): started with the host when the settings turn
// internet mail on, woken when a commit may have queued a copy, joined at the host's stop.
void start_mail_relay(const Settings& settings, const std::string& mail_base_path);
void wake_mail_relay();
void stop_mail_relay();

}  // namespace host::detail
