// Record files: keyed records of variable length on SQLite, and the module-facing
// record services that act on the selected file.
//
// Selection: host_select_file pushes the current selection and selects the file;
// host_restore_file pops it, so select/restore pairs nest. Closing a file removes it
// from the selection wherever it stands; an operation with no file selected does
// nothing and gives 0 (logged).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "host/host_core_internal.h"
#include "host/record_file_internal.h"
#include "host/storage.h"

namespace host::detail {
namespace {

// Stores keyed records in SQLite files and lets modules read and write them through whichever file
// is selected. A module opens a file, selects it, and then each service acts on that selection;
// the list of open files owns the objects, while the selection and its stack only point at them.
// Every file carries a current record: reads and inserts set its id and key, and position, update,
// delete and the next-record step work from them. Services check their arguments before touching
// the database and give 0 on refusal or when there is no record.
std::vector<std::unique_ptr<RecordFileImpl>> g_open_files;
RecordFileImpl* g_selected = nullptr;
// An entry can be null, either because nothing was selected when it was pushed or because its file
// has been closed since.
std::vector<RecordFileImpl*> g_selection_stack;

// NOCASE applies to the UNIQUE rule as well as to lookups and order, so "ann" and "ANN" are the
// same key. The id is SQLite's rowid, which is why an insert can fetch it with
// sqlite3_last_insert_rowid.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS records("
    " id INTEGER PRIMARY KEY,"
    " key TEXT NOT NULL COLLATE NOCASE UNIQUE,"
    " data BLOB NOT NULL)";

// Compares addresses without following the given pointer, so a handle that has been closed, or
// null, simply is not found.
RecordFileImpl* find_open(RecordFile* file) {
  for (auto& open : g_open_files)
    if (open.get() == file) return open.get();
  return nullptr;
}

RecordFileImpl* selected(const char* service) {
  if (!g_selected) audit("record file", std::string(service) + ": no record file selected");
  return g_selected;
}

// Records have a single key, so 0 is the only key number.
bool check_key_number(int16_t key_number, const char* service) {
  if (key_number == 0) return true;
  audit("record file", std::string(service) + ": unknown key number " + std::to_string(key_number));
  return false;
}

bool check_operation(int16_t operation, int16_t expected, const char* service) {
  if (operation == expected) return true;
  audit("record file", std::string(service) + ": unknown operation " + std::to_string(operation));
  return false;
}

// Reads the database's latest error, so it has to be called before another statement runs on the
// same file.
void report(const RecordFileImpl& file, const char* what) {
  audit("record file", file.name + ": " + what + ": " + file.db.last_error());
}

// A write the host made for a caller or a tool: the file, the record's key and its length.
void report_write(const RecordFileImpl& file, const char* what, uint16_t length) {
  audit_on_channel(what, file.name + " " + file.current_key +
                             (length ? ", " + std::to_string(length) + " bytes" : std::string()));
}

// At most this many rows are kept per handle under one held read; when full, the kept
// rows start again (a listing of a larger file asks the file for what no longer fits).
constexpr std::size_t kRowsKept = 256;

// The rows kept under the connection's held read; none when it holds no read or a
// different one than they were read under.
KeptRows* kept_now(RecordFileImpl& file) {
  const uint64_t read = sql::read_now(file.db.handle());
  if (read == 0 || read != file.kept.read) return nullptr;
  return &file.kept;
}

// Forget every kept row: the handle wrote, or the read they were read under ended.
void forget_kept(RecordFileImpl& file) {
  KeptRows& kept = file.kept;
  kept.read = 0;
  kept.first = KeptRows::kUnknown;
  kept.rows.clear();
  kept.by_key.clear();
  kept.by_id.clear();
  kept.after.clear();
}

// The kept rows for the connection's held read, started anew when they were read under
// another; none when it holds no read.
KeptRows* kept_for_read(RecordFileImpl& file) {
  const uint64_t read = sql::held_read(file.db.handle());
  if (read == 0) return nullptr;
  if (read != file.kept.read) {
    forget_kept(file);
    file.kept.read = read;
  }
  return &file.kept;
}

// Make the row current: record buffer, caller's buffer, position, key and length.
void take_kept(RecordFileImpl& file, const KeptRows::Row& row, void* buffer) {
  const std::size_t n = row.data.size();
  if (n) std::memcpy(file.record_buffer, row.data.data(), n);
  if (file.buffer_used > n) std::memset(file.record_buffer + n, 0, file.buffer_used - n);
  file.buffer_used = n;
  if (buffer && n) std::memcpy(buffer, row.data.data(), n);
  file.current_id = row.id;
  file.current_key = row.key;
  file.has_key = true;
  file.last_length = static_cast<uint16_t>(n);
}

// Take the row the query stands on as the current record, and keep it when the query
// ran under a held read; gives its index among the kept rows, KeptRows::kUnknown when not
// kept.
int take_row(RecordFileImpl& file, sql::Query& q, void* buffer) {
  std::span<const char> data = q.column_blob(2);
  const std::size_t n = std::min<std::size_t>(data.size(), file.record_length);
  KeptRows::Row row{q.column_int(0), q.column_text(1),
                    std::vector<char>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n))};
  take_kept(file, row, buffer);
  if (kept_for_read(file) == nullptr) return KeptRows::kUnknown;
  KeptRows& kept = file.kept;
  if (kept.rows.size() >= kRowsKept) {
    const uint64_t read = kept.read;
    forget_kept(file);
    kept.read = read;
  }
  if (auto it = kept.by_key.find(row.key); it != kept.by_key.end()) return it->second;
  const int index = static_cast<int>(kept.rows.size());
  kept.by_key.emplace(row.key, index);
  kept.by_id.emplace(row.id, index);
  kept.rows.push_back(std::move(row));
  return index;
}

