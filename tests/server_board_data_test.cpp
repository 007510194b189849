// The board's own data kept from its callers and kept whole under outside changes, end to
// end over TCP: default files confined to FILES/, the board's files never opened for a
// caller, account changes that keep each other, registration in one piece, look-alike
// user-IDs, databases removed under a running board, and the module's files checked at start.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/host_records.h"
#include "host/message_compiler.h"
#include "tests/support/board_process.h"

namespace {

using namespace std::chrono_literals;
using e2e::BoardProcess;
using e2e::TelnetClient;

constexpr const char* kMenuPrompt = "Your choice: ";

using e2e::contains;

// The lines of `torva-sysop mail list USER` that describe messages.
std::vector<std::string> mail_lines(BoardProcess& board, const std::string& user) {
  std::vector<std::string> lines;
  const std::string all = board.sysop({"mail", "list", user}).output;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find('\n', at);
    const std::string line = all.substr(at, end - at);
    if (contains(line, "file=")) lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

int message_number(const std::string& mail_line) { return std::atoi(mail_line.c_str()); }

// The sysop logged in and at the form menu of WELCOME.
void sysop_at_welcome(TelnetClient& sysop) {
  sysop.log_in("SYSOP", e2e::kSysopPassword);
  sysop.line("F WELCOME");
  sysop.expect("<36>");
}

// At the form menu of WELCOME as the sysop: set its default file with F.
void set_default_file(TelnetClient& c, const std::string& file) {
  c.line("F");
  c.expect("<78>");
  c.line(file);
  c.expect("<36>");
}

// At the form menu of WELCOME: send it to Bob with the default file as a copy (C) or a
// reference (R).
void send_to_bob(TelnetClient& c, const std::string& how) {
  c.line("W");
  c.expect("<38>");
  c.line("Bob");
  c.expect("<74>");
  c.line("About " + how);
  c.expect("<73>");
  c.line("Y");
  c.expect("<79>");
  c.line(how);
  c.expect("<75>");
  c.line("N");
  c.expect("<42|MEETINGDAY>");
  c.line("Friday");
  c.expect("<47|");
  c.expect("<36>");
}

// ---- Default files

TEST(BoardData, ADefaultFileOutsideTheFilesFolderIsNeitherCopiedNorReferredTo) {
  BoardProcess board;
  board.write_file("FILES/PRICES.TXT", "Apples 3\n");
  board.write_file("LISTS/SALES.DIS", "PRIVATE\n0\nALICE\n");
  board.write_file("EMAIL/1.ATT", "someone else's attachment\n");
  board.start();
  board.add_user("Bob", "bobs-pw");

  TelnetClient sysop(board.port());
  sysop_at_welcome(sysop);
  const std::vector<std::string> refused = {"ACCOUNTS.DAT",     "MAIL.DB",      "AUDIT.LOG",  "TORVA.CONF",
                                            "TORVA.MSG",        "TORVA.MCV",    "TORVA.DAT",  "LISTS\\SALES.DIS",
                                            "EMAIL\\1.ATT",     "MAIL.DB-WAL",  "FILES\\..\\ACCOUNTS.DAT"};
  for (const std::string& file : refused) {
    set_default_file(sysop, file);
    send_to_bob(sysop, "C");
    send_to_bob(sysop, "R");
  }
  set_default_file(sysop, "FILES\\PRICES.TXT");
  send_to_bob(sysop, "C");
  send_to_bob(sysop, "R");

  const std::vector<std::string> mail = mail_lines(board, "Bob");
  ASSERT_EQ(mail.size(), 2 * refused.size() + 2);
  for (std::size_t i = 0; i < 2 * refused.size(); ++i) {
    EXPECT_TRUE(contains(mail[i], "file=no")) << refused[i / 2] << ": " << mail[i];
  }
  EXPECT_TRUE(contains(mail[mail.size() - 2], "file=yes"));
  EXPECT_TRUE(contains(mail.back(), "file=yes"));
  EXPECT_EQ(board.read_file("EMAIL/" + std::to_string(message_number(mail[mail.size() - 2])) + ".ATT"),
            "Apples 3\n");
  const auto audit = board.audit_lines();
  for (const std::string& file : refused) {
    bool said = false;
    for (const std::string& line : audit) said = said || (contains(line, "path refused") && contains(line, file + ":"));
    EXPECT_TRUE(said) << file;
  }

  // Bob receives only the files of the last two.
  TelnetClient bob(board.port());
  bob.log_in("Bob", "bobs-pw");
  bob.line("M");
  bob.expect("X back: ");
  for (std::size_t i = 0; i < mail.size(); ++i) {
    bob.line("F " + std::to_string(message_number(mail[i])));
    const std::string answer = bob.expect(i + 2 < mail.size() ? "X back: " : "X neither: ");
    if (i + 2 < mail.size()) {
      EXPECT_TRUE(contains(answer, "no file you can receive")) << mail[i] << answer;
    } else {
      bob.line("S");
      EXPECT_TRUE(contains(bob.expect("X back: "), "Apples 3")) << mail[i];
    }
  }
}

TEST(BoardData, AReferenceIsCheckedAgainWhenItIsRead) {
  BoardProcess board;
  board.write_file("FILES/PRICES.TXT", "Apples 3\n");
  board.start();
  board.add_user("Bob", "bobs-pw");
  TelnetClient sysop(board.port());
  sysop_at_welcome(sysop);
  set_default_file(sysop, "FILES\\PRICES.TXT");
  send_to_bob(sysop, "R");
  const std::vector<std::string> mail = mail_lines(board, "Bob");
  ASSERT_EQ(mail.size(), 1u);
  const int number = message_number(mail.front());

  // The file the reference names becomes a link to the accounts file after the send.
  std::filesystem::remove(board.path("FILES/PRICES.TXT"));
  ASSERT_EQ(::symlink(board.path("ACCOUNTS.DAT").c_str(), board.path("FILES/PRICES.TXT").c_str()), 0);
  TelnetClient bob(board.port());
  bob.log_in("Bob", "bobs-pw");
  bob.line("M");
  bob.expect("X back: ");
  bob.line("F " + std::to_string(number));
  EXPECT_TRUE(contains(bob.expect("X back: "), "no file you can receive"));

  // A hard link inside FILES/ is the accounts file all the same.
  std::filesystem::remove(board.path("FILES/PRICES.TXT"));
  ASSERT_EQ(::link(board.path("ACCOUNTS.DAT").c_str(), board.path("FILES/PRICES.TXT").c_str()), 0);
  bob.line("F " + std::to_string(number));
  EXPECT_TRUE(contains(bob.expect("X back: "), "no file you can receive"));
  bool said = false;
  for (const std::string& line : board.audit_lines()) said = said || contains(line, "one of the board's own files");
  EXPECT_TRUE(said);
}

// ---- Accounts

// At the form menu of WELCOME as a user without the edit key: send it to all users.
std::string send_to_all(TelnetClient& c) {
  c.line("A");
  c.expect("<48>");
  c.line("N");
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!contains(c.buffer(), "<42|MEETINGDAY>") && !contains(c.buffer(), "<57>") &&
         std::chrono::steady_clock::now() < until) {
    c.read_some(50ms);
  }
  if (contains(c.buffer(), "<57>")) return c.expect("<34>");
  c.expect("<42|MEETINGDAY>");
  c.line("Friday");
  return c.expect("<34>");
}

TEST(BoardData, ASecondSessionOfTheSameUserPutsNeitherCreditsNorTheSysopsChangesBack) {
  BoardProcess board;
  board.start();
  board.add_user("Bob", "bobs-pw", {"--credits", "10", "--real-name", "Bob Old"});
  TelnetClient first(board.port());
  TelnetClient second(board.port());
  first.log_in("Bob", "bobs-pw");
  second.log_in("Bob", "bobs-pw");

  first.line("F WELCOME");
  first.expect("<34>");
  EXPECT_TRUE(contains(send_to_all(first), "<64|"));   // the bulk charge of 10: nothing left
  ASSERT_EQ(board.sysop({"user", "modify", "Bob", "--class", "GOLD", "--real-name", "Bob New"}).status, 0);

  second.line("W");
  second.expect("(now ");
  second.line("60");
  second.expect(kMenuPrompt);
  const std::string line = board.user_line("Bob");
  EXPECT_TRUE(contains(line, "class=GOLD")) << line;
  EXPECT_TRUE(contains(line, "credits=0\t")) << line;
  EXPECT_TRUE(contains(line, "real name=Bob New")) << line;

  // The second session's balance is the stored one.
  second.line("F WELCOME");
  second.expect("<34>");
  EXPECT_TRUE(contains(send_to_all(second), "<57>"));
  EXPECT_TRUE(contains(board.user_line("Bob"), "credits=0\t"));
}

TEST(BoardData, AUserTheToolAddedLogsInAtOnceWhileTheBoardHoldsAnOlderRead) {
  BoardProcess board;
  board.start({"--read-hold-ms", "1000"});
  board.add_user("Bob", "bobs-pw");
  TelnetClient sysop(board.port());
  sysop_at_welcome(sysop);
  sysop.line("W");
  sysop.expect("<38>");
  sysop.line("Bob");   // the recipient's lookup: the board now holds a read of the accounts file
  sysop.expect("<74>");
  ASSERT_EQ(board.sysop({"user", "add", "Carol", "--password", "carols-pw"}).status, 0);
  TelnetClient carol(board.port());   // the tool is done: the board's next read sees Carol
  carol.log_in("Carol", "carols-pw");
  carol.line("G");
}

// The size of a file, -1 when it is missing.
long long file_size(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<long long>(size);
}

TEST(BoardData, AKillDuringRegistrationLeavesTheWholeAccountOrNone) {
  BoardProcess board;
  const std::vector<std::string> options = {"--new_user_keys", "MEMBERS"};
  board.start(options);
  int whole = 0;
  for (int run = 0; run < 12; ++run) {
    const std::string id = "Kill " + std::to_string(run);
    {
      TelnetClient c(board.port());
      c.expect("User-ID (or NEW to register): ");
      c.line("NEW");
      for (const std::string& answer : {id, std::string("secret-pw"), std::string("secret-pw"),
                                        std::string("Real Name"), std::string(), std::string(), std::string(),
                                        std::string(), std::string(), std::string()}) {
        c.line(answer);
      }
      c.expect("Screen width");
      const long long before = file_size(board.path("ACCOUNTS.DAT-wal"));
      c.line("");
      // Killed as soon as the first write reaches the accounts file.
      const auto until = std::chrono::steady_clock::now() + 5s;
      while (file_size(board.path("ACCOUNTS.DAT-wal")) == before && std::chrono::steady_clock::now() < until) {
      }
      board.kill_now();
    }
    board.start(options);
    const std::string line = board.user_line(id);
    if (line.empty()) continue;
    EXPECT_TRUE(contains(line, "keys=MEMBERS")) << line;
    TelnetClient again(board.port());
    again.log_in(id, "secret-pw");
    ++whole;
  }
  std::printf("registrations stored whole: %d of 12 (the others not at all)\n", whole);
}

TEST(BoardData, AUserIdThatDiffersOnlyInSpacesIsTaken) {
  BoardProcess board;
  board.start();
  board.add_user("Bob Smith", "bobs-pw");
  TelnetClient c(board.port());
  c.expect("User-ID (or NEW to register): ");
  c.line("NEW");
  c.expect("Choose a user-ID");
  for (const std::string id : {"SYS OP", "SY SOP", "s y s o p", "BOBSMITH", "Bob  Smith", "B OBSMITH"}) {
    c.line(id);
    EXPECT_TRUE(contains(c.expect("Choose a user-ID"), "taken")) << id;
  }
  for (const std::string id : {"N E W", "ne w"}) {
    c.line(id);
    EXPECT_TRUE(contains(c.expect("Choose a user-ID"), "NEW is the word that registers")) << id;
  }
  c.line("SYSOP  X");   // a new name: taken only when equal without spaces
  c.expect("Choose a password");
  const auto tool = board.sysop({"user", "add", "SYS OP", "--password", "sysop2-pw"});
  EXPECT_NE(tool.status, 0);
  EXPECT_TRUE(contains(tool.output, "taken")) << tool.output;
}

// ---- Databases removed under a running board

TEST(BoardData, ASendToARemovedMailBaseStopsTheBoardBeforeItIsAcknowledged) {
  BoardProcess board;
  board.start();
  board.add_user("Bob", "bobs-pw");
  TelnetClient c(board.port());
  c.log_in("Bob", "bobs-pw");
  c.line("F WELCOME");
  c.expect("<34>");
  std::filesystem::remove(board.path("MAIL.DB"));
  c.line("W");
  c.expect("<38>");
  c.line("SYSOP");
  c.expect("<74>");
  c.line("Lost?");
  c.expect("<73>");
  c.line("N");
  c.expect("<75>");
  c.line("N");
  c.expect("<42|MEETINGDAY>");
  c.line("Friday");
  const std::string rest = c.drain(2000ms);
  EXPECT_FALSE(contains(rest, "<47|")) << rest;
  EXPECT_TRUE(c.closed_by_peer());
  int status = 0;
  const pid_t pid = board.pid();
  for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
  bool said = false;
  for (const std::string& line : board.audit_lines()) said = said || contains(line, "MAIL.DB was moved or removed");
  EXPECT_TRUE(said);
}

TEST(BoardData, ABoardWhoseFormFileOrAccountsFileIsGoneRefusesToStart) {
  for (const std::string gone : {"TORVA.DAT", "ACCOUNTS.DAT"}) {
    BoardProcess board;
    std::filesystem::remove(board.path(gone));
    const auto r = e2e::run_command({TORVA_BBS_PROGRAM, "--data-dir", board.dir(), "--port", "0", "--ssh-port", "off", "--web-port", "off"},
                                    {}, std::chrono::seconds(10));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "has no " + gone)) << r.output;
    EXPECT_TRUE(contains(r.output, "torva-sysop --data-dir " + board.dir())) << r.output;
    EXPECT_FALSE(std::filesystem::exists(board.path(gone))) << gone;
  }
}

