// Reads held across a host run (sql::ReadScope): one snapshot per connection, ended
// before any write on the same file, so writes and later reads behave as without it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/sqlite_util.h"

namespace {

using host::sql::Database;
using host::sql::Query;
using host::sql::ReadScope;
using host::sql::Statement;
using host::sql::Transaction;

class ReadScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/torva-scope-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/t.db";
    ASSERT_TRUE(a_.open(path_, false, nullptr));
    ASSERT_TRUE(a_.exec("CREATE TABLE t(k INTEGER PRIMARY KEY, v INTEGER)"));
    ASSERT_TRUE(a_.exec("INSERT INTO t VALUES(1, 10)"));
    ASSERT_TRUE(b_.open(path_, false, nullptr));
    for (Database* db : {&a_, &b_}) {
      Handles& h = db == &a_ ? ha_ : hb_;
      ASSERT_TRUE(h.read.prepare(*db, "SELECT v FROM t WHERE k = 1"));
      ASSERT_TRUE(h.write.prepare(*db, "UPDATE t SET v = ?1 WHERE k = 1"));
    }
    // Another process's connection: not one of the host's, so never held.
    ASSERT_EQ(sqlite3_open(path_.c_str(), &other_), SQLITE_OK);
    sqlite3_busy_timeout(other_, 5000);
  }
  void TearDown() override {
    host::sql::keep_reads_after_scopes(false);
    sqlite3_close(other_);
    for (Handles* h : {&ha_, &hb_}) {
      h->read.finalize();
      h->write.finalize();
    }
    a_.close();
    b_.close();
    std::filesystem::remove_all(dir_);
  }
  struct Handles {
    Statement read, write;
  };
  static int64_t value(Handles& h) {
    Query q(h.read);
    return q.step() == SQLITE_ROW ? q.column_int(0) : -1;
  }
  static bool set(Handles& h, int64_t v) {
    Query q(h.write);
    q.bind(1, v);
    return q.run();
  }
  void other_sets(int v) {
    const std::string sql = "UPDATE t SET v = " + std::to_string(v) + " WHERE k = 1";
    ASSERT_EQ(sqlite3_exec(other_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }

  std::string dir_, path_;
  Database a_, b_;
  Handles ha_, hb_;
  sqlite3* other_ = nullptr;
};

TEST_F(ReadScopeTest, ReadsShareOneSnapshotUntilTheScopeEnds) {
  {
    ReadScope scope;
    EXPECT_EQ(value(ha_), 10);
    EXPECT_FALSE(sqlite3_get_autocommit(a_.handle())) << "the read is held";
    other_sets(11);   // another process writes meanwhile: it does not block, and is not seen yet
    EXPECT_EQ(value(ha_), 10);
  }
  EXPECT_TRUE(sqlite3_get_autocommit(a_.handle()));
  EXPECT_EQ(value(ha_), 11);
}

TEST_F(ReadScopeTest, AWriteOnTheSameFileEndsHeldReadsSoLaterReadsSeeIt) {
  ReadScope scope;
  EXPECT_EQ(value(ha_), 10);
  EXPECT_EQ(value(hb_), 10);
  other_sets(12);
  ASSERT_TRUE(set(hb_, 20));   // a statement write through another of the host's connections
  EXPECT_EQ(value(ha_), 20);
  ASSERT_TRUE(set(ha_, 30));   // and through the reading connection itself
  EXPECT_EQ(value(hb_), 30);
  {
    Transaction tx(a_);        // BEGIN IMMEDIATE after a held read: no nested transaction
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(set(ha_, 40));
    ASSERT_TRUE(tx.commit());
  }
  EXPECT_EQ(value(hb_), 40);
  int v = 0;
  ASSERT_EQ(sqlite3_exec(other_, "SELECT v FROM t WHERE k = 1",
                         [](void* out, int, char** cols, char**) {
                           *static_cast<int*>(out) = std::atoi(cols[0]);
                           return 0;
                         },
                         &v, nullptr),
            SQLITE_OK);
  EXPECT_EQ(v, 40) << "every write was committed at once";
}

TEST_F(ReadScopeTest, ClosingAConnectionWithAHeldReadEndsIt) {
  ReadScope scope;
  EXPECT_EQ(value(hb_), 10);
  hb_.read.finalize();
  hb_.write.finalize();
  b_.close();
  ASSERT_TRUE(set(ha_, 50));
  EXPECT_EQ(value(ha_), 50);
}

TEST_F(ReadScopeTest, KeptReadsOutliveTheirScopeUntilEndedOrAWriteOfTheFile) {
  host::sql::keep_reads_after_scopes(true);
  {
    ReadScope scope;
    EXPECT_EQ(value(ha_), 10);
  }
  EXPECT_TRUE(host::sql::reads_held());
  other_sets(11);
  EXPECT_EQ(value(ha_), 10) << "a read outside a scope runs in the held snapshot";
  ASSERT_TRUE(set(hb_, 20));   // a write outside any scope still ends held reads first
  EXPECT_FALSE(host::sql::reads_held());
  EXPECT_EQ(value(ha_), 20);
  {
    ReadScope scope;
    EXPECT_EQ(value(ha_), 20);
    host::sql::end_held_reads();   // inside a scope: its reads stay
    EXPECT_TRUE(host::sql::reads_held());
  }
  other_sets(21);
  EXPECT_EQ(value(ha_), 20);
  host::sql::end_held_reads();
  EXPECT_EQ(value(ha_), 21);
  host::sql::keep_reads_after_scopes(false);
  EXPECT_FALSE(host::sql::reads_held());
}

TEST_F(ReadScopeTest, AWriteIsReportedSeenOnlyOnceNoReaderHoldsAnOlderSnapshot) {
  // other_ plays the running board holding a read; b_ the tool that writes beside it.
  ASSERT_EQ(sqlite3_exec(other_, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  int v = 0;
  auto read_other = [&] {
    sqlite3_exec(other_, "SELECT v FROM t WHERE k = 1",
                 [](void* out, int, char** cols, char**) {
                   *static_cast<int*>(out) = std::atoi(cols[0]);
                   return 0;
                 },
                 &v, nullptr);
    return v;
  };
  EXPECT_EQ(read_other(), 10);
  ASSERT_TRUE(set(hb_, 70));
  EXPECT_FALSE(host::sql::wait_until_writes_seen(std::chrono::milliseconds(30)));
  EXPECT_EQ(read_other(), 10) << "the reader's snapshot is older than the write";
  ASSERT_EQ(sqlite3_exec(other_, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_TRUE(host::sql::wait_until_writes_seen(std::chrono::milliseconds(2000)));
  EXPECT_EQ(read_other(), 70);
  EXPECT_TRUE(host::sql::wait_until_writes_seen(std::chrono::milliseconds(0))) << "nothing left to wait for";
}

}  // namespace
