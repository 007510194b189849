// The path rule, the data-file services, the folders of the data directory, dates. The
// rule's tests run twice: with the kernel's walk beneath the data directory, and with the
// walk of lstats alone (a kernel without openat2).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "host/host_api.h"
#include "host/record_file_internal.h"
#include "host/storage.h"
#include "tests/support/temp_data_dir.h"

namespace {

// A temporary data directory is opened with links planted that lead inside it, outside it and
// nowhere, and the same requests are put to it under either walk. Paths first go to the resolver
// alone, then to the open, rename and remove services, which have to follow the same rule and
// leave the audit log as evidence of a refusal. The remaining tests need no links: they check what
// opening the storage creates or refuses, the shape of a log line, and the packed date and time
// words. Both the walk switch and the folder beside the data directory outlive the test body, so
// TearDown has to put them back.
class PathsTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    host::detail::set_kernel_walk(GetParam());
    dir.open();
    // The folder's name begins with the full name of the data directory, so a check that merely
    // compared the start of the two strings would take it for a place inside.
    outside = dir.dir() + "-outside";
    std::filesystem::create_directory(outside);
    std::ofstream(outside + "/secret.txt") << "secret";
    // The links need the folders that dir.open() made. OUT and LEAK.TXT lead outside, DANGLING has
    // a target that does not exist, and TOFILES stays within the data directory but crosses from
    // LISTS into FILES.
    ASSERT_EQ(::symlink(outside.c_str(), dir.path("FILES/OUT").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/secret.txt").c_str(), dir.path("LEAK.TXT").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/nothing").c_str(), dir.path("DANGLING").c_str()), 0);
    ASSERT_EQ(::symlink(dir.path("FILES").c_str(), dir.path("LISTS/TOFILES").c_str()), 0);
    dir.write_file("FILES/PRICES.TXT", "prices");
  }
  // Runs after a failed SetUp too, so the removal takes an error code instead of throwing when the
  // folder was never made.
  void TearDown() override {
    host::detail::set_kernel_walk(true);
    std::error_code ec;
    std::filesystem::remove_all(outside, ec);
  }
  testsupport::TempDataDir dir;
  std::string outside;
};

TEST_P(PathsTest, ThePathRule) {
  struct Case {
    const char* path;
    const char* confined_to;
    // On success the resolved path keeps the name of an inner link: LISTS\TOFILES\PRICES.TXT comes
    // back with TOFILES in it, not as FILES/PRICES.TXT.
    const char* want;   // relative to the data directory; nullptr = refused
    const char* reason;
  } cases[] = {
      {"EMAIL\\42.ATT", "", "EMAIL/42.ATT", nullptr},
      {"FILES/PRICES.TXT", "", "FILES/PRICES.TXT", nullptr},
      {"A\\..\\B", "", "B", nullptr},
      {".\\FILES\\.\\X", "", "FILES/X", nullptr},
      {"FILES\\\\X", "", "FILES/X", nullptr},
      {"FILES\\PRICES.TXT\\X", "", "FILES/PRICES.TXT/X", nullptr},   // nothing further exists
      {"LISTS\\SALES.DIS", "LISTS", "LISTS/SALES.DIS", nullptr},
      {"LISTS\\TOFILES\\PRICES.TXT", "", "LISTS/TOFILES/PRICES.TXT", nullptr},
      {"\\etc\\passwd", "", nullptr, "absolute path"},
      {"/etc/passwd", "", nullptr, "absolute path"},
      {"C:\\AUTOEXEC.BAT", "", nullptr, "drive letter"},
      {"c:FOO", "", nullptr, "drive letter"},
      {"..\\..\\x", "", nullptr, "climbs out"},
      {"..", "", nullptr, "climbs out"},
      {"FILES\\..\\..\\x", "", nullptr, "climbs out"},
      {"FILES\\PRICES.TXT", "LISTS", nullptr, "leaves the folder"},
      {"LISTS\\..\\FILES\\X", "LISTS", nullptr, "leaves the folder"},
      {"LISTS\\TOFILES\\PRICES.TXT", "LISTS", nullptr, "symbolic link that leads out"},
      {"FILES\\OUT\\secret.txt", "", nullptr, "symbolic link that leads out"},
      {"LEAK.TXT", "", nullptr, "symbolic link that leads out"},
      {"FILES\\OUT\\secret.txt", "FILES\\OUT", nullptr, "symbolic link that leads out"},
      {"DANGLING", "", nullptr, "leads nowhere"},
  };
  // The names are walked part by part: in A\..\B the second part takes A away again, leaving B,
  // and A need not exist. In FILES\..\..\x the second climb has nothing left to take away and the
  // path is refused. TOFILES is accepted on its own but refused once the caller is confined to
  // LISTS, as its target lies in FILES.
  for (const Case& c : cases) {
    std::string got = host::resolve_data_path(c.path, c.confined_to);
    if (c.want) {
      EXPECT_EQ(got, host::data_dir() + "/" + c.want) << c.path;
    } else {
      EXPECT_EQ(got, "") << c.path;
      std::string log = dir.read_file("AUDIT.LOG");
      // The log has the path exactly as the caller wrote it, backslashes included.
      EXPECT_NE(log.find(std::string(c.path) + ": "), std::string::npos) << c.path;
      EXPECT_NE(log.find(c.reason), std::string::npos) << c.path << " wants " << c.reason;
    }
  }
  // The length is given because the text has a NUL inside: 7 characters before it, the NUL, and 7
  // after make 15. Built from the bare literal, the view would end at FILES\A and the climb behind
  // the NUL would go untested.
  EXPECT_EQ(host::resolve_data_path(std::string_view("FILES\\A\0..\\..\\x", 15)), "");
  EXPECT_NE(dir.read_file("AUDIT.LOG").find("FILES\\A: NUL byte in path"), std::string::npos);
}

