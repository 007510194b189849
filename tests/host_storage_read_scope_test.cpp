// Reads held across a host run (sql::ReadScope): one snapshot per connection, ended
// before any write on the same file, so writes and later reads behave as without it;
// a record file reads a record again, and steps in key order again, from memory only
// within such a snapshot.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "host/record_file_internal.h"
#include "host/sqlite_util.h"
#include "host/storage.h"
#include "tests/support/temp_data_dir.h"

namespace {

using host::sql::Database;
using host::sql::Query;
using host::sql::ReadScope;
using host::sql::Statement;
using host::sql::Transaction;

// Two of the host's own connections and one plain SQLite connection work on the same file, so a
// test can tell what a held read hides from what a write must reveal. The first tests follow a
// single value through scopes, writes and kept reads; the next fixture does the same with a record
// file and counts how often its statements run, which shows whether an answer came from memory.
// The last test applies that count to the check of a user's key. Keeping reads after a scope is a
// switch outside the fixtures, so each test that turns it on has to see it turned off again.
class ReadScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/torva-scope-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/t.db";
    ASSERT_TRUE(a_.open(path_, false, nullptr));
    ASSERT_TRUE(a_.exec("CREATE TABLE t(k INTEGER PRIMARY KEY, v INTEGER)"));
    ASSERT_TRUE(a_.exec("INSERT INTO t VALUES(1, 10)"));
    ASSERT_TRUE(b_.open(path_, false, nullptr));
    // The statements are prepared once the table exists, because SQLite checks the names in them
    // while preparing.
    for (Database* db : {&a_, &b_}) {
      Handles& h = db == &a_ ? ha_ : hb_;
      ASSERT_TRUE(h.read.prepare(*db, "SELECT v FROM t WHERE k = 1"));
      ASSERT_TRUE(h.write.prepare(*db, "UPDATE t SET v = ?1 WHERE k = 1"));
    }
    // Another process's connection: not one of the host's, so never held.
    ASSERT_EQ(sqlite3_open(path_.c_str(), &other_), SQLITE_OK);
    // A writer that meets another's lock waits up to five seconds instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(other_, 5000);
  }
  // Statements go before their connections, since SQLite will not fully close a connection that
  // still has some. other_ may still be null after a failed SetUp, which sqlite3_close accepts.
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
  // Gives -1 when no row comes back, a value that no test stores, so a failed read cannot pass for
  // a real one.
  static int64_t value(Handles& h) {
    Query q(h.read);
    return q.step() == SQLITE_ROW ? q.column_int(0) : -1;
  }
  // Goes through the host's own statement layer, which is what ends held reads before the write
  // runs.
  static bool set(Handles& h, int64_t v) {
    Query q(h.write);
    q.bind(1, v);
    return q.run();
  }
  // Bypasses the host's layer altogether, so the host learns of this commit only from the file.
  // Each call commits at once, as no transaction is open on other_ in the tests that use it.
  void other_sets(int v) {
    const std::string sql = "UPDATE t SET v = " + std::to_string(v) + " WHERE k = 1";
    ASSERT_EQ(sqlite3_exec(other_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }

  std::string dir_, path_;
  // The handles are declared after the databases and are therefore destroyed before them.
  Database a_, b_;
  Handles ha_, hb_;
  sqlite3* other_ = nullptr;
};

TEST_F(ReadScopeTest, ReadsShareOneSnapshotUntilTheScopeEnds) {
  {
    ReadScope scope;
    EXPECT_EQ(value(ha_), 10);
    // SQLite leaves autocommit mode while a transaction is open, so false here means that the
    // finished query left its read transaction behind.
    EXPECT_FALSE(sqlite3_get_autocommit(a_.handle())) << "the read is held";
    other_sets(11);   // another process writes meanwhile: it does not block, and is not seen yet
    EXPECT_EQ(value(ha_), 10);
  }
  // The end of the scope closes the transaction; the next read starts a new snapshot and finds the
  // 11 written meanwhile.
  EXPECT_TRUE(sqlite3_get_autocommit(a_.handle()));
  EXPECT_EQ(value(ha_), 11);
}

TEST_F(ReadScopeTest, AWriteOnTheSameFileEndsHeldReadsSoLaterReadsSeeIt) {
  ReadScope scope;
  EXPECT_EQ(value(ha_), 10);
  EXPECT_EQ(value(hb_), 10);
  // Both connections now hold a snapshot from before this commit. SQLite refuses to turn such an
  // old read into a write, so the update below can succeed only if b_ gives up its held read
  // first.
  other_sets(12);
  ASSERT_TRUE(set(hb_, 20));   // a statement write through another of the host's connections
  // a_ did not write, yet it must see 20: the write ended the held reads of every host connection
  // on the file, not just its own.
  EXPECT_EQ(value(ha_), 20);
  ASSERT_TRUE(set(ha_, 30));   // and through the reading connection itself
  EXPECT_EQ(value(hb_), 30);
  {
    // SQLite does not allow BEGIN inside an open transaction, so the read held by the query above
    // has to end before this one starts.
    Transaction tx(a_);        // BEGIN IMMEDIATE after a held read: no nested transaction
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(set(ha_, 40));
    ASSERT_TRUE(tx.commit());
  }
  EXPECT_EQ(value(hb_), 40);
  int v = 0;
  // Asked through the plain connection, which can see committed data only; a write left waiting in
  // a host transaction would show up here as an older value.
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
  // The connection goes while the scope is still open, so the write below, which ends held reads
  // on this file, must no longer reach for it. TearDown finalizes and closes the same objects
  // again, so both calls have to bear repeating.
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
  // With the switch on, the end of the scope leaves the snapshot open, so 11 stays hidden until
  // the write through b_ ends it.
  EXPECT_TRUE(host::sql::reads_held());
  other_sets(11);
  EXPECT_EQ(value(ha_), 10) << "a read outside a scope runs in the held snapshot";
  ASSERT_TRUE(set(hb_, 20));   // a write outside any scope still ends held reads first
  EXPECT_FALSE(host::sql::reads_held());
  EXPECT_EQ(value(ha_), 20);
  {
    ReadScope scope;
    EXPECT_EQ(value(ha_), 20);
    // Ending held reads has no effect while a scope is open, because the code inside it counts on
    // one snapshot throughout.
    host::sql::end_held_reads();   // inside a scope: its reads stay
    EXPECT_TRUE(host::sql::reads_held());
  }
  other_sets(21);
  // The scope has closed but its snapshot is still kept, so the 21 just committed shows only after
  // the explicit end below.
  EXPECT_EQ(value(ha_), 20);
  host::sql::end_held_reads();
  EXPECT_EQ(value(ha_), 21);
  host::sql::keep_reads_after_scopes(false);
  EXPECT_FALSE(host::sql::reads_held());
}

// A held read's number says whether what was read under an earlier one still holds: the
// same while no connection committed to the file, a new one after any commit.
TEST_F(ReadScopeTest, AHeldReadKeepsTheNumberOfTheOneBeforeWhileNoCommitChangedTheFile) {
  host::sql::keep_reads_after_scopes(true);
  // Each call takes one complete held read. The number is asked for inside the scope, after a
  // query has begun the read; the end comes after the scope has closed, since within it the call
  // would leave the read in place and the next number would be no news.
  const auto read_number = [this] {
    uint64_t n = 0;
    {
      ReadScope scope;
      EXPECT_GT(value(ha_), 0);
      n = host::sql::held_read(a_.handle());
    }
    host::sql::end_held_reads();
    return n;
  };
  const uint64_t first = read_number();
  // Zero is kept for "no read is held", as the last check of this test shows, so a real number
  // must differ from it.
  ASSERT_NE(first, 0u);
  EXPECT_EQ(read_number(), first) << "nothing committed";
  {
    ReadScope scope;
    EXPECT_EQ(host::sql::read_now(a_.handle()), first) << "read_now begins the held read before any query";
    EXPECT_TRUE(host::sql::reads_held());
  }
  host::sql::end_held_reads();
  struct Case {
    const char* what;
    std::function<void()> commit;
  };
  const std::vector<Case> cases = {
      {"another process", [this] { other_sets(30); }},
      {"another connection of this process", [this] { ASSERT_TRUE(set(hb_, 31)); }},
      {"the same connection", [this] { ASSERT_TRUE(set(ha_, 32)); }},
  };
  uint64_t before = first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.commit();
    const uint64_t now = read_number();
    EXPECT_NE(now, before);
    // A second read with no commit in between must give the same number again, so the number moves
    // with commits and not with each read.
    EXPECT_EQ(read_number(), now);
    before = now;
  }
  EXPECT_EQ(host::sql::read_now(a_.handle()), 0u) << "outside a scope nothing is begun";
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
  // BEGIN alone takes no snapshot in SQLite; the first SELECT does. Without this read before the
  // write, other_ would have nothing old to hold on to.
  EXPECT_EQ(read_other(), 10);
  ASSERT_TRUE(set(hb_, 70));
  // The reader keeps its transaction open, so the wait has to run out its 30 milliseconds and
  // report false.
  EXPECT_FALSE(host::sql::wait_until_writes_seen(std::chrono::milliseconds(30)));
  EXPECT_EQ(read_other(), 10) << "the reader's snapshot is older than the write";
  ASSERT_EQ(sqlite3_exec(other_, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  // Once the reader has committed, no older snapshot is left and the wait can end before its two
  // seconds are over.
  EXPECT_TRUE(host::sql::wait_until_writes_seen(std::chrono::milliseconds(2000)));
  EXPECT_EQ(read_other(), 70);
  EXPECT_TRUE(host::sql::wait_until_writes_seen(std::chrono::milliseconds(0))) << "nothing left to wait for";
}

// A listing reads each record by position and by name right after stepping onto it; under
// one held read those come from memory, and anything that may have changed the record
// since makes them read the file again.
class RecordReadAgainTest : public ::testing::Test {
 public:
  static constexpr uint16_t kLength = 64;
  // Reads are kept only from here on, after the two inserts, so every test starts with ALPHA and
  // BRAVO stored and no read held over from the setup.
  void SetUp() override {
    dir_.open();
    file_ = host::detail::open_record_file(dir_.path("FORMS.DAT"), "FORMS.DAT", kLength,
                                           host::detail::KeyForm::kText, nullptr);
    ASSERT_NE(file_, nullptr);
    host_select_file(file_);
    for (const char* key : {"ALPHA", "BRAVO"}) ASSERT_EQ(put(key, "one"), 1);
    host::sql::keep_reads_after_scopes(true);
  }
  void TearDown() override {
    host::sql::keep_reads_after_scopes(false);
    // Undoes the selection made in SetUp, before the file is closed, so that the closed file is
    // not left selected.
    host_restore_file();
    host::detail::close_record_file(file_);
  }
  // A record is the key, a NUL and the payload: ALPHA with "one" is 5 + 1 + 3 = 9 bytes. No NUL
  // follows the payload.
  static int16_t put(const std::string& key, const std::string& payload) {
    std::string r = key + '\0' + payload;
    return host_insert_record(r.data(), static_cast<uint16_t>(r.size()));
  }
  // Skips the key and its NUL. As the payload is stored without a terminator, the caller's buffer
  // has to be zeroed beforehand.
  static std::string payload(const char* record) { return std::string(record + std::strlen(record) + 1); }
  // Adds up how often SQLite has started the four reading statements of this handle. The final 0
  // leaves the counters running, so tests compare two readings; writes are not part of the sum.
  int queries() const {
    int n = 0;
    for (const host::sql::Statement* s : {&file_->get_equal, &file_->by_id, &file_->first, &file_->next})
      n += sqlite3_stmt_status(s->handle(), SQLITE_STMTSTATUS_RUN, 0);
    return n;
  }
  // Step onto BRAVO under a held read, as a listing does.
  int32_t stand_on_bravo() {
    // The scope ends on return, but its read stays held because SetUp turned the switch on. The
    // caller's next reads therefore run in the same snapshot.
    host::sql::ReadScope scope;
    EXPECT_EQ(host_first_record(nullptr, 0, kFirstKeyOnly), 1);
    EXPECT_EQ(host_next_record(nullptr, 0, kNextKeyOnly), 1);
    return host_position(0);
  }
  // Every record in key order as "KEY=payload", read as a listing does: step, read again
  // by position, and by name after the step.
  std::vector<std::string> listing() {
    host::sql::ReadScope scope;
    std::vector<std::string> seen;
    char record[kLength] = {};
    for (int16_t more = host_first_record(nullptr, 0, kFirstKeyOnly); more != 0;
         more = host_next_record(nullptr, 0, kNextKeyOnly)) {
      EXPECT_EQ(host_get_at(record, host_position(0), 0), 1);
      seen.push_back(std::string(record) + "=" + payload(record));
      // Reading by name sets the handle on the same record again, so the next step goes on from it
      // and no record is skipped or seen twice.
      EXPECT_EQ(host_acquire(nullptr, record, 0, kGetEqual), 1);
    }
    return seen;
  }
  // Opens and closes its own connection, so nothing of it holds a lock or a snapshot when the host
  // reads next. Each statement in the text commits by itself unless the text opens a transaction.
  void other_process_runs(const std::string& sql) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.path("FORMS.DAT").c_str(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 5000);
    EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
  }
  void other_process_sets(const std::string& text) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.path("FORMS.DAT").c_str(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 5000);
    // The data repeats the key before the NUL, so both have to agree. Joining with || gives text,
    // and the cast stores it as the blob a record is, with the bytes behind the NUL kept.
    const std::string sql = "UPDATE records SET data = CAST('BRAVO' || x'00' || '" + text +
                            "' AS BLOB) WHERE key = 'BRAVO'";
    EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
  }

  testsupport::TempDataDir dir_;
  host::detail::RecordFileImpl* file_ = nullptr;
};

