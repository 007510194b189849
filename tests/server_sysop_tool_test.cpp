// The sysop tool as a sysop runs it: every subcommand on a fresh directory, and bad
// arguments answered with an error and a non-zero exit, with nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/board_process.h"

namespace {

namespace fs = std::filesystem;
using e2e::BoardProcess;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST(SysopTool, InitCreatesAWholeDataDirectoryOnce) {
  BoardProcess board;   // made by torva-sysop init
  for (const char* entry : {"torva.conf", "TORVA.MSG", "TORVA.MDF", "TORVA.DAT", "EMAIL", "LISTS", "FILES"}) {
    EXPECT_TRUE(fs::exists(board.path(entry))) << entry;
  }
  const auto list = board.sysop({"user", "list"});
  EXPECT_TRUE(contains(list.output, "SYSOP\tclass=SYSOP")) << list.output;
  const auto again = board.sysop({"init", "--sysop-password", "another-pw"});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(contains(again.output, "already exists")) << again.output;
}

TEST(SysopTool, InitGeneratesAndPrintsAPasswordWhenNoneIsGiven) {
  const std::string parent = fs::temp_directory_path() / ("torva-init-" + std::to_string(getpid()));
  fs::create_directories(parent);
  const auto r = e2e::run_command({TORVA_SYSOP_PROGRAM, "--data-dir", parent + "/b", "init"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "shown only this once")) << r.output;
  // Never in the clear on disk.
  const std::string password = r.output.substr(r.output.rfind(": ") + 2, 16);
  for (const auto& entry : fs::recursive_directory_iterator(parent + "/b")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_FALSE(contains(bytes, password)) << entry.path();
  }
  fs::remove_all(parent);
}

TEST(SysopTool, ABadInitLeavesNoDirectoryBehind) {
  const std::string parent = fs::temp_directory_path() / ("torva-badinit-" + std::to_string(getpid()));
  fs::create_directories(parent);
  const auto r = e2e::run_command({TORVA_SYSOP_PROGRAM, "--data-dir", parent + "/b", "init", "--sysop-password", "abc"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(fs::is_empty(parent));
  fs::remove_all(parent);
}

TEST(SysopTool, UsersAreAddedChangedAndListed) {
  BoardProcess board;
  ASSERT_EQ(board.sysop({"user", "add", "Ann Lee", "--password", "ann-pw1", "--class", "STAFF", "--credits", "40",
                         "--keys", "SALES,FORMEDIT", "--real-name", "Ann Lee"}).status, 0);
  const auto changed = board.sysop({"user", "modify", "ann lee", "--remove-key", "sales", "--add-key", "BUYER",
                                    "--credits", "-3", "--reset-password"});
  ASSERT_EQ(changed.status, 0) << changed.output;
  EXPECT_TRUE(contains(changed.output, "shown only this once"));
  const auto list = board.sysop({"user", "list"});
  EXPECT_TRUE(contains(list.output, "Ann Lee\tclass=STAFF\tcredits=-3\tkeys=BUYER,FORMEDIT\treal name=Ann Lee"))
      << list.output;
}

TEST(SysopTool, BadArgumentsGetAClearErrorAndChangeNothing) {
  BoardProcess board;
  ASSERT_EQ(board.sysop({"user", "add", "Ann", "--password", "ann-pw1"}).status, 0);
  const std::string before = board.sysop({"user", "list"}).output;
  struct Bad {
    std::vector<std::string> args;
    int status;
    const char* want;
  };
  const Bad cases[] = {
      {{"frobnicate"}, 2, "unknown command"},
      {{"user"}, 2, "add, modify or list"},
      {{"user", "add"}, 2, "exactly one user-ID"},
      {{"user", "add", "x"}, 2, "not a user-ID"},
      {{"user", "add", "Bad!Name"}, 2, "not a user-ID"},
      {{"user", "add", std::string(30, 'a')}, 2, "not a user-ID"},
      {{"user", "add", "Bob", "--credits", "lots"}, 2, "32-bit number"},
      {{"user", "add", "Bob", "--credits", "99999999999"}, 2, "32-bit number"},
      {{"user", "add", "Bob", "--password", "abc"}, 2, "at least 6"},
      {{"user", "add", "Bob", "--keys", "WAYTOOLONGKEYNAME"}, 2, "more than 15"},
      {{"user", "add", "Bob", "--class", std::string(20, 'C')}, 2, "more than 19"},
      {{"user", "add", "Bob", "--colour", "red"}, 2, "unknown option"},
      {{"user", "add", "Bob", "--password"}, 2, "needs a value"},
      {{"user", "add", "ANN"}, 1, "is taken"},
      {{"user", "modify", "Nobody"}, 1, "no user Nobody"},
      {{"user", "modify", "Ann", "--password", "abcdefg", "--reset-password"}, 2, "not both"},
      {{"form", "export", "NOSUCH", "/tmp/x"}, 1, "no form NOSUCH"},
      {{"form", "export", "A", "/tmp/x"}, 2, "2 to 12"},
      {{"form", "import"}, 2, "needs FILE"},
      {{"form", "import", "/no/such/file"}, 2, "cannot read"},
      {{"mail", "list", "Nobody"}, 1, "no user"},
      {{"mail"}, 2, "mail needs list"},
  };
  for (const Bad& c : cases) {
    const auto r = board.sysop(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.front() << " " << r.output;
    EXPECT_TRUE(contains(r.output, c.want)) << r.output;
  }
  EXPECT_EQ(board.sysop({"user", "list"}).output, before);
  const auto missing = e2e::run_command({TORVA_SYSOP_PROGRAM, "--data-dir", "/no/such/dir", "user", "list"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(contains(missing.output, "does not exist"));
  EXPECT_FALSE(fs::exists("/no/such/dir"));
}

TEST(SysopTool, FormsGoOutAndComeBackAsText) {
  BoardProcess board;
  const std::string file = board.path("form.txt");
  board.write_file("form.txt", "Name: party\nDescription: An invitation\nKey: FRIENDS\n\nCome on @@DAY!\nBring @@WHAT.\n");
  const auto imported = board.sysop({"form", "import", file});
  ASSERT_EQ(imported.status, 0) << imported.output;
  EXPECT_TRUE(contains(imported.output, "Imported PARTY"));
  board.write_file("form.txt", "Name: PARTY\nDescription: Changed\n\nNew text\n");
  EXPECT_TRUE(contains(board.sysop({"form", "import", file}).output, "Replaced PARTY"));
  ASSERT_EQ(board.sysop({"form", "export", "party", board.path("out.txt")}).status, 0);
  EXPECT_EQ(board.read_file("out.txt"), "Name: PARTY\nDescription: Changed\nDefault-File: \nKey: \n\nNew text\n");
  board.write_file("bad.txt", "Name: X\n\n");
  const auto bad = board.sysop({"form", "import", board.path("bad.txt")});
  EXPECT_EQ(bad.status, 2);
}

}  // namespace
