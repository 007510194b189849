// The sysop tool as a sysop runs it: every subcommand on a fresh directory, bad
// arguments answered with an error and a non-zero exit, with nothing written, and a
// backup of a board in the middle of a bulk send, restored and checked.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "host/host_records.h"
#include "host/storage.h"
#include "tests/crash/crash_board.h"
#include "tests/support/board_process.h"
#include "tests/support/sqlite_integrity.h"

namespace {

namespace fs = std::filesystem;
using e2e::BoardProcess;

using e2e::contains;

// The fixture has already run init, so the second init here meets an existing board. It has to be
// refused with status 1 even though its arguments are good.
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
  // The process number in the name keeps test processes that run at once apart. The parent is made
  // here, but its "b" is left for init to create.
  const std::string parent = fs::temp_directory_path() / ("torva-init-" + std::to_string(getpid()));
  fs::create_directories(parent);
  const auto r = e2e::run_command({TORVA_SYSOP_PROGRAM, "--data-dir", parent + "/b", "init"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "shown only this once")) << r.output;
  // Never in the clear on disk.
  const std::string password = r.output.substr(r.output.rfind(": ") + 2, 16);
  // The text searched for is the 16 characters after the last ": " of the output, so the password
  // must stay the last thing printed after such a separator for this scan to prove anything.
  for (const auto& entry : fs::recursive_directory_iterator(parent + "/b")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // Each file is read whole as raw bytes, so a password lying inside a database page would be
    // found as well as one in a text file.
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_FALSE(contains(bytes, password)) << entry.path();
  }
  fs::remove_all(parent);
}

