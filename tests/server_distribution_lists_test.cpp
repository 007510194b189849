// Distribution lists as callers and the sysop meet them: the files read by the rules a
// send to a list uses, the top menu's D showing a caller only the lists he may use, and
// the sysop tool's list command writing files those rules accept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/distribution_lists.h"
#include "tests/support/board_process.h"

namespace {

namespace fs = std::filesystem;
using e2e::BoardProcess;
using e2e::contains;
using e2e::TelnetClient;

// Checks distribution lists at three levels: the reader on raw bytes, the writer against the
// reader, and the sysop tool together with a running board. The fixture gives the first two a
// scratch folder of .DIS files, made before each test and removed after it. The last works in a
// BoardProcess's own LISTS folder, where the tool writes files that are then checked as bytes,
// through the tool's own output and through a caller's D at the top menu.
class ListFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder.
    folder_ = fs::temp_directory_path() / ("torva-lists-" + std::to_string(getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  void write(const std::string& name, const std::string& bytes) {
    // Binary mode puts the bytes on disk as given, so the cases decide between \r\n and \n
    // themselves.
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
  }
  fs::path folder_;
};

TEST_F(ListFolder, FilesAreReadAsASendReadsThem) {
  struct Case {
    const char* file;
    const char* bytes;
    // When false, only this flag is compared; key, cost and members are left unchecked.
    bool usable;
    const char* key;
    int32_t cost;
    std::vector<std::string> members;
  };
  // The first line gives the key and the second the cost, each taken after its equals sign
  // whatever word stands before it. So "price=  +7 credits" costs 7 and "COST=abc" costs 0, while
  // a line without the sign makes the list unusable. Among the members, blanks around a name and
  // the full stop after JOHN DOE go, and neither the line X nor an empty line becomes a member.
  const std::vector<Case> cases = {
      {"SALES.DIS", "Key=SALES\r\nCost=10\r\nSYSOP\r\nJOHN DOE.\r\n", true, "SALES", 10, {"SYSOP", "JOHN DOE"}},
      {"open.dis", "anything= \nprice=  +7 credits\n  BOB  \nX\n\n", true, "", 7, {"BOB"}},
      {"ABC.DIS", "KEY=A\nCOST=abc\nANN\n", true, "A", 0, {"ANN"}},
      {"BAD.DIS", "no equals here\nCOST=5\nBOB\n", false, "", 0, {}},
      {"NOCOST.DIS", "KEY=\nfive\nBOB\n", false, "", 0, {}},
  };
  for (const Case& c : cases) write(c.file, c.bytes);
  write("NOTES.TXT", "KEY=\nCOST=1\nBOB\n");   // not a list file
  const auto lists = server::read_distribution_lists(folder_);
  // Unusable files are counted too, so a broken list still shows up in the folder's listing.
  ASSERT_EQ(lists.size(), cases.size());
  for (const Case& c : cases) {
    // The name goes in as the file spells it, so "open" must find open.dis.
    const std::string name = fs::path(c.file).stem().string();
    const auto list = server::read_distribution_list(folder_, name);
    ASSERT_TRUE(list.has_value()) << c.file;
    EXPECT_EQ(list->usable, c.usable) << c.file;
    if (!c.usable) continue;
    EXPECT_EQ(list->key, c.key) << c.file;
    EXPECT_EQ(list->cost, c.cost) << c.file;
    EXPECT_EQ(list->members, c.members) << c.file;
  }
  // ABC.DIS was written third, so coming first shows the order is not that of writing.
  EXPECT_EQ(lists.front().name, "ABC");   // by name, upper-cased
  EXPECT_FALSE(server::read_distribution_list(folder_, "NOTES").has_value());
  EXPECT_FALSE(server::read_distribution_list(folder_, "../SALES").has_value());
}

TEST_F(ListFolder, AWrittenListReadsBackWhole) {
  server::DistributionList written{"TEAM", true, "STAFF", 25, {"ANN LEE", "BOB"}};
  write("TEAM.DIS", server::distribution_list_text(written));
  // Asked for in lower case although the file is TEAM.DIS.
  const auto read = server::read_distribution_list(folder_, "team");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->key, "STAFF");
  EXPECT_EQ(read->cost, 25);
  EXPECT_EQ(read->members, written.members);
}

TEST(DistributionLists, TheSysopToolManagesListsACallerSeesOnlyTheOnesHeMayUse) {
  BoardProcess board;
  board.add_user("BOB", "bob-pw-1");
  board.add_user("ANN", "ann-pw-1");
  // The board is not started yet: the tool works on its files alone. The list name and members
  // typed in small letters are stored in capitals.
  ASSERT_EQ(board.sysop({"list", "add", "sales", "--key", "SALES", "--cost", "10", "sysop", "ann"}).status, 0);
  const auto added = board.sysop({"list", "add", "friends", "BOB", "ANN"});
  ASSERT_EQ(added.status, 0) << added.output;
  // Written past the tool, to have a file in the folder that no send can use.
  board.write_file("LISTS/BROKEN.DIS", "no key line\n");
  EXPECT_EQ(board.read_file("LISTS/SALES.DIS"), "KEY=SALES\nCOST=10\nSYSOP\nANN\n");

  const auto all = board.sysop({"list"});
  EXPECT_TRUE(contains(all.output, "BROKEN\tnot a list")) << all.output;
  // Without --key and --cost the list gets an empty key and cost 0, which the caller's menu later
  // shows as "free".
  EXPECT_TRUE(contains(all.output, "FRIENDS\tkey=\tcost=0\tmembers=2")) << all.output;
  EXPECT_TRUE(contains(all.output, "SALES\tkey=SALES\tcost=10\tmembers=2")) << all.output;
  std::string log;
  for (const auto& line : board.audit_lines()) log += line + "\n";
  EXPECT_TRUE(contains(log, "sysop tool: list added: SALES key=SALES cost=10 members=2")) << log;
  const auto shown = board.sysop({"list", "show", "Sales"});
  EXPECT_TRUE(contains(shown.output, "  SYSOP\n  ANN\n")) << shown.output;

  // Refused, with a clear line, and nothing written.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list", "add", "sales", "BOB"},                 // exists
           {"list", "add", "new", "NOBODY"},                // no such user
           {"list", "add", "new"},                          // no member
           {"list", "add", "new", "--cost", "-5", "BOB"},   // a negative cost
           {"list", "add", "../up", "BOB"},                 // not a plain name
           {"list", "show", "missing"},
           {"list", "remove", "missing"},
           {"list", "frob"}}) {
    const auto r = board.sysop(args);
    // "list frob" has only two words, so the third is printed only where there is one.
    EXPECT_NE(r.status, 0) << args[1] << " " << (args.size() > 2 ? args[2] : "");
    EXPECT_TRUE(contains(r.output, "torva-sysop: ")) << r.output;
  }
  EXPECT_FALSE(fs::exists(board.path("LISTS/NEW.DIS")));
  // Where "../up" would have landed, one folder above LISTS.
  EXPECT_FALSE(fs::exists(board.path("UP.DIS")));

  board.start();
  TelnetClient bob(board.port());
  bob.log_in("BOB", "bob-pw-1");
  bob.line("D");
  const std::string seen = bob.expect("Your choice: ");
  EXPECT_TRUE(contains(seen, "FRIENDS  free, 2 members")) << seen;
  EXPECT_TRUE(contains(seen, "BOB, ANN")) << seen;
  EXPECT_FALSE(contains(seen, "SALES")) << seen;     // BOB lacks its key
  EXPECT_FALSE(contains(seen, "BROKEN")) << seen;    // no send can use it

  // Removed while BOB is still logged in: his next D must already do without it.
  ASSERT_EQ(board.sysop({"list", "remove", "friends"}).status, 0);
  EXPECT_FALSE(fs::exists(board.path("LISTS/FRIENDS.DIS")));
  bob.line("D");
  // SALES and BROKEN are still in the folder, but neither is open to BOB, so he is told there are
  // none.
  EXPECT_TRUE(contains(bob.expect("Your choice: "), "There are no distribution lists you may use."));
}

}  // namespace