// torva-bbs on the board's directory without its test message source; what it said and its status.
e2e::CommandResult start_alone(const BoardProcess& board) {
  return e2e::run_command({TORVA_BBS_PROGRAM, "--data-dir", board.dir(), "--port", "0", "--ssh-port", "off",
                           "--web-port", "off"},
                          {}, std::chrono::seconds(10));
}

// Without its source the compiled file is all the board has: without option 3 every caller
// would hold the edit key.
TEST(BoardStart, ACompiledMessageFileWithoutItsSourceIsRefusedWhenAnOptionIsMissing) {
  BoardProcess board;
  host::messages::MessageSet set;
  std::string error;
  ASSERT_TRUE(host::messages::decode_compiled(board.read_file("TORVA.MCV"), &set, &error)) << error;
  ASSERT_EQ(set.options.erase(3), 1u);
  board.write_file("TORVA.MCV", host::messages::encode_compiled(set));
  std::filesystem::remove(board.path("TORVA.MSG"));
  const auto r = start_alone(board);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(contains(r.output, "option 3 (the edit key) is missing")) << r.output;
  EXPECT_TRUE(contains(r.output, "TORVA.MCV")) << r.output;
  EXPECT_TRUE(contains(r.output, "Put TORVA.MSG back")) << r.output;
}