// A read answered from a kept row (index) or a kept "no record" (KeptRows::kNone).
int16_t answer_kept(RecordFileImpl& file, int index, void* buffer) {
  if (index == KeptRows::kNone) return 0;
  take_kept(file, file.kept.rows[static_cast<std::size_t>(index)], buffer);
  return 1;
}

// Step the query: the row it found as a kept row's index (KeptRows::kUnknown when found
// but not kept), KeptRows::kNone when it found none; *failed (reported) when it failed.
int step_one(RecordFileImpl& file, sql::Query& q, void* buffer, const char* what, bool* failed) {
  const int rc = q.step();
  *failed = false;
  if (rc == SQLITE_ROW) return take_row(file, q, buffer);
  if (rc != SQLITE_DONE) {
    report(file, what);
    *failed = true;
  }
  return KeptRows::kNone;
}

// A step in key order (the first record, or the one after a key): answered from what the
// same step found under the held read, else asked of the file and its answer kept.
int16_t step_in_order(RecordFileImpl& file, sql::Statement& statement, const std::string* after_key,
                      void* buffer, const char* what) {
  if (KeptRows* kept = kept_now(file)) {
    if (after_key == nullptr && kept->first != KeptRows::kUnknown) return answer_kept(file, kept->first, buffer);
    if (after_key != nullptr) {
      if (auto it = kept->after.find(*after_key); it != kept->after.end()) return answer_kept(file, it->second, buffer);
    }
  }
  const std::string from = after_key ? *after_key : std::string();
  sql::Query q(statement);
  if (after_key) q.bind_text(1, from);
  bool failed = false;
  const int found = step_one(file, q, buffer, what, &failed);
  if (failed) return 0;
  if (found == KeptRows::kUnknown) return 1;
  if (KeptRows* kept = kept_for_read(file)) {
    if (after_key == nullptr) kept->first = found;
    else kept->after[from] = found;
  }
  return found == KeptRows::kNone ? 0 : 1;
}

