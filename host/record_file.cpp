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

std::vector<std::unique_ptr<RecordFileImpl>> g_open_files;
RecordFileImpl* g_selected = nullptr;
std::vector<RecordFileImpl*> g_selection_stack;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS records("
    " id INTEGER PRIMARY KEY,"
    " key TEXT NOT NULL COLLATE NOCASE UNIQUE,"
    " data BLOB NOT NULL)";

RecordFileImpl* find_open(RecordFile* file) {
  for (auto& open : g_open_files)
    if (open.get() == file) return open.get();
  return nullptr;
}

RecordFileImpl* selected(const char* service) {
  if (!g_selected) audit("record file", std::string(service) + ": no record file selected");
  return g_selected;
}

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

void report(const RecordFileImpl& file, const char* what) {
  audit("record file", file.name + ": " + what + ": " + file.db.last_error());
}

// A write the host made for a caller or a tool: the file, the record's key and its length.
void report_write(const RecordFileImpl& file, const char* what, uint16_t length) {
  audit_on_channel(what, file.name + " " + file.current_key +
                             (length ? ", " + std::to_string(length) + " bytes" : std::string()));
}

// Take the row the query stands on as the current record: record buffer, caller's
// buffer, position, key and length.
void take_row(RecordFileImpl& file, sql::Query& q, void* buffer) {
  std::span<const char> data = q.column_blob(2);
  std::size_t n = std::min<std::size_t>(data.size(), file.record_length);
  if (n) std::memcpy(file.record_buffer, data.data(), n);
  std::memset(file.record_buffer + n, 0, file.record_length - n);
  if (buffer && n) std::memcpy(buffer, data.data(), n);
  file.current_id = q.column_int(0);
  file.current_key = q.column_text(1);
  file.has_key = true;
  file.last_length = static_cast<uint16_t>(n);
  file.row.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
  file.row_read = sql::held_read(file.db.handle());
}

// The current record read again without a query: true when the connection still holds
// the read it was read under, so the file cannot have changed for it since (a listing
// reads each record by position and by name right after stepping onto it).
bool take_current_again(RecordFileImpl& file, void* buffer) {
  if (file.current_id == 0 || file.row_read == 0 || file.row_read != sql::held_read(file.db.handle()))
    return false;
  const std::size_t n = file.row.size();
  if (n) std::memcpy(file.record_buffer, file.row.data(), n);
  std::memset(file.record_buffer + n, 0, file.record_length - n);
  if (buffer && n) std::memcpy(buffer, file.row.data(), n);
  file.last_length = static_cast<uint16_t>(n);
  return true;
}

int16_t read_one(RecordFileImpl& file, sql::Query& q, void* buffer, const char* what) {
  int rc = q.step();
  if (rc == SQLITE_ROW) {
    take_row(file, q, buffer);
    return 1;
  }
  if (rc != SQLITE_DONE) report(file, what);
  return 0;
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
  file->record_buffer = file->buffer.data();
  file->record_length = record_length;
  if (!file->db.open(path, storage_settings().durable, error)) return nullptr;
  if (!file->db.exec(kSchema, error)) return nullptr;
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
  g_open_files.push_back(std::move(file));
  return g_open_files.back().get();
}

void close_record_file(RecordFileImpl* file) {
  if (g_selected == file) g_selected = nullptr;
  std::replace(g_selection_stack.begin(), g_selection_stack.end(), file,
               static_cast<RecordFileImpl*>(nullptr));
  std::erase_if(g_open_files, [file](const auto& open) { return open.get() == file; });
}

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
  if (file->has_key && k == file->current_key && host::detail::take_current_again(*file, buffer)) return 1;
  host::sql::Query q(file->get_equal);
  q.bind_text(1, k);
  return host::detail::read_one(*file, q, buffer, "get equal");
}

int16_t host_first_record(void* buffer, int16_t key_number, int16_t operation) {
  RecordFileImpl* file = host::detail::selected("first record");
  if (!file || !host::detail::check_key_number(key_number, "first record") ||
      !host::detail::check_operation(operation, kFirstKeyOnly, "first record"))
    return 0;
  host::sql::Query q(file->first);
  return host::detail::read_one(*file, q, buffer, "first record");
}

int16_t host_next_record(void* buffer, int16_t key_number, int16_t operation) {
  RecordFileImpl* file = host::detail::selected("next record");
  if (!file || !host::detail::check_key_number(key_number, "next record") ||
      !host::detail::check_operation(operation, kNextKeyOnly, "next record") || !file->has_key)
    return 0;
  host::sql::Query q(file->next);
  q.bind_text(1, file->current_key);
  return host::detail::read_one(*file, q, buffer, "next record");
}

int32_t host_position(int16_t key_number) {
  RecordFileImpl* file = host::detail::selected("position");
  if (!file || !host::detail::check_key_number(key_number, "position")) return 0;
  return static_cast<int32_t>(file->current_id);
}

int16_t host_get_at(void* buffer, int32_t position, int16_t key_number) {
  RecordFileImpl* file = host::detail::selected("get at");
  if (!file || !host::detail::check_key_number(key_number, "get at") || position <= 0) return 0;
  if (position == file->current_id && host::detail::take_current_again(*file, buffer)) return 1;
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
  file->row_read = 0;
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
  file->row_read = 0;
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
  file->row_read = 0;
  if (!q.run()) {
    host::detail::report(*file, "delete");
    return 0;
  }
  bool deleted = sqlite3_changes(file->db.handle()) == 1;
  file->current_id = 0;
  if (deleted) host::detail::report_write(*file, "record deleted", 0);
  return deleted ? 1 : 0;
}

uint16_t host_record_length() {
  RecordFileImpl* file = host::detail::selected("record length");
  return file ? file->last_length : 0;
}