TEST_P(PathsTest, OpenDataFileOpensInsideAndRefusesOutsideMissingOrFolders) {
  FILE* f = host_open_data_file("FILES\\PRICES.TXT", "rb");
  ASSERT_NE(f, nullptr);
  char text[16] = {};
  // Asking for 16 bytes and getting 6 shows that the file ends there; the zeroed array supplies
  // the terminator for the comparison.
  EXPECT_EQ(std::fread(text, 1, sizeof text, f), 6u);
  std::fclose(f);
  EXPECT_STREQ(text, "prices");
  EXPECT_EQ(host_open_data_file("FILES\\OUT\\secret.txt", "rb"), nullptr);
  EXPECT_EQ(host_open_data_file("FILES\\MISSING.TXT", "rb"), nullptr);
  // On Linux fopen opens a folder for reading without complaint, so this refusal has to come from
  // the host.
  EXPECT_EQ(host_open_data_file("FILES", "rb"), nullptr);
  EXPECT_EQ(host_open_data_file("FILES\\PRICES.TXT", "rb", "LISTS"), nullptr);
  // Opening for writing through a dangling link would create the link's target, so the next line
  // checks that nothing appeared outside.
  EXPECT_EQ(host_open_data_file("DANGLING", "wb"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(outside + "/nothing"));

  // A file with a second name, and one reached through a link that stays inside, open too.
  ASSERT_EQ(::link(dir.path("FILES/PRICES.TXT").c_str(), dir.path("FILES/SAME.TXT").c_str()), 0);
  // A second hard link is no ground for refusal in itself; it becomes one when the file behind it
  // is one of the board's own, as with HARD.LNK below.
  for (const char* path : {"FILES\\SAME.TXT", "LISTS\\TOFILES\\PRICES.TXT"}) {
    f = host_open_data_file(path, "rb");
    ASSERT_NE(f, nullptr) << path;
    char same[16] = {};
    EXPECT_EQ(std::fread(same, 1, sizeof same, f), 6u) << path;
    std::fclose(f);
    EXPECT_STREQ(same, "prices") << path;
  }
}

TEST_P(PathsTest, RenameAndRemoveStayInsideTheDataDirectory) {
  dir.write_file("EMAIL/CHAN1.TMP", "upload");
  EXPECT_EQ(host_rename_data_file("EMAIL\\CHAN1.TMP", "EMAIL\\7.ATT"), 1);
  EXPECT_EQ(dir.read_file("EMAIL/7.ATT"), "upload");
  // The new name is held to the path rule like the old one. The refused rename leaves 7.ATT in
  // place, which is why the first removal below succeeds and the second finds nothing.
  EXPECT_EQ(host_rename_data_file("EMAIL\\7.ATT", "..\\stolen"), 0);
  EXPECT_EQ(host_remove_data_file("FILES\\OUT\\secret.txt"), 0);
  EXPECT_TRUE(std::filesystem::exists(outside + "/secret.txt"));
  EXPECT_EQ(host_remove_data_file("EMAIL\\7.ATT"), 1);
  EXPECT_EQ(host_remove_data_file("EMAIL\\7.ATT"), 0);
}

TEST_P(PathsTest, TheBoardsOwnFilesNeverOpenForACaller) {
  AccountRecord a{};
  std::strcpy(a.user_id, "EVE");
  ASSERT_TRUE(host::write_account(a));   // the accounts file has its WAL now
  ASSERT_NE(host_open_file("TORVA.DAT", 64), nullptr);
  dir.write_file("torva.conf", "port = 2323\n");
  dir.write_file("TORVA.MSG", "1 x\n");
  // This name gives no hint of what it leads to, so comparing names cannot catch it; the file
  // itself has to be recognised as the accounts file.
  ASSERT_EQ(::link(dir.path("ACCOUNTS.DAT").c_str(), dir.path("FILES/HARD.LNK").c_str()), 0);
  // The list mixes other spellings, side files of the databases and a detour through a folder. A
  // name is refused even when no such file exists, or a caller could plant one for SQLite to find.
  for (const char* path : {"ACCOUNTS.DAT", "ACCOUNTS.DAT-wal", "accounts.dat-shm", "MAIL.DB", "MAIL.DB-journal",
                           "TORVA.DAT", "TORVA.DAT-wal", "AUDIT.LOG", "TORVA.CONF", "torva.conf", "TORVA.MSG",
                           "TORVA.MCV", "FILES\\..\\ACCOUNTS.DAT", "FILES\\HARD.LNK"}) {
    SCOPED_TRACE(path);
    // Modes wb and ab would create a missing file, and wb would empty an existing one before a
    // byte is written.
    for (const char* mode : {"rb", "wb", "ab", "r+b"}) EXPECT_EQ(host_open_data_file(path, mode), nullptr) << mode;
    EXPECT_EQ(host_remove_data_file(path), 0);
    EXPECT_EQ(host_rename_data_file(path, "EMAIL\\9.ATT"), 0);
    EXPECT_EQ(host::resolve_caller_path(path), "");
    EXPECT_NE(dir.read_file("AUDIT.LOG").find(std::string(path) + ": one of the board's own files"),
              std::string::npos);
  }
  dir.write_file("EMAIL/8.ATT", "x");
  // An own file is refused as the target of a rename as well, since the rename would replace it.
  // The source must survive the refusal.
  EXPECT_EQ(host_rename_data_file("EMAIL\\8.ATT", "MAIL.DB-wal"), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.path("EMAIL/8.ATT")));
  EXPECT_FALSE(std::filesystem::exists(dir.path("MAIL.DB-journal")));

  AccountRecord read{};
  EXPECT_TRUE(host::read_account("EVE", &read));   // the database is untouched
}