// A read by key or by position answered from a row kept under the held read: 1, or -1
// when none is kept.
int16_t kept_by_key(RecordFileImpl& file, const std::string& key, void* buffer) {
  KeptRows* kept = kept_now(file);
  if (kept == nullptr) return -1;
  auto it = kept->by_key.find(key);
  return it == kept->by_key.end() ? -1 : answer_kept(file, it->second, buffer);
}

int16_t kept_by_id(RecordFileImpl& file, int64_t id, void* buffer) {
  KeptRows* kept = kept_now(file);
  if (kept == nullptr) return -1;
  auto it = kept->by_id.find(id);
  return it == kept->by_id.end() ? -1 : answer_kept(file, it->second, buffer);
}

int16_t read_one(RecordFileImpl& file, sql::Query& q, void* buffer, const char* what) {
  bool failed = false;
  return step_one(file, q, buffer, what, &failed) == KeptRows::kNone ? 0 : 1;
}

bool check_length(const RecordFileImpl& file, const void* record, uint16_t length,
                  const char* service) {
  if (record && length > 0 && length <= file.record_length) return true;
  audit("record file", file.name + ": " + service + ": record length " + std::to_string(length) +
                           " outside 1.." + std::to_string(file.record_length));
  return false;
}

}  // namespace

bool file_whole(RecordFileImpl& file, std::string* error) {
  sql::Statement check;
  if (!check.prepare(file.db, "PRAGMA quick_check(1)", error)) return false;
  sql::Query q(check);
  const int rc = q.step();
  const std::string verdict = rc == SQLITE_ROW ? q.column_text(0) : file.db.last_error();
  if (rc == SQLITE_ROW && verdict == "ok") return true;
  *error = "the file is damaged (" + verdict + ")";
  return false;
}

// The key is the zero-terminated text at the start of the record; strnlen keeps the search within
// the record when there is no terminator. User keys are normalized here for both lookups and
// writes, so the two agree.
std::string record_key(const RecordFileImpl& file, const char* record, std::size_t length) {
  std::string text(record, strnlen(record, length));
  return file.key_form == KeyForm::kUserKey ? normalize_user_key(text) : text;
}

RecordFileImpl* open_record_file(const std::string& path, const std::string& name,
                                 uint16_t record_length, KeyForm form, std::string* error) {
  if (record_length == 0) {
    if (error) *error = name + ": record length 0";
    return nullptr;
  }
  auto file = std::make_unique<RecordFileImpl>();
  file->name = name;
  file->path = path;
  file->key_form = form;
  file->buffer.assign(record_length, 0);
  // Points into buffer's storage, so buffer must not be resized after this.
  file->record_buffer = file->buffer.data();
  file->record_length = record_length;
  if (!file->db.open(path, storage_settings().durable, error)) return nullptr;
  if (!file->db.exec(kSchema, error)) return nullptr;
  // The statements are prepared once per file and reused by the services. This has to follow the
  // schema step, since preparing against a missing table fails.
  bool prepared =
      file->get_equal.prepare(file->db, "SELECT id, key, data FROM records WHERE key = ?1", error) &&
      file->first.prepare(file->db, "SELECT id, key, data FROM records ORDER BY key LIMIT 1", error) &&
      file->next.prepare(file->db,
                         "SELECT id, key, data FROM records WHERE key > ?1 ORDER BY key LIMIT 1",
                         error) &&
      file->by_id.prepare(file->db, "SELECT id, key, data FROM records WHERE id = ?1", error) &&
      file->insert.prepare(file->db, "INSERT INTO records(key, data) VALUES(?1, ?2)", error) &&
      file->update.prepare(file->db, "UPDATE records SET key = ?2, data = ?3 WHERE id = ?1", error) &&
      file->remove.prepare(file->db, "DELETE FROM records WHERE id = ?1", error);
  if (!prepared) return nullptr;
  // Only a fully prepared file joins the list. On an earlier failure the unique_ptr discards it,
  // so no half-open file can be selected.
  g_open_files.push_back(std::move(file));
  return g_open_files.back().get();
}

