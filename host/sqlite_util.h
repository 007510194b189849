// Thin RAII wrappers around SQLite for the host's databases.
//
// Guarantees:
//  - Database opens a file in WAL mode with synchronous=FULL (durable) or OFF, a busy
//    timeout, and foreign keys on; it closes the connection when destroyed.
//  - Statement is always a prepared statement: data reaches SQL only through bind().
//  - Query resets a statement and clears its bindings when it starts and again when it
//    ends, so no statement keeps a read transaction open between calls.
//  - Transaction commits only when commit() is called; otherwise it rolls back.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace host::sql {

class Database {
 public:
  Database() = default;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Open (creating when missing) the database file at path; false with a reason.
  bool open(const std::string& path, bool durable, std::string* error);
  void close();
  bool is_open() const { return db_ != nullptr; }
  // Run fixed SQL text (schema, pragmas); never text built from data.
  bool exec(const char* fixed_sql, std::string* error = nullptr);
  sqlite3* handle() const { return db_; }
  const char* last_error() const;

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool prepare(Database& db, const char* fixed_sql, std::string* error = nullptr);
  void finalize();
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// One use of a prepared statement: bind, step, read columns.
class Query {
 public:
  explicit Query(Statement& statement);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& bind(int index, int64_t value);
  Query& bind_text(int index, std::string_view text);
  Query& bind_blob(int index, std::span<const char> bytes);

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  // Step a statement that returns no rows; true when it ran to the end.
  bool run();

  int64_t column_int(int index) const;
  std::string column_text(int index) const;
  std::span<const char> column_blob(int index) const;

 private:
  sqlite3_stmt* stmt_;
};

class Transaction {
 public:
  explicit Transaction(Database& db);   // BEGIN IMMEDIATE
  ~Transaction();                       // ROLLBACK unless committed
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool ok() const { return began_; }
  bool commit();

 private:
  Database& db_;
  bool began_ = false;
  bool done_ = false;
};

}  // namespace host::sql