TEST_F(RecordReadAgainTest, TheCurrentRecordReadAgainUnderTheSameReadRunsNoQueryAndIsTheStoredOne) {
  const int32_t at = stand_on_bravo();
  const int before = queries();
  // Nine letters and their terminator overwrite the start of the buffer. The answer from memory
  // must come from a copy kept elsewhere, or the read below would return this text.
  std::memcpy(file_->record_buffer, "SCRIBBLED", 10);   // the module's own use of the buffer
  char buffer[kLength] = {};
  ASSERT_EQ(host_get_at(buffer, at, 0), 1);
  EXPECT_STREQ(buffer, "BRAVO");
  EXPECT_EQ(payload(buffer), "one");
  // The read also restores the handle's own buffer, and the length again counts key, NUL and
  // payload: 9.
  EXPECT_STREQ(file_->record_buffer, "BRAVO");
  EXPECT_EQ(host_record_length(), 9);
  ASSERT_EQ(host_acquire(nullptr, "BRAVO", 0, kGetEqual), 1);
  EXPECT_EQ(queries(), before) << "both reads were served from the row already read";
  // The key matches in either case, but the row in memory answers only for the exact spelling it
  // is asked by; the lookup goes to the file and adds one run.
  ASSERT_EQ(host_acquire(nullptr, "bravo", 0, kGetEqual), 1) << "another spelling asks the file";
  EXPECT_EQ(queries(), before + 1);
  EXPECT_EQ(host_next_record(nullptr, 0, kNextKeyOnly), 0);
}