TEST(SysopTool, ABadInitLeavesNoDirectoryBehind) {
  const std::string parent = fs::temp_directory_path() / ("torva-badinit-" + std::to_string(getpid()));
  fs::create_directories(parent);
  // "abc" is under the minimum of six characters that the table of bad arguments also checks. The
  // parent must stay empty afterwards, which rules out a half-made "b" and also a temporary folder
  // beside it.
  const auto r = e2e::run_command({TORVA_SYSOP_PROGRAM, "--data-dir", parent + "/b", "init", "--sysop-password", "abc"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(fs::is_empty(parent));
  fs::remove_all(parent);
}

TEST(SysopTool, UsersAreAddedChangedAndListed) {
  BoardProcess board;
  // The keys are given as SALES,FORMEDIT but are expected back in sorted order. Taking SALES out
  // and putting BUYER in must therefore list BUYER,FORMEDIT.
  ASSERT_EQ(board.sysop({"user", "add", "Ann Lee", "--password", "ann-pw1", "--class", "STAFF", "--credits", "40",
                         "--keys", "SALES,FORMEDIT", "--real-name", "Ann Lee"}).status, 0);
  // The user-ID and the key are typed in lower case to show that both match whatever the case.
  // "-3" has to be taken as the value of --credits and not as another option, and credits may go
  // below zero.
  const auto changed = board.sysop({"user", "modify", "ann lee", "--remove-key", "sales", "--add-key", "BUYER",
                                    "--credits", "-3", "--reset-password"});
  ASSERT_EQ(changed.status, 0) << changed.output;
  EXPECT_TRUE(contains(changed.output, "shown only this once"));
  const auto list = board.sysop({"user", "list"});
  EXPECT_TRUE(contains(list.output, "Ann Lee\tclass=STAFF\tcredits=-3\tkeys=BUYER,FORMEDIT\treal name=Ann Lee"))
      << list.output;
  // The log says what changed, with the value before; never a password.
  std::string log;
  // Every line gets its newline back, so the expected texts below can end in one. Nothing may then
  // follow "password set" or "password generated", which is how a generated password in the log
  // would be caught.
  for (const auto& line : board.audit_lines()) log += line + "\n";
  EXPECT_TRUE(contains(log, "sysop tool: user added: Ann Lee: class STAFF, credits 40, keys FORMEDIT,SALES, "
                            "real name changed, password set\n")) << log;
  // The log keeps the user-ID as typed in the command, "ann lee", while the listing above shows
  // the stored spelling.
  EXPECT_TRUE(contains(log, "sysop tool: user changed: ann lee: credits -3 (was 40), keys BUYER,FORMEDIT "
                            "(was FORMEDIT,SALES), password generated\n")) << log;
  EXPECT_FALSE(contains(log, "ann-pw1")) << log;
}

TEST(SysopTool, AnInternetAddressIsSetShownForwardedAndCleared) {
  BoardProcess board;
  ASSERT_EQ(board.sysop({"user", "add", "Ann Lee", "--password", "ann-pw1"}).status, 0);
  // No address is set yet, so this well-formed request is refused by the state of the account and
  // gives status 1. The malformed address further down gives 2.
  const auto early = board.sysop({"user", "modify", "Ann Lee", "--forward", "on"});
  EXPECT_EQ(early.status, 1);
  EXPECT_TRUE(contains(early.output, "no confirmed internet address")) << early.output;
  EXPECT_EQ(board.sysop({"user", "modify", "Ann Lee", "--email", "ann@@example.org"}).status, 2);
  // An address set by the sysop counts as confirmed at once: the same command can turn forwarding
  // on, which failed a moment ago for want of such an address.
  ASSERT_EQ(board.sysop({"user", "modify", "Ann Lee", "--email", "ann@example.org", "--forward", "on"}).status, 0);
  auto show = board.sysop({"user", "show", "Ann Lee"});
  EXPECT_TRUE(contains(show.output, "E-mail:       ann@example.org")) << show.output;
  EXPECT_TRUE(contains(show.output, "Forwarding:   on")) << show.output;
  // "-" stands for no address. Clearing it must also turn forwarding off, or the account would be
  // left forwarding to nowhere.
  ASSERT_EQ(board.sysop({"user", "modify", "Ann Lee", "--email", "-"}).status, 0);
  show = board.sysop({"user", "show", "Ann Lee"});
  EXPECT_TRUE(contains(show.output, "E-mail:       (none)")) << show.output;
  EXPECT_TRUE(contains(show.output, "Forwarding:   off")) << show.output;
}

TEST(SysopTool, BadArgumentsGetAClearErrorAndChangeNothing) {
  BoardProcess board;
  ASSERT_EQ(board.sysop({"user", "add", "Ann", "--password", "ann-pw1"}).status, 0);
  // The listing is kept now and compared after the whole table has run, so a user added or altered
  // by any one of the cases would show.
  const std::string before = board.sysop({"user", "list"}).output;
  // Status 2 goes with arguments that cannot be used, including a path that is not there. Status 1
  // goes with a well-formed request that the board's data refuses, such as a user-ID already
  // taken.
  struct Bad {
    std::vector<std::string> args;
    int status;
    const char* want;
  };
  // Several rows sit just past a limit: a class of 20 characters against 19, a form name of 1
  // against 2 to 12, a key of 17 against 15. "ANN" collides with the "Ann" added above, and "
  // Sysop " with its spaces still means the sysop, so neither case nor padding gets round a check.
  const Bad cases[] = {
      {{"frobnicate"}, 2, "unknown command"},
      {{"user"}, 2, "add, modify, list, show or delete"},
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
      {{"user", "show"}, 2, "exactly one user-ID"},
      {{"user", "show", "Nobody"}, 1, "no user Nobody"},
      {{"user", "delete", "Nobody"}, 1, "no user Nobody"},
      {{"user", "delete", "sysop"}, 1, "cannot be deleted"},
      {{"user", "delete", " Sysop "}, 1, "cannot be deleted"},
      {{"form", "delete", "NOSUCH"}, 1, "no form NOSUCH"},
      {{"form", "list", "x"}, 2, "no arguments"},
      {{"backup"}, 2, "needs TARGET"},
      {{"restore", "/no/such/backup"}, 2, "does not exist"},
  };
  for (const Bad& c : cases) {
    const auto r = board.sysop(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.front() << " " << r.output;
    EXPECT_TRUE(contains(r.output, c.want)) << r.output;
  }
  // The listing covers the users, so this is where a "Bob" from one of the half-right add commands
  // would turn up.
  EXPECT_EQ(board.sysop({"user", "list"}).output, before);
  const auto missing = e2e::run_command({TORVA_SYSOP_PROGRAM, "--data-dir", "/no/such/dir", "user", "list"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(contains(missing.output, "does not exist"));
  // A command given a wrong --data-dir must not create that directory on its way to the error.
  EXPECT_FALSE(fs::exists("/no/such/dir"));
}

TEST(SysopTool, FormsGoOutAndComeBackAsText) {
  BoardProcess board;
  const std::string file = board.path("form.txt");
  // The name is in lower case in the file and comes back as PARTY in the tool's answer, and the
  // later export asks for it as "party".
  board.write_file("form.txt", "Name: party\nDescription: An invitation\nKey: FRIENDS\n\nCome on @@DAY!\nBring @@WHAT.\n");
  const auto imported = board.sysop({"form", "import", file});
  ASSERT_EQ(imported.status, 0) << imported.output;
  EXPECT_TRUE(contains(imported.output, "Imported PARTY"));
  // This text leaves out the Key line that the first import had. The export below then shows an
  // empty Key and not FRIENDS, so a replacement does not merge with the old form.
  board.write_file("form.txt", "Name: PARTY\nDescription: Changed\n\nNew text\n");
  EXPECT_TRUE(contains(board.sysop({"form", "import", file}).output, "Replaced PARTY"));
  ASSERT_EQ(board.sysop({"form", "export", "party", board.path("out.txt")}).status, 0);
  // The export writes all four header lines even when their values are empty, then a blank line
  // and the text.
  EXPECT_EQ(board.read_file("out.txt"), "Name: PARTY\nDescription: Changed\nDefault-File: \nKey: \n\nNew text\n");
  // The name X has one character, below the 2 to 12 that a form name needs.
  board.write_file("bad.txt", "Name: X\n\n");
  const auto bad = board.sysop({"form", "import", board.path("bad.txt")});
  EXPECT_EQ(bad.status, 2);
}

TEST(SysopTool, HelpNamesEveryCommandAndSucceeds) {
  const auto help = e2e::run_command({TORVA_SYSOP_PROGRAM, "--help"});
  EXPECT_EQ(help.status, 0);
  // Each command is looked for with two spaces before it, so it must stand in the indented list; a
  // mention in running text after a single space does not count.
  for (const char* command : {"init", "user add", "user modify", "user list", "user show", "user delete", "form list",
                              "form export", "form import", "form delete", "mail list", "list", "list show",
                              "list add", "list remove", "backup", "restore"}) {
    EXPECT_TRUE(contains(help.output, "  " + std::string(command))) << command;
  }
  const auto board = e2e::run_command({TORVA_BBS_PROGRAM, "--help"});
  EXPECT_EQ(board.status, 0) << board.output;
  EXPECT_TRUE(contains(board.output, "usage: torva-bbs --data-dir DIR")) << board.output;
  // The search stops at the first "settings" in the help, so --web-port has to be explained among
  // the options and not just in the part on settings.
  EXPECT_TRUE(contains(board.output.substr(0, board.output.find("settings")), "--web-port")) << board.output;
  EXPECT_TRUE(contains(board.output, "idle_timeout")) << board.output;
}

TEST(SysopTool, UsersAreShownAndDeletedWithTheirMailAndFormsListedAndDeleted) {
  BoardProcess board;
  ASSERT_EQ(board.sysop({"user", "add", "Ann Lee", "--password", "ann-pw1", "--class", "STAFF", "--keys", "SALES",
                         "--real-name", "Ann Q. Lee"}).status, 0);
  const auto shown = board.sysop({"user", "show", "ann lee"});
  ASSERT_EQ(shown.status, 0) << shown.output;
  // No --credits was given, so the 100 here is what a new account starts with. The newline at the
  // end of each row makes the value match whole: "SALES" followed by another key would fail.
  for (const char* row : {"User-ID:      Ann Lee\n", "Real name:    Ann Q. Lee\n", "Class:        STAFF\n",
                          "Keys:         SALES\n", "Credits:      100\n", "Password:     set\n", "Mail:         0 messages\n"}) {
    EXPECT_TRUE(contains(shown.output, row)) << row << shown.output;
  }
  // "$y$" is the prefix of a yescrypt hash in the crypt format.
  EXPECT_FALSE(contains(shown.output, "$y$"));   // never the hash
  EXPECT_EQ(board.sysop({"mail", "list"}).output, "no mail\n");
  EXPECT_EQ(board.sysop({"mail", "list", "ann lee"}).output, "no mail for Ann Lee\n");

  // The ID is typed in capitals, and the answer must name the account by its stored spelling.
  const auto deleted = board.sysop({"user", "delete", "ANN LEE"});
  ASSERT_EQ(deleted.status, 0) << deleted.output;
  EXPECT_TRUE(contains(deleted.output, "Deleted Ann Lee")) << deleted.output;
  EXPECT_FALSE(contains(board.sysop({"user", "list"}).output, "Ann Lee"));
  EXPECT_EQ(board.sysop({"user", "show", "Ann Lee"}).status, 1);
  // A user-ID that comes back later is a new account with nothing of the old one: the keys
  // of a new user (new_user_keys), not SALES.
  ASSERT_EQ(board.sysop({"user", "add", "Ann Lee", "--password", "ann-pw2"}).status, 0);
  EXPECT_TRUE(contains(board.sysop({"user", "show", "Ann Lee"}).output, "Keys:         FORMSEND\n"));

  // ORDER and WELCOME come with a fresh board. Deleting the two must leave "no forms", so a
  // further form added to the starting set would break the last check of this test.
  const auto forms = board.sysop({"form", "list"});
  EXPECT_TRUE(contains(forms.output, "ORDER\tkey=\tdefault file=\tdescription=")) << forms.output;
  EXPECT_TRUE(contains(forms.output, "WELCOME\t")) << forms.output;
  EXPECT_EQ(board.sysop({"form", "delete", "order"}).status, 0);
  EXPECT_EQ(board.sysop({"form", "delete", "WELCOME"}).status, 0);
  EXPECT_EQ(board.sysop({"form", "list"}).output, "no forms\n");
}

TEST(SysopTool, DeletingAUserNeedsTheModuleThatIsToldOfIt) {
  BoardProcess board;
  ASSERT_EQ(board.sysop({"user", "add", "Bob", "--password", "bob-pw1"}).status, 0);
  // The setting is appended to the configuration that init wrote, so the rest of the board stays
  // as it was and the missing module is the one thing in the way.
  board.write_file("torva.conf", board.read_file("torva.conf") + "module = /no/such/module.so\n");
  const auto r = board.sysop({"user", "delete", "Bob"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.output, "cannot load the forms module")) << r.output;
  // The account must still be there: the deletion is refused before the user is removed, so no
  // module misses the news of it. The tab ends the user-ID column.
  EXPECT_TRUE(contains(board.sysop({"user", "list"}).output, "Bob\t"));
}

// The bulk send runs while the backup is taken: every message the sender had been shown
// as sent before the backup began is in the restored copy, whole, with its reference.
TEST(SysopTool, ABackupTakenDuringABulkSendRestoresWholeWithEveryAcknowledgedMessage) {
  using namespace std::chrono_literals;
  // The send has to be long enough to be still running when the backup is made. The test allows
  // for a fast machine where it is not, through finished_before below.
  constexpr int kMembers = 20000;
  BoardProcess board;
  // The form names this file as its default file, so every message of the send carries a reference
  // to it. The size of the .ATT files is checked against that at the end.
  board.write_file("FILES/PRICES.TXT", "prices\r\n");
  crash::import_form(board, "Name: BULK\nDescription: Bulk\nDefault-File: FILES\\PRICES.TXT\nKey:\n\nFor @@TOUSERID.\n");
  crash::add_user(board, "SENDER", "sender-pw", "1000000");
  crash::add_members(board, kMembers);
  // A fatal assertion inside a helper ends just that helper, so the test has to look for it and
  // stop by itself.
  if (HasFatalFailure()) return;
  fs::create_directory_symlink("/usr", board.path("FILES/ELSEWHERE"));   // copied as a link, not followed
  board.start();
  e2e::TelnetClient client(board.port());
  crash::log_in(client, "SENDER", "sender-pw");
  crash::start_bulk_send(client, "BULK");
  // The names are worked out afresh from everything the client has received so far, so each call
  // may give a longer list.
  auto prepared = [&client] { return crash::prepared_recipients(client.buffer()); };
  // With this deadline a send that stalls ends in the assertion on 100 names and does not hang the
  // test.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (prepared().size() < 100 && std::chrono::steady_clock::now() < until) client.read_some(1ms);
  // The list is fixed before the backup starts. Names shown later may or may not be in the copy,
  // and nothing is asked of them one by one.
  std::vector<std::string> acknowledged = prepared();
  ASSERT_GE(acknowledged.size(), 100u);
  acknowledged.pop_back();   // the last one shown may still be on its way to the disk
  const std::string backup = board.path("../backup");
  const auto made = board.sysop({"backup", backup});
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_TRUE(contains(made.output, "3 databases")) << made.output;
  // Takes in what arrived while the backup ran, so the next line can tell whether the prompt that
  // ends the send was already there.
  client.read_some(1ms);
  const bool finished_before = client.buffer().find("<64|") != std::string::npos;
  client.expect("<64|", 60s);
  EXPECT_EQ(board.stop(), 0);

  const std::string restored = board.path("../restored");
  // The tool is run directly because the target is a new directory and not the fixture's own
  // board.
  const auto back = e2e::run_command({TORVA_SYSOP_PROGRAM, "--data-dir", restored, "restore", backup});
  ASSERT_EQ(back.status, 0) << back.output;
  for (const char* db : {"ACCOUNTS.DAT", "MAIL.DB", "TORVA.DAT"}) {
    EXPECT_EQ(testsupport::integrity(restored + "/" + db), "ok") << db;
  }
  // The restored files are opened inside the test process through the host's storage code, so each
  // message can be read back and not just counted.
  host::Settings settings;
  settings.data_dir = restored;
  std::string error;
  ASSERT_TRUE(host::open_storage(settings, &error)) << error;
  std::size_t in_backup = 0;
  for (const std::string& recipient : acknowledged) {
    // Exactly one message is required: none would be a lost acknowledgement, two a message sent
    // twice.
    const auto mail = host::list_mail(recipient);
    ASSERT_EQ(mail.size(), 1u) << recipient;
    MailHeader header{};
    std::string text;
    ASSERT_TRUE(host::read_mail(mail.front().number, &header, &text)) << recipient;
    // The form's "For @@TOUSERID." must come out with this recipient's own ID, and its line end is
    // stored as a carriage return.
    EXPECT_EQ(text, "For " + recipient + ".\r");
    EXPECT_EQ(fs::file_size(restored + "/EMAIL/" + std::to_string(header.number) + ".ATT"), kAttachmentReferenceSize);
  }
  for (int i = 1; i <= kMembers; ++i) in_backup += host::list_mail(crash::member_name(i)).size();
  // The storage is closed before the tool is run on the same directory at the end of the test.
  host::close_storage();
  // Taken mid-send: the copy holds what was sent when it was made, not the whole send.
  if (!finished_before) {
    EXPECT_LT(in_backup, static_cast<std::size_t>(kMembers));
  }
  // With the check above, this puts the count between the names acknowledged before the backup
  // and, for a send cut in the middle, fewer than all 20000.
  EXPECT_GE(in_backup, acknowledged.size());
  EXPECT_TRUE(fs::is_symlink(restored + "/FILES/ELSEWHERE"));
  // The restored directory can be opened by the tool as a board.
  EXPECT_TRUE(contains(e2e::run_command({TORVA_SYSOP_PROGRAM, "--data-dir", restored, "form", "list"}).output, "BULK\t"));
}

// A running board's lock holds its process number: no copy takes it along. Each copy,
// made or not, leaves its line in the log of the directory it was copied from; a
// restored directory's log names the backup it came from.
TEST(SysopTool, ABackupAndARestoreLeaveTheLockOutAndALineInTheSourcesLog) {
  BoardProcess board;
  board.start();
  // The lock must be there in the source, or its absence from the copy would prove nothing.
  ASSERT_TRUE(fs::exists(board.path("torva.lock")));
  const std::string backup = board.path("../backup");
  const auto made = board.sysop({"backup", backup});
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_FALSE(fs::exists(backup + "/torva.lock"));
  // The target now exists, so this second backup is refused. It is also what writes the "backup
  // failed" line looked for below.
  const auto again = board.sysop({"backup", backup});
  EXPECT_EQ(again.status, 1) << again.output;
  const std::string restored = board.path("../restored");
  const auto back = e2e::run_command({TORVA_SYSOP_PROGRAM, "--data-dir", restored, "restore", backup});
  ASSERT_EQ(back.status, 0) << back.output;
  EXPECT_FALSE(fs::exists(restored + "/torva.lock"));
  EXPECT_EQ(board.stop(), 0);

  // Event and path must stand on the same line. The space before the event and the ": " after it
  // keep "restored" from matching "restored from". The paths here contain "..", so they are made
  // canonical before the comparison.
  auto logged = [](const std::string& log, const std::string& event, const std::string& where) {
    std::ifstream in(log + "/AUDIT.LOG");
    for (std::string line; std::getline(in, line);)
      if (contains(line, " " + event + ": ") && contains(line, fs::canonical(where).string())) return true;
    return false;
  };
  EXPECT_TRUE(logged(board.dir(), "sysop tool: backup made", backup));
  EXPECT_TRUE(logged(board.dir(), "sysop tool: backup failed", backup));
  // For a restore the source is the backup, so the "restored" line belongs in the backup's log and
  // must be missing from the new board's.
  EXPECT_TRUE(logged(backup, "sysop tool: restored", restored));
  EXPECT_FALSE(logged(restored, "sysop tool: restored", restored));
  EXPECT_TRUE(logged(restored, "sysop tool: restored from", backup));   // and the new board says where from
}

// A copy stopped halfway (killed, or by a power cut) leaves TARGET.partial, which is
// no board: the next run says so and what to do, and leaves it for the sysop.
TEST(SysopTool, ACopyLeftHalfDoneIsRefusedWithWhatToDo) {
  BoardProcess board;
  const std::string backup = board.path("../backup");
  ASSERT_EQ(board.sysop({"backup", backup}).status, 0);
  // The target is held apart from the arguments because it is the last of them for a backup but
  // comes after --data-dir for a restore.
  struct Case {
    std::vector<std::string> args;
    std::string target;
    const char* what;
  };
  for (const Case& c : {Case{{"--data-dir", board.dir(), "backup", board.path("../second")}, board.path("../second"), "backup"},
                        Case{{"--data-dir", board.path("../restored"), "restore", backup}, board.path("../restored"), "restore"}}) {
    // Stands in for an interrupted copy: a .partial folder with something in it, which the tool
    // must neither finish nor remove.
    fs::create_directories(c.target + ".partial/EMAIL");
    std::vector<std::string> argv{TORVA_SYSOP_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = e2e::run_command(argv);
    EXPECT_EQ(r.status, 1) << r.output;
    // The advice must repeat the target just as it was given, so that the sysop can run the
    // command as printed.
    EXPECT_TRUE(contains(r.output, "rm -r " + c.target + ".partial")) << r.output;
    EXPECT_TRUE(contains(r.output, std::string("run the ") + c.what + " again")) << r.output;
    EXPECT_FALSE(fs::exists(c.target));
    EXPECT_TRUE(fs::exists(c.target + ".partial/EMAIL"));
    // Follows the advice and runs the same command again. Its success shows that the leftover was
    // the one thing in the way.
    fs::remove_all(c.target + ".partial");
    argv.back() = c.args.back();
    EXPECT_EQ(e2e::run_command(argv).status, 0) << c.what;
  }
}

// The target may lie behind a linked folder and in folders not made yet: they are made,
// and synced through the link, before the backup is told made.
TEST(SysopTool, ABackupGoesThroughALinkedFolderIntoFoldersItMakes) {
  BoardProcess board;
  fs::create_directories(board.path("../disk"));
  fs::create_directory_symlink(board.path("../disk"), board.path("../backups"));
  const auto made = board.sysop({"backup", board.path("../backups/2026/05/board")});
  ASSERT_EQ(made.status, 0) << made.output;
  // The copy is looked for through the real folder, not the link, which shows that the link was
  // followed and not replaced by a folder of the same name.
  EXPECT_TRUE(fs::exists(board.path("../disk/2026/05/board/torva.conf")));
}

// Every run compiles the message source: runs at once never take each other's
// temporary compiled file (a fixed name made parallel runs fail now and then).
TEST(SysopTool, RunsAtOnceOnOneDirectoryAllSucceed) {
  BoardProcess board;
  constexpr int kRuns = 32;
  // The vector has its full size before the threads start. Each thread writes just its own
  // element, so no lock is needed, and nothing is read until all have been joined.
  std::vector<e2e::CommandResult> results(kRuns);
  {
    std::vector<std::thread> runs;
    for (int i = 0; i < kRuns; ++i)
      runs.emplace_back([&, i] { results[i] = board.sysop({"user", "list"}); });
    // A std::thread destroyed while still joinable ends the program, so every run is joined before
    // the vector goes out of scope.
    for (std::thread& t : runs) t.join();
  }
  int failed = 0;
  std::string example;
  for (const auto& r : results) {
    if (r.status == 0 && contains(r.output, "SYSOP\tclass=SYSOP")) continue;
    ++failed;
    example = r.output;
  }
  EXPECT_EQ(failed, 0) << "of " << kRuns << ", for example: " << example;
  // Success of all runs is not enough: a temporary compiled file left in the directory would have
  // "MCV." in its name.
  for (const auto& e : fs::directory_iterator(board.dir()))
    EXPECT_FALSE(contains(e.path().filename().string(), "MCV.")) << "left behind: " << e.path();
}

// A key's comment is shown on a terminal: no control byte, 7-bit or 8-bit (0x9B starts a
// command on some terminals), is kept from the key line or printed from an older store.
TEST(SysopTool, AKeysCommentShowsNoControlByte) {
  BoardProcess board;
  const std::string key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIK2a4//JI6+g9AXgU5iP5UevLUZCJAflw/Q42HXhND39";
  // The literal is broken after \x9b because a hex escape takes every hex digit that follows, and
  // the "2" would be read as part of it.
  const std::string hostile = "me\x9b" "2J\x1b[31m\x7f\x85\x9f end \xe9t\xe9";
  const auto added = board.sysop({"ssh-key", "add", "SYSOP", "--line", key + " " + hostile});
  ASSERT_EQ(added.status, 0) << added.output;
  // The comment is the last column, so it is what follows the last tab. This works while the
  // account has a single key.
  auto listed = [&] {
    const auto list = board.sysop({"ssh-key", "list", "SYSOP"});
    EXPECT_EQ(list.status, 0) << list.output;
    return list.output.substr(list.output.rfind('\t') + 1);
  };
  // Each control byte becomes one space: 0x9B and 0x1B one each, then 0x7F, 0x85 and 0x9F three,
  // which with the space before "end" make four. 0xE9 lies above the 8-bit control range and is
  // kept.
  const std::string shown = "me 2J [31m    end \xe9t\xe9\n";
  EXPECT_EQ(listed(), shown);
  // The raw comment is written straight into the table, past the filter on adding a key, so the
  // second listing tests the filter on printing alone.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(board.path("ACCOUNTS.DAT").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* raw = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE ssh_keys SET comment = ?1", -1, &raw, nullptr), SQLITE_OK);
  // The length is passed explicitly, and SQLITE_TRANSIENT has SQLite take its own copy of the
  // bytes.
  sqlite3_bind_text(raw, 1, hostile.data(), static_cast<int>(hostile.size()), SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(raw), SQLITE_DONE);
  sqlite3_finalize(raw);
  sqlite3_close(db);
  EXPECT_EQ(listed(), shown) << "a comment stored before it was filtered";
}

}  // namespace
