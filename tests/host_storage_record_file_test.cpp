// Record files: keyed records of variable length, the selection stack, durability.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_api.h"
#include "host/storage.h"
#include "tests/support/temp_data_dir.h"

namespace {

// Serves as both the record length given to host_open_file and the size of the local read buffers,
// so the two stay equal.
constexpr uint16_t kLength = 100;

// A record: the key text, its NUL, then the payload.
std::string record(const std::string& key, const std::string& payload = "") {
  // The NUL counts towards the size and the payload starts right behind it: record("SHORT", "s")
  // is 5 + 1 + 1 = 7 bytes with the payload at offset 6.
  std::string r = key;
  r.push_back('\0');
  r += payload;
  return r;
}

// Stops at the first NUL, which drops the payload, so the bytes must hold a terminated key.
std::string key_of(const char* bytes) { return std::string(bytes); }

// The record calls take no file argument and work on the file selected last. The fixture therefore
// keeps its file selected while a test body runs, and a test that selects another one has to
// restore it.
class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The storage has to be open first, because host_open_file gives null without it.
    dir.open();
    file = host_open_file("TEST.DAT", kLength);
    ASSERT_NE(file, nullptr);
    host_select_file(file);
  }
  void TearDown() override {
    // Takes the file off the selection while it is still open, then closes it.
    host_restore_file();
    host_close_file(file);
  }
  // Inserts into whichever file is selected, not necessarily the fixture's. Gives 1 when stored
  // and 0 when refused.
  int16_t insert(const std::string& key, const std::string& payload = "") {
    std::string r = record(key, payload);
    return host_insert_record(r.data(), static_cast<uint16_t>(r.size()));
  }
  // Walks the selected file but reads the keys from the fixture's record buffer, so the fixture's
  // file must be the selected one. The walk moves the current record and overwrites that buffer.
  std::vector<std::string> keys_in_order() {
    std::vector<std::string> keys;
    // With a null destination the record lands in file->record_buffer, where the loop picks up the
    // key. A result of 0 ends the walk.
    for (int16_t ok = host_first_record(nullptr, 0, kFirstKeyOnly); ok;
         ok = host_next_record(nullptr, 0, kNextKeyOnly))
      keys.push_back(key_of(file->record_buffer));
    return keys;
  }

  testsupport::TempDataDir dir;
  // TearDown closes whatever this points at, so a test that reopens the storage must store the new
  // pointer here.
  RecordFile* file = nullptr;
};

TEST_F(RecordFileTest, OpenCreatesTheDatabaseFileAndARecordBufferOfTheRecordLength) {
  // The file is on disk as soon as it is opened, before a record is inserted.
  EXPECT_TRUE(std::filesystem::exists(dir.path("TEST.DAT")));
  EXPECT_EQ(file->record_length, kLength);
  ASSERT_NE(file->record_buffer, nullptr);
}

TEST_F(RecordFileTest, GetEqualFindsAKeyInEitherCaseAndCopiesTheWholeRecord) {
  ASSERT_EQ(insert("HELLO", "payload-1"), 1);
  ASSERT_EQ(insert("OTHER", "payload-2"), 1);
  for (const char* key : {"HELLO", "hello", "HeLLo"}) {
    char buffer[kLength];
    // Filled with a byte other than NUL, so the end of the key read below must come from the
    // copied record and not from a buffer that was zero beforehand.
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(host_acquire(buffer, key, 0, kGetEqual), 1) << key;
    EXPECT_EQ(key_of(buffer), "HELLO");
    // The payload begins at offset 6, after five letters and the NUL. It has no NUL of its own, so
    // its length of 9 is given.
    EXPECT_EQ(std::string(buffer + 6, 9), "payload-1");
    EXPECT_EQ(host_record_length(), record("HELLO", "payload-1").size());
    EXPECT_EQ(std::memcmp(file->record_buffer, buffer, host_record_length()), 0);
  }
  // Equal means the whole key: neither a prefix of a stored key nor a longer text matches.
  EXPECT_EQ(host_acquire(nullptr, "HELL", 0, kGetEqual), 0);
  EXPECT_EQ(host_acquire(nullptr, "HELLO2", 0, kGetEqual), 0);
}

