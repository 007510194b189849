// Thin RAII wrappers around SQLite for the host's databases.
//
// Guarantees:
//  - Database opens a file in WAL mode with synchronous=FULL (durable) or OFF, a busy
//    timeout, and foreign keys on; it closes the connection when destroyed.
//  - Statement is always a prepared statement: data reaches SQL only through bind().
//  - Query resets a statement and clears its bindings when it starts and again when it
//    ends, so no statement keeps a read transaction open between calls.
//  - Inside a ReadScope, the first read of a connection begins a read transaction that
//    the connection keeps until the scope ends, so the reads of one host round share
//    one snapshot and one set of file locks. Before any write (a statement that is not
//    read-only, a Transaction, an exec) every held read on the same database file is
//    ended first, so the write runs as it would without the scope and every later read
//    sees it. Outside a scope nothing changes. Serving thread only.
//  - With keep_reads_after_scopes(true) the outermost scope leaves its reads held when it
//    ends: the owner ends them with end_held_reads (the board's event loop, within its
//    read_hold_ms). The write rule above holds for held reads as well, inside a scope or
//    not. A read outside a scope runs in the held transaction, if any.
//  - held_read names what the read transaction a connection holds now reads, with a
//    number: what was read under the same number is still what that connection would read
//    again. A read transaction keeps the number of the one before it on the same
//    connection when the file's data version is unchanged (no connection of any process
//    committed to it between, and no write of this process ended the read before); else
//    it gets a number no read transaction of the process had before. read_now begins the
//    held read first inside a scope, so a caller can know before any query whether what
//    it kept still holds.
//  - wait_until_writes_seen, for a process beside the board (the sysop tool): returns once
//    no reader of another connection still holds a snapshot older than this process's
//    last commit on each file, or when the limit has passed; it reports which.
//  - Transaction commits only when commit() is called; otherwise it rolls back.
//  - A commit is checked before its statement returns: when the database file was moved
//    or removed while open (SQLITE_FCNTL_HAS_MOVED), the process stops with a fatal line
//    on stderr and in the audit log (stop_if_moved), so no write that went to a file no
//    one will see again is ever acknowledged.
//  - Checkpointer moves a database's WAL into the database file from a thread of its
//    own, so the serving thread never waits for a large checkpoint; it touches nothing
//    but its own connection and the WAL counts it shares with the serving connection.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace host::sql {

// Stop the process (fatal line, exit status 3) when db's main file was moved or removed
// since it was opened. Does not return then.
void stop_if_moved(sqlite3* db);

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

// Reads between construction and destruction share one read transaction per connection
// (see above). Scopes nest; the outermost one ends the held reads.
class ReadScope {
 public:
  ReadScope();
  ~ReadScope();
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;
};

// Whether the outermost ReadScope leaves its reads held when it ends (default: no).
void keep_reads_after_scopes(bool keep);
// True while any connection holds a read transaction of a scope.
bool reads_held();
// End every held read (no-op inside a scope: its reads stay until it ends).
void end_held_reads();
// What the read transaction db holds for a scope or past one reads, as a number (above);
// 0 when it holds none.
uint64_t held_read(sqlite3* db);
// held_read, after beginning the held read when db holds none and a scope is open.
uint64_t read_now(sqlite3* db);
// Wait (polling passive checkpoints every millisecond) until the last commit of each
// connection of this process is in every other reader's snapshot; false when limit ran out.
bool wait_until_writes_seen(std::chrono::milliseconds limit);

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

// Checkpoints of one database in WAL mode, kept off the serving connection's path.
//
// The serving connection's auto-checkpoint is replaced by a commit hook: once the WAL
// holds kStartFrames frames, the background thread copies them into the database file
// with PASSIVE checkpoints (which never block a writer) through a connection of its
// own. When it has caught up, the serving connection copies the few frames written
// meanwhile itself, so the whole WAL is in the database file and the next write starts
// the WAL again from its beginning: the WAL stays near kStartFrames frames however long
// the writing goes on, and no commit waits for more than those few frames.
class Checkpointer {
 public:
  static constexpr int kStartFrames = 1000;

  Checkpointer() = default;
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Take over checkpoints of the database at path that db serves; false with a reason
  // (db then keeps SQLite's own auto-checkpoint).
  bool start(Database& db, const std::string& path, bool durable, std::string* error);
  // Join the thread and checkpoint what is left through the serving connection.
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  static int on_commit(void* self, sqlite3* db, const char* schema, int frames);
  void after_commit(sqlite3* db, int frames);
  void run();

  Database own_;
  sqlite3* serving_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;          // guarded by mutex_
  bool stopping_ = false;           // guarded by mutex_
  bool request_pending_ = false;    // serving thread only: a request is not yet answered
  std::atomic<int> caught_up_at_{0};   // frames in the WAL already copied, 0 while copying
};

}  // namespace host::sql