INSTANTIATE_TEST_SUITE_P(Walks, PathsTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // The name ends the test's full name, as in
                           // Walks/PathsTest.ThePathRule/LstatWalk, so a failure shows which walk
                           // it came from.
                           return info.param ? "KernelWalk" : "LstatWalk";
                         });

// The names use backslashes, the form that the path rule turns into EMAIL/42.ATT. The largest
// 32-bit number has to fit without being cut.
TEST(MailFileNames, AttachmentsByMessageNumberAndUploadsByChannel) {
  EXPECT_STREQ(host_attachment_name(42).text, "EMAIL\\42.ATT");
  EXPECT_STREQ(host_attachment_name(2147483647).text, "EMAIL\\2147483647.ATT");
  EXPECT_STREQ(host_upload_name(3).text, "EMAIL\\CHAN3.TMP");
  EXPECT_STREQ(host_upload_name(12).text, "EMAIL\\CHAN12.TMP");
}

TEST(StorageOpen, CreatesTheFoldersAndFilesAndGivesTheListsFolder) {
  testsupport::TempDataDir dir;
  dir.settings().lists_folder = "LISTS";
  dir.open();
  for (const char* entry : {"EMAIL", "LISTS", "FILES", "ACCOUNTS.DAT", "MAIL.DB", "AUDIT.LOG"})
    EXPECT_TRUE(std::filesystem::exists(dir.path(entry))) << entry;
  // The folder is given back as configured, relative to the data directory, not as a full path.
  EXPECT_STREQ(host_lists_folder(), "LISTS");
}

TEST(StorageOpen, AListsFolderOutsideTheDataDirectoryIsRefused) {
  testsupport::TempDataDir dir;
  dir.settings().lists_folder = "..\\LISTS";
  std::string error;
  EXPECT_FALSE(host::open_storage(dir.settings(), &error));
  EXPECT_NE(error.find("lists folder"), std::string::npos) << error;
  EXPECT_EQ(host_accounts_file(), nullptr);
}

TEST(StorageOpen, AnUnusableDataDirectoryIsRefusedWithAReason) {
  testsupport::TempDataDir dir;
  dir.write_file("PLAIN", "a file, not a folder");
  host::Settings settings;
  settings.data_dir = dir.path("PLAIN");
  std::string error;
  EXPECT_FALSE(host::open_storage(settings, &error));
  EXPECT_FALSE(error.empty());
}