TEST_F(RecordFileTest, ANullBufferReadsIntoTheRecordBufferOnlyAndZeroFillsItsRest) {
  // The long record is read first to leave 6 + 1 + 60 = 67 bytes in the record buffer. The 7-byte
  // record read next must clear what remains of them, or the loop at the end finds an 'L'.
  ASSERT_EQ(insert("LONGER", std::string(60, 'L')), 1);
  ASSERT_EQ(insert("SHORT", "s"), 1);
  ASSERT_EQ(host_acquire(nullptr, "LONGER", 0, kGetEqual), 1);
  ASSERT_EQ(host_acquire(nullptr, "short", 0, kGetEqual), 1);
  EXPECT_EQ(key_of(file->record_buffer), "SHORT");
  EXPECT_EQ(host_record_length(), 7);
  for (int i = 7; i < kLength; ++i) ASSERT_EQ(file->record_buffer[i], 0) << i;
}

TEST_F(RecordFileTest, FirstAndNextWalkTheKeysInOrderWithoutRegardToCase) {
  // Inserted out of order and in mixed case. A plain byte comparison would put Charlie before
  // bravo, because capitals sort before small letters.
  for (const char* key : {"delta", "ALPHA", "Charlie", "bravo"}) ASSERT_EQ(insert(key), 1);
  EXPECT_EQ(keys_in_order(), (std::vector<std::string>{"ALPHA", "bravo", "Charlie", "delta"}));
}

TEST_F(RecordFileTest, FirstOnAnEmptyFileFindsNothingAndNextAfterTheLastGivesZero) {
  EXPECT_EQ(host_first_record(nullptr, 0, kFirstKeyOnly), 0);
  // Next without a first record before it gives 0 as well; it does not start a walk.
  EXPECT_EQ(host_next_record(nullptr, 0, kNextKeyOnly), 0);
  ASSERT_EQ(insert("ONLY"), 1);
  ASSERT_EQ(host_first_record(nullptr, 0, kFirstKeyOnly), 1);
  EXPECT_EQ(host_next_record(nullptr, 0, kNextKeyOnly), 0);
}

TEST_F(RecordFileTest, NextAfterTheCurrentRecordWasDeletedGoesOnFromItsKey) {
  for (const char* key : {"A1", "B2", "C3"}) ASSERT_EQ(insert(key), 1);
  ASSERT_EQ(host_acquire(nullptr, "B2", 0, kGetEqual), 1);
  // The deleted record is no longer current, but its key still marks the place in the order, so
  // next goes on to C3 and neither starts again at A1 nor stops.
  ASSERT_EQ(host_delete_record(), 1);
  ASSERT_EQ(host_next_record(nullptr, 0, kNextKeyOnly), 1);
  EXPECT_EQ(key_of(file->record_buffer), "C3");
  EXPECT_EQ(keys_in_order(), (std::vector<std::string>{"A1", "C3"}));
}

TEST_F(RecordFileTest, PositionAndGetAtReadTheSameRecordAgain) {
  for (const char* key : {"ONE", "TWO", "THREE"}) ASSERT_EQ(insert(key, key), 1);
  ASSERT_EQ(host_acquire(nullptr, "TWO", 0, kGetEqual), 1);
  // The position belongs to the record and stays usable after the file has moved on to another
  // one.
  int32_t position = host_position(0);
  EXPECT_GT(position, 0);
  ASSERT_EQ(host_first_record(nullptr, 0, kFirstKeyOnly), 1);   // stand elsewhere
  char buffer[kLength] = {};
  ASSERT_EQ(host_get_at(buffer, position, 0), 1);
  EXPECT_EQ(key_of(buffer), "TWO");
  // Reading by position also makes that record current. Next therefore continues from TWO, and as
  // the key order is ONE, THREE, TWO, it finds nothing.
  EXPECT_EQ(host_position(0), position);
  ASSERT_EQ(host_next_record(nullptr, 0, kNextKeyOnly), 0);   // TWO is last in key order
  // A position no record has gives 0, and so does position 0, which is why the position above is
  // expected to be greater than 0.
  EXPECT_EQ(host_get_at(buffer, position + 1000, 0), 0);
  EXPECT_EQ(host_get_at(buffer, 0, 0), 0);
}

TEST_F(RecordFileTest, InsertRefusesADuplicateKeyInAnyCaseAndKeepsTheFirst) {
  ASSERT_EQ(insert("SAME", "first"), 1);
  EXPECT_EQ(insert("SAME", "second"), 0);
  EXPECT_EQ(insert("same", "third"), 0);
  // Zeroed so that the payload, stored without a NUL, ends as a string when it is read from offset
  // 5 (four letters and the NUL).
  char buffer[kLength] = {};
  ASSERT_EQ(host_acquire(buffer, "SAME", 0, kGetEqual), 1);
  EXPECT_EQ(std::string(buffer + 5), "first");
}

