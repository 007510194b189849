// A writer killed in the middle of its work loses nothing it was told was written:
// every record insert and mail delivery that returned success is there after a
// restart, the counter never goes back, and both databases pass an integrity check.
// A number handed out is never handed out again after a kill, stored in a message or not.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_api.h"
#include "host/storage.h"
#include "tests/support/temp_data_dir.h"
#include "tests/support/sqlite_integrity.h"

namespace {

using testsupport::integrity;


// The child: write records and messages forever, reporting each success on the pipe.
[[noreturn]] void writer(const host::Settings& settings, int report) {
  std::string error;
  if (!host::open_storage(settings, &error)) _exit(2);
  RecordFile* file = host_open_file("CRASH.DAT", 64);
  if (!file) _exit(3);
  host_select_file(file);
  std::vector<char> block(sizeof(MailHeader) + 64, 0);
  auto* header = reinterpret_cast<MailHeader*>(block.data());
  std::strcpy(header->recipient2, "READER");
  std::strcpy(block.data() + sizeof(MailHeader), "a message");
  for (int32_t i = 1;; ++i) {
    char record[64] = {};
    std::snprintf(record, sizeof record, "KEY%06d", i);
    if (!host_insert_record(record, sizeof record)) _exit(4);
    header->number = host_mail_counter();
    if (header->number <= 0 || !host_write_mail(block.data(), header->recipient2)) _exit(5);
    int32_t done[2] = {i, header->number};
    if (write(report, done, sizeof done) != static_cast<ssize_t>(sizeof done)) _exit(6);
  }
}

// Killed after a few deliveries, and after enough that the mail base's WAL has been
// checkpointed in the background and started again several times.
class KilledWriter : public ::testing::TestWithParam<int> {};

// Fork a child that runs body(settings, write end of a pipe) and never returns. The parent
// gets the child's pid (-1 when it could not be started) and the pipe's read end in *reports.
pid_t start_reporting_child(void (*body)(const host::Settings&, int), const host::Settings& settings,
                            int* reports) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    body(settings, fds[1]);
  }
  close(fds[1]);
  *reports = fds[0];
  return child;
}

TEST_P(KilledWriter, LosesNothingItReportedAsWritten) {
  const int reports_before_kill = GetParam();
  testsupport::TempDataDir dir;
  dir.settings().durable = true;
  dir.open();
  AccountRecord reader{};
  std::strcpy(reader.user_id, "READER");
  ASSERT_TRUE(host::write_account(reader));
  host::close_storage();

  int reports_fd = -1;
  pid_t child = start_reporting_child(writer, dir.settings(), &reports_fd);
  ASSERT_GT(child, 0);
  int32_t last[2] = {0, 0};
  for (int reports = 0; reports < reports_before_kill; ++reports) {
    int32_t done[2];
    ASSERT_EQ(read(reports_fd, done, sizeof done), static_cast<ssize_t>(sizeof done))
        << "the writer stopped early";
    std::memcpy(last, done, sizeof last);
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(reports_fd);
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(integrity(dir.path("CRASH.DAT")), "ok");
  EXPECT_EQ(integrity(dir.path("MAIL.DB")), "ok");
  EXPECT_EQ(integrity(dir.path("ACCOUNTS.DAT")), "ok");

  dir.open();
  RecordFile* file = host_open_file("CRASH.DAT", 64);
  ASSERT_NE(file, nullptr);
  host_select_file(file);
  for (int32_t i = 1; i <= last[0]; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "KEY%06d", i);
    ASSERT_EQ(host_acquire(nullptr, key, 0, kGetEqual), 1) << key;
  }
  host_restore_file();
  std::vector<host::MailSummary> mail = host::list_mail("READER");
  ASSERT_GE(mail.size(), static_cast<std::size_t>(last[0]));
  EXPECT_GE(host::current_mail_counter(), last[1]);
  EXPECT_GT(host_mail_counter(), mail.back().number) << "a number would be handed out twice";
}

INSTANTIATE_TEST_SUITE_P(CrashDurability, KilledWriter, ::testing::Values(150, 2500));

// The child: hand out numbers forever, reporting each on the pipe; none is stored.
[[noreturn]] void number_taker(const host::Settings& settings, int report) {
  std::string error;
  if (!host::open_storage(settings, &error)) _exit(2);
  for (;;) {
    int32_t number = host_mail_counter();
    if (number <= 0) _exit(5);
    if (write(report, &number, sizeof number) != static_cast<ssize_t>(sizeof number)) _exit(6);
  }
}

// Each round a new process hands out numbers (past at least one block's end) and is
// killed; every number it handed out is below every number handed out later.
TEST(CrashDurability, NumbersHandedOutBeforeAKillAreNeverHandedOutAgain) {
  testsupport::TempDataDir dir;
  dir.settings().durable = true;
  dir.open();
  host::close_storage();
  int32_t highest = 0;
  for (int round = 0; round < 3; ++round) {
    int reports_fd = -1;
    pid_t child = start_reporting_child(number_taker, dir.settings(), &reports_fd);
    ASSERT_GT(child, 0);
    int32_t number = 0;
    for (int reports = 0; reports < 300 + 97 * round; ++reports) {
      ASSERT_EQ(read(reports_fd, &number, sizeof number), static_cast<ssize_t>(sizeof number))
          << "the child stopped early";
      ASSERT_GT(number, highest) << "round " << round << ": a number was handed out twice";
      highest = number;
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // What the child wrote before it died counts as handed out too.
    while (read(reports_fd, &number, sizeof number) == static_cast<ssize_t>(sizeof number)) {
      ASSERT_GT(number, highest);
      highest = number;
    }
    close(reports_fd);
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  EXPECT_EQ(integrity(dir.path("MAIL.DB")), "ok");
  dir.open();
  EXPECT_GE(host::current_mail_counter(), highest);
  EXPECT_GT(host_mail_counter(), highest);
}

}  // namespace
