// RAII wrappers around SQLite: connections, prepared statements, transactions.
#include "host/sqlite_util.h"

namespace host::sql {

namespace {
constexpr int kBusyTimeoutMs = 5000;

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}
}  // namespace

Database::~Database() { close(); }

bool Database::open(const std::string& path, bool durable, std::string* error) {
  close();
  int rc = sqlite3_open_v2(path.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    set_error(error, path + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
    close();
    return false;
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db_, 1);
  std::string why;
  if (!exec("PRAGMA journal_mode=WAL", &why) ||
      !exec(durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF", &why) ||
      !exec("PRAGMA foreign_keys=ON", &why)) {
    set_error(error, path + ": " + why);
    close();
    return false;
  }
  return true;
}

void Database::close() {
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

bool Database::exec(const char* fixed_sql, std::string* error) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, fixed_sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    set_error(error, message ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    return false;
  }
  return true;
}

const char* Database::last_error() const { return db_ ? sqlite3_errmsg(db_) : "not open"; }

Statement::~Statement() { finalize(); }

bool Statement::prepare(Database& db, const char* fixed_sql, std::string* error) {
  finalize();
  int rc = sqlite3_prepare_v3(db.handle(), fixed_sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_,
                              nullptr);
  if (rc != SQLITE_OK) {
    set_error(error, std::string(db.last_error()) + " in: " + fixed_sql);
    stmt_ = nullptr;
    return false;
  }
  return true;
}

void Statement::finalize() {
  if (stmt_) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Query::Query(Statement& statement) : stmt_(statement.handle()) {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Query::~Query() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Query& Query::bind(int index, int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Query& Query::bind_text(int index, std::string_view text) {
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Query& Query::bind_blob(int index, std::span<const char> bytes) {
  // A zero-length blob still binds as a blob, not as NULL.
  static const char empty = 0;
  sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &empty : bytes.data(), bytes.size(),
                      SQLITE_TRANSIENT);
  return *this;
}

int Query::step() { return sqlite3_step(stmt_); }

bool Query::run() { return step() == SQLITE_DONE; }

int64_t Query::column_int(int index) const { return sqlite3_column_int64(stmt_, index); }

std::string Query::column_text(int index) const {
  const unsigned char* text = sqlite3_column_text(stmt_, index);
  int size = sqlite3_column_bytes(stmt_, index);
  return text ? std::string(reinterpret_cast<const char*>(text), size) : std::string();
}

std::span<const char> Query::column_blob(int index) const {
  const void* data = sqlite3_column_blob(stmt_, index);
  int size = sqlite3_column_bytes(stmt_, index);
  if (!data || size <= 0) return {};
  return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}

Transaction::Transaction(Database& db) : db_(db) { began_ = db_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (began_ && !done_) db_.exec("ROLLBACK");
}

bool Transaction::commit() {
  if (!began_ || done_) return false;
  done_ = db_.exec("COMMIT");
  return done_;
}

}  // namespace host::sql