TEST_F(RecordFileTest, InsertAndUpdateRefuseLengthsOutsideTheRecordLength) {
  // 3 + 1 + 100 = 104 bytes, over the record length of 100.
  std::string too_long = record("BIG", std::string(kLength, 'b'));
  EXPECT_EQ(host_insert_record(too_long.data(), static_cast<uint16_t>(too_long.size())), 0);
  EXPECT_EQ(host_insert_record("X", 0), 0);
  ASSERT_EQ(insert("FITS"), 1);
  // Makes a record current, so that the update below is refused for its length and not for want of
  // a record.
  ASSERT_EQ(host_acquire(nullptr, "FITS", 0, kGetEqual), 1);
  EXPECT_EQ(host_update_record(too_long.data(), static_cast<uint16_t>(too_long.size())), 0);
}

TEST_F(RecordFileTest, UpdateRewritesTheCurrentRecordWithItsNewLength) {
  ASSERT_EQ(insert("FORM", std::string(50, 'x')), 1);
  ASSERT_EQ(host_acquire(nullptr, "FORM", 0, kGetEqual), 1);
  // The record shrinks from 4 + 1 + 50 = 55 bytes to 6. Its position must stay the same, since a
  // caller may have kept it to read the record again.
  int32_t position = host_position(0);
  std::string shorter = record("FORM", "y");
  ASSERT_EQ(host_update_record(shorter.data(), static_cast<uint16_t>(shorter.size())), 1);
  char buffer[kLength] = {};
  ASSERT_EQ(host_acquire(buffer, "FORM", 0, kGetEqual), 1);
  EXPECT_EQ(host_record_length(), shorter.size());
  EXPECT_EQ(std::string(buffer + 5), "y");
  EXPECT_EQ(host_position(0), position);
}

TEST_F(RecordFileTest, UpdateToAKeyAnotherRecordHasIsRefused) {
  ASSERT_EQ(insert("FIRST"), 1);
  ASSERT_EQ(insert("SECOND"), 1);
  ASSERT_EQ(host_acquire(nullptr, "SECOND", 0, kGetEqual), 1);
  // Differs from FIRST in case only, which is enough to clash. The refusal leaves both records
  // under their old keys.
  std::string clash = record("first");
  EXPECT_EQ(host_update_record(clash.data(), static_cast<uint16_t>(clash.size())), 0);
  EXPECT_EQ(keys_in_order(), (std::vector<std::string>{"FIRST", "SECOND"}));
}

TEST_F(RecordFileTest, DeleteRemovesTheCurrentRecordAndLeavesNothingCurrent) {
  ASSERT_EQ(insert("GONE"), 1);
  ASSERT_EQ(insert("KEPT"), 1);
  ASSERT_EQ(host_acquire(nullptr, "GONE", 0, kGetEqual), 1);
  ASSERT_EQ(host_delete_record(), 1);
  EXPECT_EQ(host_acquire(nullptr, "GONE", 0, kGetEqual), 0);
  // With nothing current, delete and update give 0 and do not fall through to a neighbour: KEPT is
  // still there at the end.
  EXPECT_EQ(host_delete_record(), 0);
  std::string r = record("GONE");
  EXPECT_EQ(host_update_record(r.data(), static_cast<uint16_t>(r.size())), 0);
  EXPECT_EQ(keys_in_order(), (std::vector<std::string>{"KEPT"}));
}

TEST_F(RecordFileTest, UnknownOperationsAndKeyNumbersGiveZeroAndAreLogged) {
  ASSERT_EQ(insert("KEY"), 1);
  // The operation codes belong to their calls: one that host_first_record takes is unknown to
  // host_acquire, and the other way round. The record exists, so 0 here means refused, not
  // missing.
  EXPECT_EQ(host_acquire(nullptr, "KEY", 0, kFirstKeyOnly), 0);
  EXPECT_EQ(host_acquire(nullptr, "KEY", 1, kGetEqual), 0);
  EXPECT_EQ(host_first_record(nullptr, 0, kGetEqual), 0);
  EXPECT_EQ(host_next_record(nullptr, 0, 99), 0);
  std::string log = dir.read_file("AUDIT.LOG");
  EXPECT_NE(log.find("unknown operation 62"), std::string::npos) << log;
  EXPECT_NE(log.find("unknown key number 1"), std::string::npos) << log;
}