// Pointers are cleared before the object is destroyed. Stack entries become null and are not
// erased, so outstanding restores still match their selects.
void close_record_file(RecordFileImpl* file) {
  if (g_selected == file) g_selected = nullptr;
  std::replace(g_selection_stack.begin(), g_selection_stack.end(), file,
               static_cast<RecordFileImpl*>(nullptr));
  std::erase_if(g_open_files, [file](const auto& open) { return open.get() == file; });
}

// Drops the saved selections but leaves the current one, unlike clear_record_selection.
void clear_record_selection_stack() { g_selection_stack.clear(); }

void clear_record_selection() {
  g_selected = nullptr;
  g_selection_stack.clear();
}

std::vector<std::string> open_record_file_paths() {
  std::vector<std::string> paths;
  for (const auto& open : g_open_files) paths.push_back(open->path);
  return paths;
}

void close_all_record_files() {
  g_selected = nullptr;
  g_selection_stack.clear();
  g_open_files.clear();
}

}  // namespace host::detail

using host::audit;
using host::detail::RecordFileImpl;

RecordFile* host_open_file(const char* name, uint16_t record_length) {
  if (!name || !host::detail::storage_is_open()) {
    audit("record file", "open refused: storage not open or no name");
    return nullptr;
  }
  std::string path = host::resolve_data_path(name);
  if (path.empty()) {
    host::core::note_open_failure(name, "the name lies outside the data directory");
    return nullptr;
  }
  std::string error;
  RecordFileImpl* file = host::detail::open_record_file(path, name, record_length,
                                                        host::detail::KeyForm::kText, &error);
  if (file != nullptr && !host::detail::file_whole(*file, &error)) {
    host::detail::close_record_file(file);
    file = nullptr;
  }
  if (!file) {
    audit("record file", "cannot open " + std::string(name) + ": " + error);
    host::core::note_open_failure(name, error);
  }
  return file;
}

void host_select_file(RecordFile* file) {
  RecordFileImpl* impl = host::detail::find_open(file);
  if (!impl) audit("record file", "select of a file that is not open");
  // The push happens even when the file is not open. The selection is then null, the services
  // refuse to work, and the caller's restore still brings back the right file.
  host::detail::g_selection_stack.push_back(host::detail::g_selected);
  host::detail::g_selected = impl;
}

void host_restore_file() {
  auto& stack = host::detail::g_selection_stack;
  if (stack.empty()) {
    audit("record file", "restore without a matching select");
    return;
  }
  host::detail::g_selected = stack.back();
  stack.pop_back();
}

void host_close_file(RecordFile* file) {
  RecordFileImpl* impl = host::detail::find_open(file);
  if (!impl) {
    audit("record file", "close of a file that is not open");
    return;
  }
  // Files the host opened for itself can be selected by a module but have to outlive it, so
  // closing them is refused.
  if (impl->owned_by_storage) {
    audit("record file", impl->name + ": the host's own file is not closed by a module");
    return;
  }
  host::detail::close_record_file(impl);
}

int16_t host_acquire(void* buffer, const void* key, int16_t key_number, int16_t operation) {
  RecordFileImpl* file = host::detail::selected("acquire");
  if (!file || !host::detail::check_key_number(key_number, "acquire") ||
      !host::detail::check_operation(operation, kGetEqual, "acquire") || !key)
    return 0;
  std::string k = host::detail::record_key(*file, static_cast<const char*>(key), file->record_length);
  if (const int16_t kept = host::detail::kept_by_key(*file, k, buffer); kept >= 0) return kept;
  host::sql::Query q(file->get_equal);
  q.bind_text(1, k);
  return host::detail::read_one(*file, q, buffer, "get equal");
}

int16_t host_first_record(void* buffer, int16_t key_number, int16_t operation) {
  RecordFileImpl* file = host::detail::selected("first record");
  if (!file || !host::detail::check_key_number(key_number, "first record") ||
      !host::detail::check_operation(operation, kFirstKeyOnly, "first record"))
    return 0;
  return host::detail::step_in_order(*file, file->first, nullptr, buffer, "first record");
}