TEST_F(RecordReadAgainTest, WhatMayHaveChangedTheRecordSinceMakesTheReadAskTheFileAgain) {
  struct Case {
    const char* what;
    std::function<void(RecordReadAgainTest&)> change;
    std::string expected;   // BRAVO's payload read again; empty: it is gone
  };
  // The changes run in the order given, each after the handle was set on BRAVO under a held read.
  // The update and the delete through this handle rely on that, as they act on the current record.
  const std::vector<Case> cases = {
      {"another process, once the held read ended",
       [](RecordReadAgainTest& t) {
         t.other_process_sets("two");
         // Until the held read ends, the host rightly goes on seeing the old payload; without this
         // call the case would expect "two" too early.
         host::sql::end_held_reads();
       },
       "two"},
      {"an update through this handle",
       [](RecordReadAgainTest&) {
         const std::string r = std::string("BRAVO") + '\0' + "three";
         ASSERT_EQ(host_update_record(r.data(), static_cast<uint16_t>(r.size())), 1);
       },
       "three"},
      {"a write through another handle of the same file",
       [](RecordReadAgainTest& t) {
         auto* second = host::detail::open_record_file(t.dir_.path("FORMS.DAT"), "FORMS.DAT", kLength,
                                                       host::detail::KeyForm::kText, nullptr);
         ASSERT_NE(second, nullptr);
         // Record calls go to the selected file, so the write is made through the second handle.
         // The first is selected again before the second is closed.
         host_select_file(second);
         ASSERT_EQ(host_acquire(nullptr, "BRAVO", 0, kGetEqual), 1);
         const std::string r = std::string("BRAVO") + '\0' + "four";
         ASSERT_EQ(host_update_record(r.data(), static_cast<uint16_t>(r.size())), 1);
         host_restore_file();
         host::detail::close_record_file(second);
       },
       "four"},
      {"a delete through this handle", [](RecordReadAgainTest&) { ASSERT_EQ(host_delete_record(), 1); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts BRAVO back if an earlier case removed it. An existing record may carry the payload of
    // the case before, which does no harm: each change writes its own text or deletes the record.
    if (host_acquire(nullptr, "BRAVO", 0, kGetEqual) == 0) {
      ASSERT_EQ(put("BRAVO", "one"), 1);
    }
    const int32_t at = stand_on_bravo();
    c.change(*this);
    host::sql::ReadScope scope;
    char buffer[kLength] = {};
    if (c.expected.empty()) {
      // The position was taken while the record existed. After the delete it must lead nowhere,
      // and so must the name, although both could be answered from the row read before.
      EXPECT_EQ(host_get_at(buffer, at, 0), 0);
      EXPECT_EQ(host_acquire(nullptr, "BRAVO", 0, kGetEqual), 0);
      continue;
    }
    ASSERT_EQ(host_get_at(buffer, at, 0), 1);
    EXPECT_EQ(payload(buffer), c.expected);
    ASSERT_EQ(host_acquire(buffer, "BRAVO", 0, kGetEqual), 1);
    EXPECT_EQ(payload(buffer), c.expected);
  }
}

TEST_F(RecordReadAgainTest, ListingsUnderOneHeldReadShareOneSetOfQueries) {
  const std::vector<std::string> expected = {"ALPHA=one", "BRAVO=one"};
  EXPECT_EQ(listing(), expected);
  // The first listing may ask the file as often as it needs; from here on the number must stand
  // still.
  const int once = queries();
  EXPECT_EQ(listing(), expected);
  EXPECT_EQ(listing(), expected);
  EXPECT_EQ(queries(), once) << "the later listings are answered from the first one's rows";
  {
    // Two listings interleaved on the one handle, as two callers' are: each step goes on
    // from the name it stood on, wherever the other left the handle.
    host::sql::ReadScope scope;
    // Two callers start their listings one after the other. The second start leaves the handle on
    // ALPHA, and each caller names the record it stands on before it steps.
    ASSERT_EQ(host_first_record(nullptr, 0, kFirstKeyOnly), 1);
    ASSERT_EQ(host_first_record(nullptr, 0, kFirstKeyOnly), 1);
    ASSERT_EQ(host_acquire(nullptr, "ALPHA", 0, kGetEqual), 1);
    ASSERT_EQ(host_next_record(nullptr, 0, kNextKeyOnly), 1);
    EXPECT_STREQ(file_->record_buffer, "BRAVO");
    EXPECT_EQ(host_record_length(), 9);
    const int32_t bravo = host_position(0);
    // Going back to ALPHA and stepping again must reach the same position as before, so the step
    // follows the name and not a place in an earlier run through the list.
    ASSERT_EQ(host_acquire(nullptr, "ALPHA", 0, kGetEqual), 1);
    EXPECT_NE(host_position(0), bravo);
    ASSERT_EQ(host_next_record(nullptr, 0, kNextKeyOnly), 1);
    EXPECT_EQ(host_position(0), bravo);
    EXPECT_EQ(host_next_record(nullptr, 0, kNextKeyOnly), 0);
  }
  // The step past BRAVO is covered as well: that nothing follows it is remembered like a row.
  EXPECT_EQ(queries(), once);
  host::sql::end_held_reads();
  EXPECT_EQ(listing(), expected);
  EXPECT_EQ(queries(), once) << "the next held read of the unchanged file keeps what was read";
  // The insert and the delete cancel out and the listing stays the same, but both were committed.
  // What was kept is dropped for the commit, not for a difference in content.
  other_process_runs("INSERT INTO records(key, data) VALUES('ZULU', x'00'); DELETE FROM records WHERE key = 'ZULU'");
  host::sql::end_held_reads();
  EXPECT_EQ(listing(), expected);
  EXPECT_GT(queries(), once) << "after another process's commit the next held read asks the file again";
}

// What may have changed the file since the last listing: the next listing sees it, however
// much the earlier one left kept.
TEST_F(RecordReadAgainTest, AChangeOfTheFileIsSeenByTheNextListing) {
  // Runs a write with a second handle selected and then selects the first again, so the listing
  // that follows goes through the handle whose rows were kept.
  const auto through_another_handle = [](RecordReadAgainTest& t, const std::function<void()>& write) {
    auto* second = host::detail::open_record_file(t.dir_.path("FORMS.DAT"), "FORMS.DAT", kLength,
                                                  host::detail::KeyForm::kText, nullptr);
    ASSERT_NE(second, nullptr);
    host_select_file(second);
    write();
    host_restore_file();
    host::detail::close_record_file(second);
  };
  struct Case {
    const char* what;
    std::function<void(RecordReadAgainTest&)> change;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"an update through this handle",
       [](RecordReadAgainTest&) {
         ASSERT_EQ(host_acquire(nullptr, "ALPHA", 0, kGetEqual), 1);
         // The update acts on the record the handle stands on, hence the read of ALPHA just
         // before.
         const std::string r = std::string("ALPHA") + '\0' + "two";
         ASSERT_EQ(host_update_record(r.data(), static_cast<uint16_t>(r.size())), 1);
       },
       {"ALPHA=two", "BRAVO=one"}},
      {"an insert that sorts between two listed forms, through this handle",
       [](RecordReadAgainTest&) { ASSERT_EQ(put("AZURE", "new"), 1); },
       {"ALPHA=one", "AZURE=new", "BRAVO=one"}},
      {"an insert between them through another handle of the file",
       [&](RecordReadAgainTest& t) { through_another_handle(t, [] { ASSERT_EQ(put("AZURE", "new"), 1); }); },
       {"ALPHA=one", "AZURE=new", "BRAVO=one"}},
      {"a delete through another handle",
       [&](RecordReadAgainTest& t) {
         through_another_handle(t, [] {
           ASSERT_EQ(host_acquire(nullptr, "ALPHA", 0, kGetEqual), 1);
           ASSERT_EQ(host_delete_record(), 1);
         });
       },
       {"BRAVO=one"}},
      {"a delete through this handle",
       [](RecordReadAgainTest&) {
         ASSERT_EQ(host_acquire(nullptr, "BRAVO", 0, kGetEqual), 1);
         ASSERT_EQ(host_delete_record(), 1);
       },
       {"ALPHA=one"}},
      {"another process inserts between them, seen once the held read ended",
       [](RecordReadAgainTest& t) {
         // AZURE sorts after ALPHA and before BRAVO, so the remembered step from ALPHA to BRAVO is
         // wrong from this commit on. The listing in between still has to use it, because its
         // snapshot is older.
         t.other_process_runs("INSERT INTO records(key, data) VALUES('AZURE', CAST('AZURE' || x'00' || 'far' AS BLOB))");
         EXPECT_EQ(t.listing(), (std::vector<std::string>{"ALPHA=one", "BRAVO=one"})) << "still the held snapshot";
         host::sql::end_held_reads();
       },
       {"ALPHA=one", "AZURE=far", "BRAVO=one"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the same two records, whatever the last one left. The listing before
    // the change fills the memory; without it there would be nothing outdated to serve.
    host::sql::end_held_reads();
    other_process_runs("DELETE FROM records");
    ASSERT_EQ(put("ALPHA", "one"), 1);
    ASSERT_EQ(put("BRAVO", "one"), 1);
    ASSERT_EQ(listing(), (std::vector<std::string>{"ALPHA=one", "BRAVO=one"}));
    c.change(*this);
    EXPECT_EQ(listing(), c.expected);
  }
}

// A menu checks the same key at every prompt: under one held read of the accounts file the
// answer is asked once, and a change of the user's keys is seen once it may be.
TEST(KeyAnswers, AKeyIsAskedOncePerHeldReadAndAChangeOfTheKeysIsSeen) {
  testsupport::TempDataDir dir;
  dir.open();
  AccountRecord account{};
  std::strcpy(account.user_id, "Reader");
  ASSERT_TRUE(host::create_account(account, host::hash_password("secret-pw"), {"EDITOR"}));
  auto* accounts = static_cast<host::detail::RecordFileImpl*>(host_accounts_file());
  sqlite3_stmt* key_held = nullptr;
  // Walks through every statement prepared on the accounts connection and picks the key lookup by
  // its text. Rewording that query in the host makes the search fail at the assertion below.
  for (sqlite3_stmt* s = sqlite3_next_stmt(accounts->db.handle(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(accounts->db.handle(), s)) {
    if (std::string(sqlite3_sql(s)).find("FROM user_keys WHERE user_key = ?1 AND key") != std::string::npos) key_held = s;
  }
  ASSERT_NE(key_held, nullptr);
  const auto asked = [key_held] { return sqlite3_stmt_status(key_held, SQLITE_STMTSTATUS_RUN, 0); };
  host::sql::keep_reads_after_scopes(true);
  {
    host::sql::ReadScope scope;
    EXPECT_TRUE(host::account_has_key("Reader", "EDITOR"));
    // Counted after the first answer, so the lookup for EDITOR is already included. The three
    // questions as READER add nothing, the first for OTHER adds one, and the second finds the "no"
    // remembered: once + 1.
    const int once = asked();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(host::account_has_key("READER", "EDITOR"));
    EXPECT_FALSE(host::account_has_key("Reader", "OTHER"));
    EXPECT_FALSE(host::account_has_key("Reader", "OTHER"));
    EXPECT_EQ(asked(), once + 1) << "each key is asked once under the read";
  }
  // Another process takes the key away: seen once the held read has ended.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir.path("ACCOUNTS.DAT").c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 5000);
  ASSERT_EQ(sqlite3_exec(other, "DELETE FROM user_keys", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  {
    host::sql::ReadScope scope;
    // The scope is new but the read is the one kept from before the delete, so the old answer is
    // still the right one for this snapshot.
    EXPECT_TRUE(host::account_has_key("Reader", "EDITOR")) << "still the held snapshot";
  }
  host::sql::end_held_reads();
  {
    host::sql::ReadScope scope;
    EXPECT_FALSE(host::account_has_key("Reader", "EDITOR"));
    // A write by the host ends the held read even within the scope, so the answer "no" given just
    // before must not be used again.
    ASSERT_TRUE(host::set_account_keys("Reader", {"EDITOR"}));   // a write of this process
    EXPECT_TRUE(host::account_has_key("Reader", "EDITOR"));
  }
  host::sql::end_held_reads();
  {
    host::sql::ReadScope scope;
    // Taken before any question in this scope. The last answer was read after the write, and
    // nothing has been committed since, so it stays valid across the end of that read.
    const int kept = asked();
    EXPECT_TRUE(host::account_has_key("Reader", "EDITOR"));
    EXPECT_EQ(asked(), kept) << "the next held read of the unchanged file keeps the answer";
  }
  // There is no fixture to do this here, and the tests that run later expect reads to end with
  // their scope.
  host::sql::keep_reads_after_scopes(false);
}

}  // namespace
