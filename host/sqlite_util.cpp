// RAII wrappers around SQLite: connections, prepared statements, transactions, and
// the background checkpointer.
#include "host/sqlite_util.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "host/storage.h"

namespace host::sql {

namespace {
constexpr int kBusyTimeoutMs = 5000;
// The background thread has caught up when at most this many frames are left; the
// serving connection copies those (and what came meanwhile) itself.
constexpr int kCatchUpFrames = 64;
// Passes the background thread makes per request before it hands over whatever is left,
// so a disk slower than the writer still sees the WAL started again.
constexpr int kMaxPasses = 4;
// What the background thread reports when its checkpoint could not run.
constexpr int kCheckpointFailed = -1;

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Every open connection, for the reads held in a ReadScope.
struct OpenConnection {
  sqlite3* db = nullptr;
  std::string file;               // the main database's file name
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* end = nullptr;
  sqlite3_stmt* touch = nullptr;  // a read that takes the transaction's snapshot
  bool reading = false;           // a read transaction of the scope is open
  uint64_t read_number = 0;       // what it reads, while reading; after it, what it read (0: unknown)
  int data_version = 0;           // the file's data version under read_number
  int committed_frames = 0;       // the WAL's length after this connection's last commit
};

std::vector<OpenConnection> g_connections;
int g_scope_depth = 0;
std::size_t g_held = 0;           // connections with reading set
bool g_keep_reads = false;        // the outermost scope leaves its reads held
uint64_t g_reads_begun = 0;       // read transactions begun for scopes, ever

OpenConnection* find_connection(sqlite3* db) {
  for (auto& c : g_connections)
    if (c.db == db) return &c;
  return nullptr;
}

void run_fixed(sqlite3* db, sqlite3_stmt* stmt) {
  sqlite3_step(stmt);
  sqlite3_reset(stmt);
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void end_read(OpenConnection& c) {
  if (!c.reading) return;
  c.reading = false;
  --g_held;
  if (!sqlite3_get_autocommit(c.db)) run_fixed(c.db, c.end);
}

// Before a write through db: end every held read on the same file, and forget what
// every connection on it read (the write changes it).
void before_write(sqlite3* db) {
  const OpenConnection* writer = find_connection(db);
  for (auto& c : g_connections) {
    if (c.db != db && (writer == nullptr || c.file != writer->file)) continue;
    end_read(c);
    c.read_number = 0;
  }
}

// Begin c's held read and take its snapshot. It keeps the number of the read before it
// when the file's data version is the same (no connection of any process committed to it
// since, and no write of this process came between); else it gets a new one.
void begin_read(OpenConnection& c) {
  sqlite3_step(c.begin);
  sqlite3_reset(c.begin);
  if (sqlite3_get_autocommit(c.db)) return;   // did not begin: the read runs on its own
  c.reading = true;
  ++g_held;
  int version = 0;
  const bool taken = sqlite3_step(c.touch) == SQLITE_ROW;
  sqlite3_reset(c.touch);
  if (taken && sqlite3_file_control(c.db, "main", SQLITE_FCNTL_DATA_VERSION, &version) == SQLITE_OK &&
      c.read_number != 0 && version == c.data_version) {
    return;
  }
  c.read_number = ++g_reads_begun;
  c.data_version = taken ? version : 0;
}

void before_step(sqlite3_stmt* stmt) {
  sqlite3* db = sqlite3_db_handle(stmt);
  if (!sqlite3_stmt_readonly(stmt)) {
    before_write(db);
    return;
  }
  if (g_scope_depth == 0 || !sqlite3_get_autocommit(db)) return;
  OpenConnection* c = find_connection(db);
  if (c == nullptr || c->reading || c->begin == nullptr) return;
  begin_read(*c);
}

void forget_connection(sqlite3* db) {
  OpenConnection* c = find_connection(db);
  if (c == nullptr) return;
  end_read(*c);
  sqlite3_finalize(c->begin);
  sqlite3_finalize(c->end);
  sqlite3_finalize(c->touch);
  *c = std::move(g_connections.back());
  g_connections.pop_back();
}

// The WAL hook of a connection without a Checkpointer: SQLite's own auto-checkpoint, after
// the check that the database is still where it was opened.
// A commit of db left frames frames in its WAL.
void note_commit(sqlite3* db, int frames) {
  if (OpenConnection* c = find_connection(db)) c->committed_frames = frames;
}

int on_commit_plain(void*, sqlite3* db, const char* schema, int frames) {
  stop_if_moved(db);
  note_commit(db, frames);
  if (frames >= Checkpointer::kStartFrames) sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

void watch_plain_commits(sqlite3* db) { sqlite3_wal_hook(db, &on_commit_plain, nullptr); }
}  // namespace

ReadScope::ReadScope() { ++g_scope_depth; }

ReadScope::~ReadScope() {
  if (--g_scope_depth > 0 || g_keep_reads) return;
  end_held_reads();
}

void keep_reads_after_scopes(bool keep) {
  g_keep_reads = keep;
  if (!keep) end_held_reads();
}

bool reads_held() { return g_held > 0; }

void end_held_reads() {
  if (g_scope_depth > 0 || g_held == 0) return;
  for (auto& c : g_connections) end_read(c);
}

uint64_t held_read(sqlite3* db) {
  if (g_held == 0) return 0;
  const OpenConnection* c = find_connection(db);
  return c != nullptr && c->reading && !sqlite3_get_autocommit(db) ? c->read_number : 0;
}

uint64_t read_now(sqlite3* db) {
  if (g_scope_depth > 0 && sqlite3_get_autocommit(db)) {
    OpenConnection* c = find_connection(db);
    if (c != nullptr && !c->reading && c->begin != nullptr && c->touch != nullptr) begin_read(*c);
  }
  return held_read(db);
}

// A reader of another connection keeps a snapshot older than a commit that left F frames
// in the WAL for as long as a passive checkpoint cannot copy the WAL up to frame F (a
// reader's snapshot bounds what may be copied); a WAL started again (shorter than F) was
// given up by every reader of the old one.
bool wait_until_writes_seen(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (auto& c : g_connections) {
    if (c.committed_frames <= 0) continue;
    end_read(c);
    for (;;) {
      int log = 0, copied = 0;
      const int rc = sqlite3_wal_checkpoint_v2(c.db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
      if (rc != SQLITE_OK && rc != SQLITE_BUSY) break;   // not a WAL: nothing is held apart
      if (log < c.committed_frames || copied >= c.committed_frames) break;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    c.committed_frames = 0;
  }
  return true;
}

void stop_if_moved(sqlite3* db) {
  int moved = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved == 0) return;
  const char* name = sqlite3_db_filename(db, "main");
  const std::string path = name ? name : "a database";
  std::fprintf(stderr,
               "torva: fatal: %s was moved or removed while the board had it open; stopping so that "
               "no write to it is acknowledged\n",
               path.c_str());
  host::audit("fatal", path + " was moved or removed while open");
  std::fflush(nullptr);
  std::_Exit(3);
}

Database::~Database() { close(); }

bool Database::open(const std::string& path, bool durable, std::string* error) {
  close();
  // No memory statistics: they take a global mutex on every allocation. Only possible
  // before SQLite is first used; later it changes nothing.
  static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)configured;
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
  watch_plain_commits(db_);
  OpenConnection c;
  c.db = db_;
  const char* file = sqlite3_db_filename(db_, "main");
  c.file = file ? file : path;
  sqlite3_prepare_v3(db_, "BEGIN", -1, SQLITE_PREPARE_PERSISTENT, &c.begin, nullptr);
  sqlite3_prepare_v3(db_, "COMMIT", -1, SQLITE_PREPARE_PERSISTENT, &c.end, nullptr);
  sqlite3_prepare_v3(db_, "PRAGMA schema_version", -1, SQLITE_PREPARE_PERSISTENT, &c.touch, nullptr);
  g_connections.push_back(std::move(c));
  return true;
}

void Database::close() {
  if (db_) {
    forget_connection(db_);
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

bool Database::exec(const char* fixed_sql, std::string* error) {
  before_write(db_);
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

int Query::step() {
  if (g_scope_depth > 0 || g_held > 0) before_step(stmt_);
  return sqlite3_step(stmt_);
}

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

Checkpointer::~Checkpointer() { stop(); }

bool Checkpointer::start(Database& db, const std::string& path, bool durable,
                         std::string* error) {
  stop();
  if (sqlite3_threadsafe() == 0) {
    set_error(error, "the SQLite library is built without threads");
    return false;
  }
  if (!own_.open(path, durable, error)) return false;
  serving_ = db.handle();
  // Replaces SQLite's auto-checkpoint on the serving connection.
  sqlite3_wal_hook(serving_, &Checkpointer::on_commit, this);
  // The thread takes no signals: they stay with the threads that wait for them (a
  // signalfd, the default action), whatever mask those set up later.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    thread_ = std::thread(&Checkpointer::run, this);
    pthread_setname_np(thread_.native_handle(), "torva-checkpt");
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  } catch (const std::system_error& e) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    watch_plain_commits(serving_);
    serving_ = nullptr;
    own_.close();
    set_error(error, std::string("no checkpoint thread: ") + e.what());
    return false;
  }
  return true;
}

void Checkpointer::stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  own_.close();
  if (serving_) {
    watch_plain_commits(serving_);
    sqlite3_wal_checkpoint_v2(serving_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    serving_ = nullptr;
  }
  stopping_ = false;
  requested_ = false;
  request_pending_ = false;
  caught_up_at_.store(0);
}

int Checkpointer::on_commit(void* self, sqlite3* db, const char*, int frames) {
  stop_if_moved(db);
  note_commit(db, frames);
  static_cast<Checkpointer*>(self)->after_commit(db, frames);
  return SQLITE_OK;
}

// Runs on the serving thread after every commit; frames is the WAL's length.
void Checkpointer::after_commit(sqlite3* db, int frames) {
  int copied = caught_up_at_.exchange(0);
  if (copied != 0) {
    request_pending_ = false;
    // Copy only what was written since the background pass; a WAL started again
    // meanwhile (shorter than what was copied) needs nothing.
    if (copied > 0 && frames >= copied) {
      int log = 0, done = 0;
      if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &done) ==
              SQLITE_OK &&
          log == done)
        return;
    }
  }
  if (frames < kStartFrames || request_pending_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_ = true;
  }
  request_pending_ = true;
  wake_.notify_one();
}

void Checkpointer::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return requested_ || stopping_; });
    if (stopping_) return;
    requested_ = false;
    lock.unlock();
    int rc = SQLITE_OK, log = 0, copied = 0;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
      rc = sqlite3_wal_checkpoint_v2(own_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log,
                                     &copied);
      if (rc != SQLITE_OK || log - copied <= kCatchUpFrames) break;
    }
    caught_up_at_.store(rc == SQLITE_OK && copied > 0 ? copied : kCheckpointFailed);
    lock.lock();
  }
}

}  // namespace host::sql