TEST(StorageOpen, ADamagedDatabaseIsRefusedWithItsNameAndNothingStaysOpen) {
  for (const char* file : {"ACCOUNTS.DAT", "MAIL.DB"}) {
    testsupport::TempDataDir dir;
    // The bytes lack the header SQLite expects, so the file is rejected as no database. Whichever
    // of the two is damaged, there must be no accounts file afterwards and the counter must answer
    // 0.
    dir.write_file(file, std::string(4096, 'G'));
    std::string error;
    EXPECT_FALSE(host::open_storage(dir.settings(), &error)) << file;
    EXPECT_NE(error.find(file), std::string::npos) << error;
    EXPECT_EQ(host_accounts_file(), nullptr);
    EXPECT_EQ(host_mail_counter(), 0);
  }
}

TEST(AuditLog, OneLinePerEventWithATimestamp) {
  testsupport::TempDataDir dir;
  dir.open();
  host_audit("CONDITION", "two\rlines\nhere");
  std::string log = dir.read_file("AUDIT.LOG");
  ASSERT_FALSE(log.empty());
  // The search starts before the closing newline, so it finds the end of the line before the last.
  // With only one line in the log, npos + 1 wraps to 0 and the whole log is taken.
  std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
  EXPECT_NE(last.find("CONDITION: two lines here\n"), std::string::npos) << last;
  EXPECT_EQ(last[4], '-');   // YYYY-MM-DD HH:MM:SS
  EXPECT_EQ(last[13], ':');
}

// A date word holds the year since 1980 above bit 9, the month in four bits and the day in five:
// 45, 12, 22 gives 12/22/25. In 0xFFFF the year is 127, thus 2107, printed as 07.
TEST(Dates, PackedWordsFormatAsMonthDayYearAndHourMinute) {
  struct Case {
    uint16_t date;
    const char* text;
  } dates[] = {{(45 << 9) | (12 << 5) | 22, "12/22/25"},
               {(20 << 9) | (2 << 5) | 29, "02/29/00"},
               {(0 << 9) | (1 << 5) | 1, "01/01/80"},
               {0xFFFF, "15/31/07"}};   // a damaged word prints its fields as packed
  for (const Case& c : dates) EXPECT_STREQ(host_format_date(c.date), c.text);
  struct TimeCase {
    uint16_t time;
    const char* text;
  } times[] = {{(13 << 11) | (5 << 5) | 29, "13:05"}, {0, "00:00"}, {(23 << 11) | (59 << 5), "23:59"}, {0xFFFF, "31:63"}};
  // Hours sit above bit 11 and minutes in the six bits below. The low five bits are not printed,
  // so 29 there still gives 13:05.
  for (const TimeCase& c : times) EXPECT_STREQ(host_format_time(c.time), c.text);
}

// Both formatters returned one static buffer: two dates in one argument list printed
// the later one twice.
TEST(Dates, TextsOfOneStatementDoNotOverwriteEachOther) {
  const char* texts[kFormattedTexts];
  for (std::size_t i = 0; i < kFormattedTexts; ++i) {
    texts[i] = host_format_date(static_cast<uint16_t>((1 << 5) | (i + 1)));
  }
  // Compared only after the last call, so a text overwritten by a later one would show. The
  // expected string has room for a single-digit day, which holds while kFormattedTexts is at most
  // 9.
  for (std::size_t i = 0; i < kFormattedTexts; ++i) {
    EXPECT_EQ(std::string(texts[i]), "01/0" + std::to_string(i + 1) + "/80");
  }
  const char* morning = host_format_time(9 << 11);
  const char* evening = host_format_time(21 << 11);
  EXPECT_STREQ(morning, "09:00");
  EXPECT_STREQ(evening, "21:00");
}

TEST(Dates, TodayAndNowPackTheLocalClock) {
  auto local = [] {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
  };
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::tm before = local();
    uint16_t date = host_today();
    uint16_t time = host_now();
    std::tm after = local();
    // The two clock readings bracket the calls. If the minute did not turn between them, neither
    // did the hour or the date, so all fields can be compared with the first reading.
    if (before.tm_min != after.tm_min) continue;   // the clock turned a minute meanwhile
    EXPECT_EQ((date >> 9) + 1980, before.tm_year + 1900);
    EXPECT_EQ((date >> 5) & 15, before.tm_mon + 1);
    EXPECT_EQ(date & 31, before.tm_mday);
    EXPECT_EQ(time >> 11, before.tm_hour);
    EXPECT_EQ((time >> 5) & 63, before.tm_min);
    return;
  }
  FAIL() << "the clock kept turning";
}

}  // namespace