int16_t host_next_record(void* buffer, int16_t key_number, int16_t operation) {
  RecordFileImpl* file = host::detail::selected("next record");
  if (!file || !host::detail::check_key_number(key_number, "next record") ||
      !host::detail::check_operation(operation, kNextKeyOnly, "next record") || !file->has_key)
    return 0;
  return host::detail::step_in_order(*file, file->next, &file->current_key, buffer, "next record");
}

// Gives the current record's id for a later host_get_at, or 0 when there is none, which
// host_get_at refuses.
int32_t host_position(int16_t key_number) {
  RecordFileImpl* file = host::detail::selected("position");
  if (!file || !host::detail::check_key_number(key_number, "position")) return 0;
  return static_cast<int32_t>(file->current_id);
}

int16_t host_get_at(void* buffer, int32_t position, int16_t key_number) {
  RecordFileImpl* file = host::detail::selected("get at");
  if (!file || !host::detail::check_key_number(key_number, "get at") || position <= 0) return 0;
  if (const int16_t kept = host::detail::kept_by_id(*file, position, buffer); kept >= 0) return kept;
  host::sql::Query q(file->by_id);
  q.bind(1, position);
  return host::detail::read_one(*file, q, buffer, "get at");
}

int16_t host_insert_record(const void* record, uint16_t length) {
  RecordFileImpl* file = host::detail::selected("insert");
  if (!file || !host::detail::check_length(*file, record, length, "insert")) return 0;
  const char* bytes = static_cast<const char*>(record);
  std::string k = host::detail::record_key(*file, bytes, length);
  host::sql::Query q(file->insert);
  q.bind_text(1, k).bind_blob(2, {bytes, length});
  host::detail::forget_kept(*file);
  int rc = q.step();
  if (rc != SQLITE_DONE) {
    if ((rc & 0xff) != SQLITE_CONSTRAINT) host::detail::report(*file, "insert");
    return 0;
  }
  file->current_id = sqlite3_last_insert_rowid(file->db.handle());
  file->current_key = k;
  file->has_key = true;
  host::detail::report_write(*file, "record inserted", length);
  return 1;
}

int16_t host_update_record(const void* record, uint16_t length) {
  RecordFileImpl* file = host::detail::selected("update");
  if (!file || !host::detail::check_length(*file, record, length, "update")) return 0;
  if (file->current_id == 0) {
    audit("record file", file->name + ": update with no current record");
    return 0;
  }
  const char* bytes = static_cast<const char*>(record);
  std::string k = host::detail::record_key(*file, bytes, length);
  host::sql::Query q(file->update);
  q.bind(1, file->current_id).bind_text(2, k).bind_blob(3, {bytes, length});
  host::detail::forget_kept(*file);
  int rc = q.step();
  if (rc != SQLITE_DONE) {
    if ((rc & 0xff) != SQLITE_CONSTRAINT) host::detail::report(*file, "update");
    return 0;
  }
  if (sqlite3_changes(file->db.handle()) != 1) return 0;
  file->current_key = k;
  host::detail::report_write(*file, "record changed", length);
  return 1;
}

int16_t host_delete_record() {
  RecordFileImpl* file = host::detail::selected("delete");
  if (!file) return 0;
  if (file->current_id == 0) {
    audit("record file", file->name + ": delete with no current record");
    return 0;
  }
  host::sql::Query q(file->remove);
  q.bind(1, file->current_id);
  host::detail::forget_kept(*file);
  if (!q.run()) {
    host::detail::report(*file, "delete");
    return 0;
  }
  bool deleted = sqlite3_changes(file->db.handle()) == 1;
  file->current_id = 0;
  if (deleted) host::detail::report_write(*file, "record deleted", 0);
  return deleted ? 1 : 0;
}

// The length comes from the last record read, after any cut to the record length; inserts and
// updates do not change it.
uint16_t host_record_length() {
  RecordFileImpl* file = host::detail::selected("record length");
  return file ? file->last_length : 0;
}