// Started on a form file it cannot read, the board would show an empty library and lose
// the forms the next time the file is written.
TEST(BoardStart, ADamagedFormFileIsRefusedNamingTheFileAndTheToolsWayOut) {
  struct Case {
    const char* what;
    std::function<std::string(std::string)> damage;
  } cases[] = {
      {"not a database", [](std::string) { return std::string(8192, 'x'); }},
      {"a scribbled page", [](std::string bytes) {
         for (std::size_t i = 4096; i < 4096 + 64 && i < bytes.size(); ++i) bytes[i] = '\xff';
         return bytes;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardProcess board;
    board.write_file("TORVA.DAT", c.damage(board.read_file("TORVA.DAT")));
    const auto r = start_alone(board);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "cannot open TORVA.DAT")) << r.output;
    EXPECT_TRUE(contains(r.output, "torva-sysop --data-dir " + board.dir() + " form import FILE")) << r.output;
    bool said = false;
    for (const std::string& line : board.audit_lines()) said = said || contains(line, "cannot open TORVA.DAT");
    EXPECT_TRUE(said);
  }
}

// A restore that a power cut stopped leaves DIR.partial and no DIR: a board started there
// must not make an empty board in its place.
TEST(BoardStart, AMissingDirectoryBesideAnUnfinishedRestoreIsNotMadeAnew) {
  BoardProcess board;
  const std::string dir = board.dir() + "-restored";
  std::filesystem::create_directories(dir + ".partial");
  const auto r = e2e::run_command({TORVA_BBS_PROGRAM, "--data-dir", dir, "--port", "0", "--ssh-port", "off",
                                   "--web-port", "off"},
                                  {}, std::chrono::seconds(10));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(contains(r.output, dir + ".partial is left from a restore that did not finish")) << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir));
  std::filesystem::remove_all(dir + ".partial");
}

}  // namespace