TEST_F(RecordFileTest, SelectAndRestoreNestAndCloseRemovesAFileFromTheSelection) {
  RecordFile* other = host_open_file("OTHER.DAT", kLength);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(insert("IN-TEST"), 1);
  host_select_file(other);
  ASSERT_EQ(insert("IN-OTHER"), 1);
  // The same file may be on the stack twice. From the bottom it now holds file, other, file, and
  // the restore below uncovers other again.
  host_select_file(file);
  EXPECT_EQ(host_acquire(nullptr, "IN-TEST", 0, kGetEqual), 1);
  host_restore_file();
  EXPECT_EQ(host_acquire(nullptr, "IN-OTHER", 0, kGetEqual), 1);
  EXPECT_EQ(host_acquire(nullptr, "IN-TEST", 0, kGetEqual), 0);
  // Closing the selected file empties its place on the stack but does not uncover the one below.
  // It takes the restore that follows to reach file again.
  host_close_file(other);
  EXPECT_EQ(host_acquire(nullptr, "IN-OTHER", 0, kGetEqual), 0);   // nothing selected now
  host_restore_file();
  EXPECT_EQ(host_acquire(nullptr, "IN-TEST", 0, kGetEqual), 1);
  host_select_file(file);   // balances the fixture's restore
}

TEST_F(RecordFileTest, RecordsSurviveClosingAndReopeningTheStorage) {
  ASSERT_EQ(insert("KEEP", "durable"), 1);
  // The selection is given up before the storage closes. The file is then opened and selected
  // anew, so the record found below comes from disk.
  host_restore_file();
  dir.reopen();
  file = host_open_file("TEST.DAT", kLength);
  ASSERT_NE(file, nullptr);
  host_select_file(file);
  char buffer[kLength] = {};
  ASSERT_EQ(host_acquire(buffer, "keep", 0, kGetEqual), 1);
  EXPECT_EQ(std::string(buffer + 5), "durable");
}

TEST(RecordFileRefusals, OpeningWithoutStorageOrOutsideTheDataDirectoryGivesNull) {
  // No data directory is open yet, so even a plain name is refused.
  EXPECT_EQ(host_open_file("TEST.DAT", 10), nullptr);
  testsupport::TempDataDir dir;
  dir.open();
  // A backslash counts as a path separator here, so this name would climb out of the data
  // directory.
  EXPECT_EQ(host_open_file("..\\ESCAPE.DAT", 10), nullptr);
  EXPECT_EQ(host_open_file("/tmp/ESCAPE.DAT", 10), nullptr);
  EXPECT_EQ(host_open_file("ZERO.DAT", 0), nullptr);
}

TEST(RecordFileRefusals, TheAccountsFileIsNotClosedByAModule) {
  testsupport::TempDataDir dir;
  dir.open();
  RecordFile* accounts = host_accounts_file();
  ASSERT_NE(accounts, nullptr);
  // The close is ignored: the same pointer comes back afterwards and can still be selected and
  // read.
  host_close_file(accounts);
  EXPECT_EQ(host_accounts_file(), accounts);
  host_select_file(accounts);
  EXPECT_EQ(host_first_record(nullptr, 0, kFirstKeyOnly), 0);   // empty, but usable
  host_restore_file();
}

}  // namespace

namespace {

// A write to a database that was removed or moved while open would go to a file no one
// sees again: the process stops before the write is acknowledged.
TEST(RecordFileDeathTest, AWriteToADatabaseRemovedOrMovedWhileOpenStopsTheProcess) {
  // In this style the child process starts the test program afresh and runs this test up to the
  // death statement, so it makes a directory and a database of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool moved : {false, true}) {
    testsupport::TempDataDir dir;
    dir.open();
    RecordFile* file = host_open_file("GONE.DAT", kLength);
    ASSERT_NE(file, nullptr);
    host_select_file(file);
    const std::string r = record("FIRST");
    // Succeeds while the file is in place, so the exit below comes from the move or removal.
    ASSERT_EQ(host_insert_record(r.data(), static_cast<uint16_t>(r.size())), 1);
    if (moved) {
      std::filesystem::rename(dir.path("GONE.DAT"), dir.path("ELSEWHERE.DAT"));
    } else {
      std::filesystem::remove(dir.path("GONE.DAT"));
    }
    const std::string next = record("SECOND");
    // The insert runs in the child only. The parent just checks the exit code and the message, and
    // so can restore and close the file as usual.
    EXPECT_EXIT(host_insert_record(next.data(), static_cast<uint16_t>(next.size())),
                ::testing::ExitedWithCode(3), "GONE.DAT was moved or removed");
    host_restore_file();
    host_close_file(file);
  }
}

}  // namespace
