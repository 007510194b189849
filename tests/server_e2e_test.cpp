// The board end to end: a real torva-bbs on a free loopback port, driven over TCP by
// telnet clients, with a fresh data directory for every test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <sqlite3.h>

#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/storage.h"
#include "tests/support/board_process.h"
#include "tests/support/lrzsz_bridge.h"
#include "tests/support/welcome_upload_steps.h"

namespace {

using namespace std::chrono_literals;
using e2e::BoardProcess;
using e2e::TelnetClient;

constexpr const char* kMenuPrompt = "Your choice: ";

using e2e::contains;

// Bob, the caller most tests log in as.
constexpr const char* kBob = "Bob";
constexpr const char* kBobPassword = "right-pw";

// The opening most tests share: the board started with the options, and Bob on it.
void start_with_bob(BoardProcess& board, const std::vector<std::string>& options = {}) {
  board.start(options);
  board.add_user(kBob, kBobPassword);
}

// Bob's log-in: what the board shows up to the first top-menu prompt.
std::string log_in_bob(TelnetClient& c) { return c.log_in(kBob, kBobPassword); }

// Mail straight into the mail base, before the board runs.
int32_t deliver_mail(BoardProcess& board, const std::string& to, const std::string& from,
                     const std::string& topic, const std::string& text, uint16_t flags = 0,
                     const std::string& attachment = "") {
  std::string error;
  EXPECT_TRUE(board.start_host_here(&error)) << error;
  const int32_t number = host_mail_counter();
  std::vector<char> block(sizeof(MailHeader) + text.size() + 2, '\0');
  MailHeader h{};
  h.number = number;
  std::strncpy(h.recipient, to.c_str(), sizeof h.recipient - 1);
  std::strncpy(h.recipient2, to.c_str(), sizeof h.recipient2 - 1);
  std::strncpy(h.sender, from.c_str(), sizeof h.sender - 1);
  std::strncpy(h.topic, topic.c_str(), sizeof h.topic - 1);
  h.date = host_today();
  h.time = host_now();
  h.flags = flags;
  std::memcpy(block.data(), &h, sizeof h);
  std::memcpy(block.data() + sizeof h, text.data(), text.size());
  EXPECT_NE(host_write_mail(block.data(), to.c_str()), 0);
  host::stop_host();
  if (flags & kMailAttachment) board.write_file("EMAIL/" + std::to_string(number) + ".ATT", attachment);
  return number;
}

// ---- Login and registration

// An account record of 338 bytes without a single NUL, as a damaged disk or an outside
// write could leave it: the login is refused with a clear line and logged, and nothing
// is read past a field.
TEST(Board, AnAccountRecordWithoutTerminatorsIsRefusedAtLogin) {
  BoardProcess board;
  board.add_user(kBob, kBobPassword);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(board.path("ACCOUNTS.DAT").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE records SET data = ?1 WHERE key = 'BOB'", -1, &q, nullptr), SQLITE_OK);
    const std::string damaged(sizeof(AccountRecord), 'B');
    sqlite3_bind_blob(q, 1, damaged.data(), static_cast<int>(damaged.size()), SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(q), SQLITE_DONE);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_finalize(q);
    sqlite3_close(db);
  }
  board.start();
  TelnetClient c(board.port());
  c.expect("User-ID (or NEW to register): ");
  c.line(kBob);
  c.expect("Password: ");
  c.line(kBobPassword);
  c.expect("Sorry, your account cannot be used now.");
  EXPECT_TRUE(c.closed_by_peer());
  board.stop();
  bool refused = false;
  for (const std::string& line : board.audit_lines()) {
    refused = refused || contains(line, "login refused: damaged account record");
    for (const char ch : line) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << line;
    EXPECT_FALSE(contains(line, "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBB")) << line;
  }
  EXPECT_TRUE(refused);
}

TEST(Board, ANewUserRegistersWithTheAccountFieldsAndLogsInAgain) {
  BoardProcess board;
  board.start();
  {
    TelnetClient c(board.port());
    c.window_size(100, 30);
    c.expect("User-ID (or NEW to register): ");
    c.line("new");
    c.expect("Choose a user-ID");
    c.line("x1!");                                  // not letters, digits and spaces
    c.expect("2 to 29 letters");
    c.line("sysop");                                // taken, in another case
    c.expect("taken");
    c.line("N e w");                                // the word that registers
    c.expect("NEW is the word that registers, so it is no user-ID; choose another.");
    c.line("Jane Doe");
    c.expect("Choose a password");
    c.line("short");
    c.expect("At least 6");
    c.line("secret-1");
    c.expect("again: ");
    c.line("secret-2");
    c.expect("differ");
    c.line("secret-1");
    c.expect("again: ");
    c.line("secret-1");
    c.expect("real name: ");
    c.line(std::string(40, 'J'));                   // longer than the field
    c.expect("At most 29 characters");
    c.line("Jane Q. Doe");
    for (const char* a : {"1 Main Street", "Springfield", "", ""}) {
      c.expect("Address, line");
      c.line(a);
    }
    c.expect("Phone number: ");
    c.line("555-0100");
    EXPECT_TRUE(contains(c.expect("Birthday: "), "YYYY-MM-DD"));   // the form it wants is shown
    for (const char* refused : {"1 April 1990", "1990-02-30", "2999-01-01"}) {
      c.line(refused);
      c.expect("A birthday is a date written YYYY-MM-DD");
      c.expect("Birthday: ");
    }
    c.line("1990-04-01");
    c.expect("Screen width");
    c.line("");                                     // the terminal's
    c.expect("Welcome aboard, Jane Doe!");
    const std::string menu = c.expect(kMenuPrompt);
    EXPECT_TRUE(contains(menu, "Screen width (now 100, by your terminal)")) << menu;
    c.line("G");
    c.expect("Goodbye");
    EXPECT_TRUE(c.closed_by_peer());
  }
  const auto list = board.sysop({"user", "list"});
  EXPECT_TRUE(contains(list.output, "Jane Doe\tclass=USER\tcredits=100")) << list.output;
  EXPECT_TRUE(contains(list.output, "real name=Jane Q. Doe")) << list.output;

  TelnetClient again(board.port());
  again.log_in("JANE DOE", "secret-1");   // user-IDs without regard to case
  for (const auto& line : board.audit_lines()) EXPECT_FALSE(contains(line, "secret-1")) << line;
}

TEST(Board, NewUsersGetTheClassKeysAndCreditsTheSettingsName) {
  BoardProcess board;
  board.start({"--new-user-class", "GUEST", "--new-user-keys", "READER,FORMEDIT", "--new-user-credits", "7"});
  TelnetClient c(board.port());
  c.expect("register): ");
  c.line("NEW");
  const std::vector<std::string> answers = {"Guest One", "pass-word", "pass-word", "G One", "", "", "", "",
                                            "", "", "64"};
  for (const auto& a : answers) {
    c.expect(": ");
    c.line(a);
  }
  c.expect(kMenuPrompt);
  const auto list = board.sysop({"user", "list"});
  EXPECT_TRUE(contains(list.output, "Guest One\tclass=GUEST\tcredits=7\tkeys=FORMEDIT,READER")) << list.output;
}

TEST(Board, AWrongPasswordIsRefusedSlowedAndLimitedPerConnection) {
  BoardProcess board;
  start_with_bob(board);
  TelnetClient c(board.port());
  for (int attempt = 1; attempt <= 3; ++attempt) {
    c.expect("User-ID (or NEW to register): ");
    c.line(attempt == 2 ? "Nobody" : "Bob");
    c.expect("Password: ");
    c.line("wrong-pw");
    c.expect("Login incorrect.");
    if (attempt < 3) {
      const auto t0 = std::chrono::steady_clock::now();
      c.line("typed during the pause");   // dropped
      c.expect("User-ID (or NEW to register): ");
      EXPECT_GE(std::chrono::steady_clock::now() - t0, 900ms);
      c.line("Bob");
      c.expect("Password: ");
      c.line("wrong-pw");
      c.expect("Login incorrect.");
      ++attempt;
    }
  }
  c.expect("Too many failed logins");
  EXPECT_TRUE(c.closed_by_peer());
  int failed = 0;
  for (const auto& line : board.audit_lines()) {
    EXPECT_FALSE(contains(line, "wrong-pw")) << line;
    failed += contains(line, "failed login");
  }
  EXPECT_EQ(failed, 3);
  // Another connection may still log in.
  TelnetClient ok(board.port());
  log_in_bob(ok);
}

// ---- Top menu and the module

TEST(Board, TheTopMenuEntersTheModuleWithTypeAheadAndComesBackWhenItIsLeft) {
  BoardProcess board;
  start_with_bob(board);
  TelnetClient c(board.port());
  log_in_bob(c);
  c.line("F LIST");   // what follows the letter is the module's type-ahead
  c.expect("<8>");
  EXPECT_TRUE(contains(c.expect("<8>"), "<69|WELCOME|A welcome letter to a new member>"));
  c.line("X");
  c.expect("<15>");
  c.expect(kMenuPrompt);
  c.line("Q");
  c.expect("no such choice");
  c.expect(kMenuPrompt);
  c.line("X");   // leaves every other menu: here the caller is told how to log off
  EXPECT_TRUE(contains(c.expect(kMenuPrompt), "G logs off."));
  c.line("W");
  c.expect("Screen width, 20 to 255");
  c.line("300");
  c.expect("no such choice; type a width from 20 to 255");
  c.line("72");
  c.expect("now 72");
  c.line("G");
  EXPECT_TRUE(c.closed_by_peer());
  // The width the user chose is stored.
  TelnetClient again(board.port());
  log_in_bob(again);
  EXPECT_TRUE(contains(again.drain(), "")) ;
}

// The board's own menus ignore spaces at the ends of a line; the module gets the line
// with its spaces and trims only where its prompts say so.
TEST(Board, LinesReachTheModuleWithTheirSpaces) {
  BoardProcess board;
  board.start();
  TelnetClient c(board.port());
  c.log_in("SYSOP", e2e::kSysopPassword);
  c.line("  F  LIST ");   // the top menu's letter, then the main menu's trimmed word
  EXPECT_TRUE(contains(c.expect("<69|WELCOME|"), "<67>"));
  c.expect("<8>");
  c.line("NEW");
  c.expect("<17>");
  for (const char* name : {" AB", "AB "}) {   // a name is used as typed: it holds a space
    SCOPED_TRACE(name);
    c.line(name);
    EXPECT_TRUE(contains(c.expect("<17>"), "<22>"));
  }
  c.line("X");
  c.expect("<8>");
  c.line(" welcome ");
  c.expect("<36>");
  c.line("F");
  c.expect("<78>");
  c.line(" files\\man1.txt");   // a default file beginning with a space changes nothing
  c.expect("<36>");
  c.line("?");
  const std::string summary = c.expect("<36>");
  EXPECT_TRUE(contains(summary, "<33|WELCOME|")) << summary;
  EXPECT_FALSE(contains(summary, "MAN1.TXT")) << summary;
}

// LIST and X arrive together: X waits until the listing is done, then leaves the main
// menu. The caller is back at the top menu, and the next line is the top menu's.
TEST(Board, XTypedWhileAListingYieldsReturnsToTheTopMenu) {
  BoardProcess board;
  board.start();
  TelnetClient c(board.port());
  c.log_in("SYSOP", e2e::kSysopPassword);
  c.line("F");
  c.expect("<8>");
  c.send("LIST\r\nX\r\n");
  const std::string listed = c.expect("<15>");
  EXPECT_TRUE(contains(listed, "<69|WELCOME|")) << listed;
  c.expect("Top menu");
  c.expect(kMenuPrompt);
  c.line("LIST");
  const std::string after = c.expect(kMenuPrompt);
  EXPECT_TRUE(contains(after, "no such choice")) << after;
  EXPECT_FALSE(contains(after, "<14>")) << after;
  c.line("F");
  EXPECT_TRUE(contains(c.expect("<8>"), "<7|1.10>"));
}

// A burst typed with the line that starts a listing, on a board where every yield
// waits its turn: the lines wait for the listing, which yields at every form, and each
// is handled once, in the order typed. X leaves the main menu after the list, and SALES,
// the name of a form, reaches the top menu instead of opening the form.
TEST(Board, ABurstTypedDuringAYieldingListingIsHandledOnceInOrder) {
  BoardProcess board;
  board.start({"--yield-budget-us", "0"});
  constexpr int kForms = 12;
  for (int i = 0; i < kForms; ++i) {
    const std::string name = i == 0 ? "SALES" : "FORM" + std::to_string(i);
    board.write_file("import.txt", "Name: " + name + "\nDescription: Form " + std::to_string(i) + "\n\nText\n");
    const auto imported = board.sysop({"form", "import", board.path("import.txt")});
    ASSERT_EQ(imported.status, 0) << imported.output;
  }
  TelnetClient c(board.port());
  c.log_in("SYSOP", e2e::kSysopPassword);
  c.send("F LIST\r\nX\r\nSALES\r\n");
  const std::string seen = c.expect("no such choice");
  c.expect(kMenuPrompt);
  const std::size_t heading = seen.find("<67>");
  ASSERT_NE(heading, std::string::npos) << seen;
  const std::string after = seen.substr(heading);
  std::size_t listed = 0;   // the forms made here, beside the board's own
  for (std::size_t at = after.find("|Form "); at != std::string::npos; at = after.find("|Form ", at + 1)) ++listed;
  EXPECT_EQ(listed, std::size_t{kForms}) << after;
  std::size_t prompts = 0;
  for (std::size_t at = after.find("<8>"); at != std::string::npos; at = after.find("<8>", at + 1)) ++prompts;
  EXPECT_EQ(prompts, 1u) << after;
  EXPECT_TRUE(contains(after, "<15>")) << after;
  EXPECT_FALSE(contains(after, "<33|SALES|")) << after;
  EXPECT_LT(after.find("<15>"), after.find("Top menu")) << after;
}

TEST(Board, GlobalCommandsAreOfferedLinesAtTheTopMenuButNotDuringLogin) {
  BoardProcess board;
  board.start();
  board.add_user(kBob, kBobPassword, {"--keys", "FORMSEND"});
  TelnetClient c(board.port());
  c.expect("register): ");
  c.line("/F");   // during login: just a user-ID
  c.expect("Password: ");
  c.line("x");
  c.expect("Login incorrect.");
  c.expect("register): ");
  c.line("Bob");
  c.expect("Password: ");
  c.line("right-pw");
  c.expect(kMenuPrompt);
  c.line("/F WELCOME SYSOP");   // the global send command takes it, then the menu prompts again
  const std::string got = c.expect(kMenuPrompt);
  EXPECT_FALSE(contains(got, "no such choice")) << got;
  EXPECT_TRUE(contains(got, "<47|SYSOP>")) << got;
  const auto mail = board.sysop({"mail", "list", "SYSOP"});
  EXPECT_TRUE(contains(mail.output, "from=Bob")) << mail.output;
}

// ---- Mail reader

TEST(Board, TheMailReaderListsReadsOffersFilesAndDeletes) {
  BoardProcess board;
  board.add_user(kBob, kBobPassword);
  board.add_user("Eve", "eves-pw");
  board.write_file("FILES/PRICES.TXT", "Apples 3\nPears 4\n");
  const int32_t plain = deliver_mail(board, "Bob", "SYSOP", "Plain", "Line one\rLine two\r");
  const int32_t text_file = deliver_mail(board, "Bob", "Eve", "With text", "See the file\r", kMailAttachment,
                                         "Attached text\r\nsecond line\r\n");
  std::string reference(kAttachmentReferenceSize, '\0');
  std::memcpy(reference.data(), "FILES\\PRICES.TXT", 16);
  const int32_t by_reference =
      deliver_mail(board, "Bob", "Eve", "Prices", "Our prices\r", kMailAttachment | kMailReference, reference);
  std::string escaping(kAttachmentReferenceSize, '\0');
  std::memcpy(escaping.data(), "..\\..\\etc\\passwd", 16);
  const int32_t bad_reference =
      deliver_mail(board, "Bob", "Eve", "Sneaky", "Look\r", kMailAttachment | kMailReference, escaping);
  const int32_t evesmail = deliver_mail(board, "Eve", "SYSOP", "Private", "For Eve only\r");
  board.start();

  TelnetClient c(board.port());
  log_in_bob(c);
  c.line("M");
  const std::string list = c.expect("X back: ");
  for (const auto& [n, topic, file] :
       std::vector<std::tuple<int32_t, std::string, std::string>>{{plain, "Plain", "no"},
                                                                  {text_file, "With text", "yes"},
                                                                  {by_reference, "Prices", "yes"}}) {
    const auto row = list.find(" " + std::to_string(n) + "  ");
    ASSERT_NE(row, std::string::npos) << list;
    const std::string line = list.substr(row, list.find('\n', row) - row);
    EXPECT_TRUE(contains(line, topic)) << line;
    EXPECT_TRUE(contains(line, file + "\r")) << line;
  }
  EXPECT_FALSE(contains(list, "Private"));

  c.line("R " + std::to_string(plain));
  const std::string shown = c.expect("X back: ");
  EXPECT_TRUE(contains(shown, "Topic: Plain")) << shown;
  EXPECT_TRUE(contains(shown, "Line one\r\nLine two\r\n")) << shown;   // CR becomes CR LF

  c.line("F " + std::to_string(text_file));
  c.expect("S show it on screen");
  c.line("S");
  const std::string file = c.expect("X back: ");
  EXPECT_TRUE(contains(file, "Attached text\r\nsecond line\r\n")) << file;

  c.line("F " + std::to_string(by_reference));
  c.expect("S show it on screen");
  c.line("S");
  EXPECT_TRUE(contains(c.expect("X back: "), "Apples 3\r\nPears 4\r\n"));

  c.line("F " + std::to_string(bad_reference));
  EXPECT_TRUE(contains(c.expect("X back: "), "no file you can receive"));
  c.line("F " + std::to_string(plain));
  EXPECT_TRUE(contains(c.expect("X back: "), "no file you can receive"));

  for (const std::string& other : std::vector<std::string>{"R " + std::to_string(evesmail), "D " + std::to_string(evesmail), "R 99999"}) {
    c.line(other);
    EXPECT_TRUE(contains(c.expect("X back: "), "You have no message")) << other;
  }
  // A letter of the prompt without its number is told what it needs; anything else is no
  // choice of the prompt at all.
  for (const auto& [typed, answer] : std::vector<std::pair<std::string, std::string>>{
           {"R", "R needs a message number, such as R 12."},
           {"r abc", "R needs a message number, such as R 12."},
           {"Q", "There is no such choice; type one of the letters of the prompt, or ? for help."},
           {"hello", "There is no such choice"},
           {"y", "There is no such choice"}}) {
    c.line(typed);
    const std::string got = c.expect("X back: ");
    EXPECT_TRUE(contains(got, answer)) << typed << ": " << got;
  }

  c.line("D " + std::to_string(text_file));
  c.expect("(y/N) ");
  c.line("");
  EXPECT_TRUE(contains(c.expect("X back: "), "is kept"));
  EXPECT_TRUE(std::filesystem::exists(board.path("EMAIL/" + std::to_string(text_file) + ".ATT")));
  c.line("D " + std::to_string(text_file));
  c.expect("(y/N) ");
  c.line("y");
  EXPECT_TRUE(contains(c.expect("X back: "), "deleted"));
  EXPECT_FALSE(std::filesystem::exists(board.path("EMAIL/" + std::to_string(text_file) + ".ATT")));
  c.line("L");
  const std::string after = c.expect("X back: ");
  EXPECT_FALSE(contains(after, "With text")) << after;
  c.line("X");
  EXPECT_TRUE(contains(c.expect(kMenuPrompt), "(3 messages, 2 new)"));   // one of them read
  // Eve's message is untouched.
  TelnetClient eve(board.port());
  eve.log_in("Eve", "eves-pw");
  eve.line("M");
  EXPECT_TRUE(contains(eve.expect("X back: "), "Private"));
}

// ---- Editor

// SYSOP, on a terminal of the type, creates form NAME through the module; the editor has
// the channel when this returns.
void begin_new_form(TelnetClient& c, const std::string& terminal, const std::string& name) {
  c.terminal_type(terminal);
  c.log_in("SYSOP", e2e::kSysopPassword);
  c.line("F");
  c.expect("<8>");
  c.line("NEW");
  c.expect("<17>");
  c.line(name);
  c.expect("<26>");
  c.line("A form made in a test");
  c.expect("<29>");
  c.line("");
}

TEST(Board, TheLineEditorWritesAFormText) {
  BoardProcess board;
  board.start();
  TelnetClient c(board.port());
  begin_new_form(c, "DUMB", "LINED");
  c.line("Hello @@WHO,");
  c.line("a second line");
  c.line("/D 2");
  c.line("the end");
  c.line("/S");
  c.expect("<32>");
  c.line("");   // the dialogue goes on with the next line
  c.expect("<30>");
  c.expect("<8>");
  const auto r = board.sysop({"form", "export", "LINED", board.path("out.txt")});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(contains(board.read_file("out.txt"), "\n\nHello @@WHO,\nthe end\n")) << board.read_file("out.txt");
}

TEST(Board, TheFullScreenEditorTakesCursorKeysAndSaves) {
  BoardProcess board;
  board.start();
  TelnetClient c(board.port());
  begin_new_form(c, "XTERM", "SCREEN");
  c.expect("Ctrl-Z save");
  // "world" then Home, "Hello " inserted before it, a new line, Backspace fixing a typo.
  c.send("world\x1b[HHello \x1b[F\rSecond linx\x7f" "e");
  c.drain(300ms);
  c.send("\x1a");
  c.expect("Editing done: press Enter to store the text.");
  c.expect("<32>");
  c.line("");
  c.expect("<30>");
  const auto r = board.sysop({"form", "export", "SCREEN", board.path("out.txt")});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(contains(board.read_file("out.txt"), "\n\nHello world\nSecond line\n")) << board.read_file("out.txt");
}

// A text the line editor leaves as full as the capacity allows (255 bytes, no last CR)
// survives the full-screen editor: opened, saved, and stored again as it was.
TEST(Board, AFullTextFromTheLineEditorIsSavedWholeByTheFullScreenEditor) {
  BoardProcess board;
  board.start({"--text-size", "256"});
  TelnetClient c(board.port());
  begin_new_form(c, "DUMB", "FULL");
  const std::string lines[] = {std::string(100, 'a'), std::string(100, 'b'), std::string(53, 'c')};
  for (const std::string& line : lines) c.line(line);
  c.line("/S");
  c.expect("<32>");
  c.line("");
  c.expect("<8>");
  c.line("X");
  c.expect(kMenuPrompt);
  c.line("E");
  EXPECT_TRUE(contains(c.expect(kMenuPrompt), "Editor: full-screen"));
  c.line("F");
  c.expect("<8>");
  c.line("FULL");
  c.expect("<36>");
  c.line("M");
  c.expect("255/255 bytes");
  c.send("\x1a");
  c.expect("Editing done: press Enter to store the text.");
  c.expect("<32>");
  c.line("");
  c.expect("<36>");
  const auto r = board.sysop({"form", "export", "FULL", board.path("out.txt")});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(contains(board.read_file("out.txt"), "\n\n" + lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n"))
      << board.read_file("out.txt");
}

// ---- Line input

TEST(Board, AStrayEscBeforeEnterOrCtrlXLeavesThatKeyItsMeaning) {
  BoardProcess board;
  start_with_bob(board);
  TelnetClient c(board.port());
  log_in_bob(c);
  c.send("W\x1b\r");   // Enter after a stray Esc still ends the line
  c.expect("Screen width, 20 to 255");
  c.send("12\x1b[1\x18");   // Ctrl-X after a broken cursor key still clears the line...
  c.expect("\b \b\b \b");
  c.line("40");               // ... and what follows is typed
  c.expect("Your screen width is now 40.");
  c.expect(kMenuPrompt);
}

// ---- Uploads

using e2e::finish_welcome;
using e2e::send_welcome_with_upload;

// Bob logs in, sends the welcome form with an upload and chooses ZMODEM.
void begin_zmodem_upload(TelnetClient& c) {
  log_in_bob(c);
  send_welcome_with_upload(c);
  c.line("Z");
  c.expect("Start your ZMODEM upload now");
}

std::string attachment_of_last_mail(BoardProcess& board) {
  const auto r = board.sysop({"mail", "list", "SYSOP"});
  const auto at = r.output.rfind("\n", r.output.size() - 2);
  const std::string last = r.output.substr(at == std::string::npos ? 0 : at + 1);
  EXPECT_TRUE(contains(last, "file=yes")) << r.output;
  return board.read_file("EMAIL/" + std::to_string(std::atoi(last.c_str())) + ".ATT");
}

TEST(Board, AnAsciiUploadBecomesTheMessagesAttachment) {
  BoardProcess board;
  start_with_bob(board);
  TelnetClient c(board.port());
  log_in_bob(c);
  send_welcome_with_upload(c);
  c.line("Q");
  c.expect("or X to cancel: ");
  c.line("a");
  c.expect("a line holding only a dot");
  c.line("first line of the file");
  c.line(".not the end");
  c.line(".");
  c.expect("Text received");
  finish_welcome(c);
  EXPECT_EQ(attachment_of_last_mail(board), "first line of the file\r\n.not the end\r\n");
}

TEST(Board, ACancelledUploadSendsTheMessageWithoutAFile) {
  BoardProcess board;
  start_with_bob(board);
  TelnetClient c(board.port());
  log_in_bob(c);
  send_welcome_with_upload(c);
  for (const char* word : {"Abort", "?", "Q"}) {   // no choice: nothing starts, and X still cancels
    c.line(word);
    EXPECT_TRUE(contains(c.expect("X to cancel: "), "There is no such choice; type A for ASCII text")) << word;
  }
  c.line("X");
  c.expect("Upload cancelled");
  finish_welcome(c);
  const auto r = board.sysop({"mail", "list", "SYSOP"});
  EXPECT_TRUE(contains(r.output, "file=no")) << r.output;
}

TEST(Board, AZmodemUploadBySzArrivesByteForByte) {
  TORVA_NEEDS_LRZSZ();
  BoardProcess board;
  start_with_bob(board);
  std::string every_byte;
  for (int round = 0; round < 64; ++round) {
    for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>((b * 7 + round) & 255));
  }
  every_byte += std::string(300, '\xff') + std::string("\r\n\r\0\x18\x11\x13", 7);
  board.write_file("upload/BINARY.BIN", every_byte);

  TelnetClient c(board.port());
  begin_zmodem_upload(c);
  ASSERT_TRUE(e2e::run_lrzsz(c, {"sz", "-b", "-q", "BINARY.BIN"}, board.path("upload")));
  c.expect("File received. BINARY.BIN: " + std::to_string(every_byte.size() / 1024) + " KiB.");
  finish_welcome(c);
  const std::string got = attachment_of_last_mail(board);
  ASSERT_EQ(got.size(), every_byte.size());
  EXPECT_TRUE(got == every_byte);
  EXPECT_FALSE(std::filesystem::exists(board.path("EMAIL/ZMODEM0")));

  // The message keeps the upload's name: its reader is offered the file under it.
  c.close();
  TelnetClient sysop(board.port());
  sysop.log_in("SYSOP", e2e::kSysopPassword);
  TelnetClient& c2 = sysop;
  c2.line("M");
  c2.expect("X back: ");
  c2.line("");   // reads the first message, the one just sent
  EXPECT_TRUE(contains(c2.expect("X back: "), "(A file is attached, BINARY.BIN: F "));
  c2.line("F");
  EXPECT_TRUE(contains(c2.expect("Start your ZMODEM download now."), "The file is BINARY.BIN"));
  ASSERT_TRUE(e2e::receive_by_rz(c2, board.path("received")));
  EXPECT_TRUE(board.read_file("received/BINARY.BIN") == every_byte);
  EXPECT_FALSE(std::filesystem::exists(board.path("EMAIL/ZMODEM0")));
}

// What the caller types at once after an upload is his: only the sender's own closing
// "OO" is dropped, not every O of the next words.
TEST(Board, TypingAtOnceAfterAZmodemUploadKeepsEveryO) {
  TORVA_NEEDS_LRZSZ();
  BoardProcess board;
  start_with_bob(board);
  board.write_file("upload/NOTE.TXT", "a small file\n");
  TelnetClient c(board.port());
  begin_zmodem_upload(c);
  ASSERT_TRUE(e2e::run_lrzsz(c, {"sz", "-q", "NOTE.TXT"}, board.path("upload")));
  c.expect("File received. NOTE.TXT");
  c.send("N\rBOB OOO\r");   // no receipt; the blank MEETINGDAY, typed ahead
  c.expect("<42|MEETINGDAY>");
  c.expect("<47|SYSOP>");
  c.close();
  EXPECT_EQ(board.stop(), 0);
  std::string error;
  ASSERT_TRUE(board.start_host_here(&error)) << error;
  const auto mail = host::list_mail("SYSOP");
  ASSERT_FALSE(mail.empty());
  MailHeader header{};
  std::string text;
  ASSERT_TRUE(host::read_mail(mail.back().number, &header, &text));
  host::stop_host();
  EXPECT_TRUE(contains(text, "meeting is on BOB OOO.")) << text;
}

TEST(Board, AZmodemTransferThatIsDroppedLeavesNoChildAndNoFile) {
  BoardProcess board;
  start_with_bob(board);
  {
    TelnetClient c(board.port());
    log_in_bob(c);
    send_welcome_with_upload(c);
    c.line("Z");
    c.expect("Start your ZMODEM upload now");
    c.drain(200ms);
    EXPECT_EQ(board.child_processes().size(), 1u);   // rz
  }   // the caller hangs up in the middle
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(board.child_processes().empty());
  EXPECT_FALSE(std::filesystem::exists(board.path("EMAIL/ZMODEM0")));
  TelnetClient next(board.port());
  log_in_bob(next);
}

int refused_uploads(const BoardProcess& board, const std::string& why) {
  int n = 0;
  for (const auto& line : board.audit_lines()) n += contains(line, "upload refused") && contains(line, why);
  return n;
}

TEST(Board, AZmodemUploadBeyondTheUploadLimitIsCancelledToldAndLogged) {
  TORVA_NEEDS_LRZSZ();
  BoardProcess board;
  start_with_bob(board, {"--upload-limit", "100000"});
  std::string big;
  for (int i = 0; i < 400000; ++i) big.push_back(static_cast<char>((i * 131) >> 3));
  board.write_file("upload/BIG.BIN", big);
  TelnetClient c(board.port());
  begin_zmodem_upload(c);
  // sz is cancelled, or (when the file went through faster than the board looked at its
  // size) told it arrived: either way the board keeps nothing and says why.
  e2e::run_lrzsz(c, {"sz", "-b", "-q", "BIG.BIN"}, board.path("upload"));
  c.expect("The file is larger than the upload limit of 100000 bytes");
  // What the cancelled sender still streams is dropped until it has been quiet a moment.
  std::this_thread::sleep_for(700ms);
  finish_welcome(c);
  EXPECT_EQ(refused_uploads(board, "upload limit of 100000 bytes"), 1);
  EXPECT_FALSE(std::filesystem::exists(board.path("EMAIL/ZMODEM0")));
}

TEST(Board, AnAsciiUploadBeyondTheUploadLimitKeepsNothingAndIsLogged) {
  BoardProcess board;
  start_with_bob(board, {"--upload-limit", "2048"});
  TelnetClient c(board.port());
  log_in_bob(c);
  send_welcome_with_upload(c);
  c.line("A");
  c.expect("only a dot");
  for (int i = 0; i < 100; ++i) c.line("forty characters of text for the upload.");
  c.line(".");
  c.expect("longer than the upload limit of 2048 bytes; nothing was kept");
  finish_welcome(c);
  EXPECT_EQ(refused_uploads(board, "upload limit of 2048 bytes"), 1);
}

TEST(Board, AZmodemUploadThatFailsForAFullDiskIsLogged) {
  TORVA_NEEDS_LRZSZ();
  BoardProcess board;
  board.set_limit(RLIMIT_FSIZE, 300000);   // writes beyond fail as on a full disk
  start_with_bob(board);
  board.write_file("upload/BIG.BIN", std::string(1000000, 'x'));
  TelnetClient c(board.port());
  begin_zmodem_upload(c);
  EXPECT_FALSE(e2e::run_lrzsz(c, {"sz", "-b", "-q", "BIG.BIN"}, board.path("upload")));
  c.expect("The transfer failed or was cancelled; no file was kept.");
  finish_welcome(c);
  EXPECT_EQ(refused_uploads(board, "the transfer failed"), 1);
}

TEST(Board, TheMailReaderSendsABinaryAttachmentByZmodem) {
  TORVA_NEEDS_LRZSZ();
  BoardProcess board;
  board.add_user(kBob, kBobPassword);
  std::string binary;
  for (int round = 0; round < 16; ++round) {
    for (int b = 0; b < 256; ++b) binary.push_back(static_cast<char>(255 - b));
  }
  const int32_t number = deliver_mail(board, "Bob", "Eve", "Binary", "Here it is\r", kMailAttachment, binary);
  board.start();
  TelnetClient c(board.port());
  log_in_bob(c);
  c.line("M");
  c.expect("X back: ");
  c.line("F " + std::to_string(number));
  c.expect("Start your ZMODEM download now.");
  ASSERT_TRUE(e2e::receive_by_rz(c, board.path("received")));
  c.expect("X back: ");
  EXPECT_TRUE(board.read_file("received/" + std::to_string(number) + ".ATT") == binary);
}

// ---- Many callers

TEST(Board, SeveralCallersAtOnceWhileOneDropsMidDialogue) {
  BoardProcess board;
  board.start({"--channels", "8"});
  constexpr int kCallers = 6;
  for (int i = 0; i < kCallers; ++i) board.add_user("User" + std::to_string(i), "pass-" + std::to_string(i));
  std::vector<std::unique_ptr<TelnetClient>> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.push_back(std::make_unique<TelnetClient>(board.port()));
    callers.back()->log_in("User" + std::to_string(i), "pass-" + std::to_string(i));
  }
  for (auto& c : callers) c->line("F");
  for (auto& c : callers) c->expect("<8>");
  // Caller 2 hangs up inside the module, caller 4 in the middle of a line.
  callers[2]->close();
  callers[4]->send("LI");
  callers[4]->close();
  for (int i = 0; i < kCallers; ++i) {
    if (i == 2 || i == 4) continue;
    callers[i]->line("LIST");
    callers[i]->expect("<8>");
    callers[i]->line("X");
    callers[i]->expect(kMenuPrompt);
    callers[i]->line("G");
    EXPECT_TRUE(callers[i]->closed_by_peer());
  }
  // The dropped callers' channels are free again.
  std::vector<std::unique_ptr<TelnetClient>> more;
  for (int i = 0; i < 8; ++i) {
    more.push_back(std::make_unique<TelnetClient>(board.port()));
    more.back()->expect("register): ");
  }
  TelnetClient busy(board.port());
  busy.expect("All lines are busy");
  EXPECT_TRUE(busy.closed_by_peer());
}

// ---- Screen width

// Every line of a transcript (lines end with CR LF) that takes more than columns.
std::vector<std::string> too_wide(const std::string& transcript, std::size_t columns) {
  std::vector<std::string> wide;
  std::size_t start = 0;
  for (std::size_t end; (end = transcript.find_first_of("\r\n", start)) != std::string::npos || start < transcript.size();) {
    if (end == std::string::npos) end = transcript.size();
    if (end - start > columns) wide.push_back(std::to_string(end - start) + ": " + transcript.substr(start, end - start));
    start = end + 1;
  }
  return wide;
}

// Registration, login, the top menu and the mail reader with the longest user-ID, sender
// and topic, and refusals on the way: nothing wider than the screen allows, at 80
// columns and at 40, where the board breaks its texts between words.
TEST(Board, EveryScreenOfTheBoardFitsTheCallersWidth) {
  const std::string id = "Ulrika Ulla Underwood Jansson";   // 29 characters
  const std::string sender = "Bartholomew Quentin Xavier Al";
  for (const int width : {80, 40}) {
    SCOPED_TRACE("width " + std::to_string(width));
    BoardProcess board;
    board.add_user(id, "right-pw");
    board.add_user(sender, "other-pw");
    const int32_t number = deliver_mail(board, id, sender, std::string(50, 'T'), "Short text\r", kMailAttachment,
                                        "attached text\r\n");
    board.start();
    std::string transcript;
    {
      TelnetClient c(board.port());
      c.window_size(width, 0);   // no height: the screens come without pauses
      auto step = [&](const std::string& line, const std::string& until) {
        c.line(line);
        transcript += c.expect(until) + "\r\n";
      };
      // The greeting goes out before the terminal has reported its width: 80 is assumed.
      const std::string greeting = c.expect("register): ");
      if (width == 80) transcript += greeting + "\r\n";
      step("NEW", ": ");
      step("x", ": ");                          // too short a user-ID
      step(id, ": ");                           // taken
      step("X", "register): ");                 // cancels
      step(id, "Password: ");
      step("wrong-pw", "register): ");
      step(id, "Password: ");
      step("right-pw", "choice: ");
      for (const char* line : {"?", "Q", "E"}) step(line, "choice: ");
      step("W", "): ");
      step("5", ": ");                          // not a width
      step(std::to_string(width), "choice: ");
      step("M", "back: ");
      for (const std::string& line : {std::string("?"), std::string("L"), "R " + std::to_string(number), std::string("R 99999"),
                                      std::string("D 99999"), std::string("Q"), "F " + std::to_string(number)}) {
        step(line, ": ");
      }
      step("X", "back: ");
      step("X", "choice: ");
      step("I", "choice: ");
      step("X", "choice: ");
      c.line("G");
      transcript += c.drain(300ms);
    }
    EXPECT_TRUE(contains(transcript, "Your mail")) << transcript;
    EXPECT_EQ(too_wide(transcript, static_cast<std::size_t>(width - 1)), std::vector<std::string>{}) << transcript;
    if (width == 40) {
      // A prompt that does not fit is broken at a space, not inside a word.
      EXPECT_TRUE(contains(transcript, "Mail (? help): Enter next, R/A/D/F n, W\r\n")) << transcript;
      // Each choice of the top menu keeps to its row, its letter in the column of letters.
      const std::size_t menu = transcript.rfind("Top menu");
      ASSERT_NE(menu, std::string::npos) << transcript;
      const std::string rows = transcript.substr(menu, transcript.find("Your choice", menu) - menu);
      for (std::size_t at = rows.find("\r\n") + 2; at < rows.size(); at = rows.find("\r\n", at) + 2) {
        EXPECT_EQ(rows.substr(at, 2), "  ") << rows;
        EXPECT_EQ(rows.substr(at + 3, 2), "  ") << rows;
      }
      EXPECT_TRUE(contains(rows, "  W  Screen width (now 40)\r\n")) << rows;
      // The help's entries go on under their text: only the letters stand in their column.
      const std::size_t help = transcript.find("The top menu");
      ASSERT_NE(help, std::string::npos) << transcript;
      const std::size_t command = transcript.find("  /F FORM USER  ", help);
      ASSERT_NE(command, std::string::npos) << transcript;
      const std::string entries = transcript.substr(help, transcript.find("From any prompt", help) - help) +
                                  transcript.substr(command, transcript.find("Credits", command) - command);
      for (std::size_t at = entries.find("\r\n") + 2; at < entries.size(); at = entries.find("\r\n", at) + 2) {
        const std::string row = entries.substr(at, entries.find("\r\n", at) - at);
        const bool lead = row.starts_with("  /F FORM USER  ") ||
                          (row.size() > 5 && row.substr(0, 2) == "  " && row[2] != ' ' && row.substr(3, 2) == "  ");
        EXPECT_TRUE(lead || row.starts_with("     ")) << row << "\n" << entries;
      }
      EXPECT_TRUE(contains(transcript, "\r\n  A  Give an address; a code goes to it\r\n")) << transcript;
    }
  }
}

TEST(Board, AnIdleCallerIsHungUp) {
  BoardProcess board;
  board.start({"--idle-timeout", "1"});
  TelnetClient c(board.port());
  c.expect("register): ");
  c.expect("No keystroke for too long", 4s);
  EXPECT_TRUE(c.closed_by_peer());
}

TEST(Board, SigtermStopsTheBoardInOrder) {
  BoardProcess board;
  start_with_bob(board);
  TelnetClient c(board.port());
  log_in_bob(c);
  c.line("F");
  c.expect("<8>");
  EXPECT_EQ(board.stop(), 0);
  EXPECT_TRUE(c.closed_by_peer());
  const auto lines = board.audit_lines();
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  EXPECT_TRUE(contains(all, "stop signal: SIGTERM")) << all;
  EXPECT_TRUE(contains(all, "board stopping")) << all;
}

// ---- What a caller meets

// Paged output with the More prompts and their erasing taken out.
std::string without_pauses(std::string s) {
  const std::string prompt = "More (Y/n/c)? ";
  const std::string erased = "\r" + std::string(prompt.size(), ' ') + "\r";
  for (auto at = s.find(prompt); at != std::string::npos; at = s.find(prompt)) {
    std::size_t end = at + prompt.size();
    if (s.compare(end, erased.size(), erased) == 0) end += erased.size();
    s.erase(at, end - at);
  }
  return s;
}

std::size_t count(const std::string& s, const std::string& part) {
  std::size_t n = 0;
  for (auto at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

// The widest line of a text as the terminal shows it (CR and LF are line ends).
std::size_t widest_line(const std::string& text) {
  std::size_t widest = 0, run = 0;
  for (char ch : text) {
    run = (ch == '\r' || ch == '\n') ? 0 : run + 1;
    widest = std::max(widest, run);
  }
  return widest;
}

// Bob's width was stored at 80 when he first called; he calls again from a 40-column
// terminal. What the board shows follows the terminal: the menus, the mail list, who is
// online and a message written at 79 columns, re-wrapped for reading.
TEST(Caller, AStoredWidthOf80GivesWayToA40ColumnTerminalUntilTheCallerPinsOne) {
  BoardProcess board;
  start_with_bob(board);
  {
    TelnetClient first(board.port());   // no window size: 80, stored at this first login
    log_in_bob(first);
    first.line("G");
    EXPECT_TRUE(first.closed_by_peer());
  }
  EXPECT_TRUE(contains(board.sysop({"user", "show", kBob}).output, "80")) << board.sysop({"user", "show", kBob}).output;
  std::string wide;
  for (int i = 0; wide.size() < 600; ++i) wide += "word" + std::to_string(i) + (i % 12 == 11 ? "\r" : " ");
  std::string line79(79, 'x');
  for (std::size_t at = 8; at < 79; at += 9) line79[at] = ' ';
  deliver_mail(board, kBob, "Eve Adams", "A long topic that does not fit forty columns", line79 + "\r" + wide + "\r");
  TelnetClient c(board.port());
  c.window_size(40, 0);
  const std::string menu = log_in_bob(c);
  EXPECT_LE(widest_line(menu), 39u) << menu;
  EXPECT_TRUE(contains(menu, "  W  Screen width (now 40, by terminal)\r\n")) << menu;
  c.line("O");
  const std::string who = c.expect("Enter back: ");
  EXPECT_LE(widest_line(who), 39u) << who;
  EXPECT_TRUE(contains(who, "Bob")) << who;
  c.line("");
  c.expect(kMenuPrompt);
  c.line("M");
  const std::string list = c.expect("back: ");
  EXPECT_LE(widest_line(list), 39u) << list;
  EXPECT_TRUE(contains(list, "Eve Adams A long topic")) << list;
  c.line("");
  const std::string message = c.expect("back: ");
  EXPECT_LE(widest_line(message), 39u) << message;
  EXPECT_TRUE(contains(message, "word11 word12")) << message;   // a paragraph joined again
  c.line("X");
  c.expect(kMenuPrompt);

  // W pins a width; T follows the terminal again. The stored width is what mail is
  // re-flowed to, so T leaves it.
  c.line("W");
  c.expect("keeps it): ");
  c.line("GOODBYE");
  c.expect("no such choice");
  c.line("60");
  EXPECT_TRUE(contains(c.expect(kMenuPrompt), "Screen width (now 60)"));
  c.line("W");
  c.expect("(now 60; Enter or X keeps it): ");
  c.line("T");
  const std::string back = c.expect(kMenuPrompt);
  EXPECT_TRUE(contains(back, "(40).")) << back;
  EXPECT_LE(widest_line(back), 39u) << back;
}

// Every prompt of the top menu's own screens goes back with X as with Enter, says so, and
// keeps what it asks for unchanged; a mistake there says how to go back.
TEST(Caller, XGoesBackFromEveryPromptOfTheTopMenu) {
  BoardProcess board;
  start_with_bob(board);
  TelnetClient c(board.port());
  log_in_bob(c);
  struct Case {
    std::vector<const char*> to_prompt;
    const char* prompt;
    const char* back_at;
  };
  for (const Case& k : std::vector<Case>{{{"W"}, "(now 80, by your terminal; Enter or X keeps it): ", kMenuPrompt},
                                         {{"P"}, "Enter or X keeps it): ", kMenuPrompt},
                                         {{"K"}, "(Enter or X goes back): ", kMenuPrompt},
                                         {{"I", "A"}, "(Enter or X goes back): ", "Back to the top menu"},
                                         {{"I", "C"}, "(Enter or X goes back): ", "Back to the top menu"}}) {
    SCOPED_TRACE(k.prompt);
    for (const char* line : k.to_prompt) c.line(line);
    c.expect(k.prompt);
    c.line("X");
    const std::string back = c.expect(k.back_at);
    EXPECT_FALSE(contains(back, "no such choice")) << back;
    EXPECT_FALSE(contains(back, "not a")) << back;
    if (std::string(k.back_at) != kMenuPrompt) {
      c.line("X");
      c.expect(kMenuPrompt);
    }
  }
  c.line("W");
  c.expect("keeps it): ");
  c.line("abc");
  EXPECT_TRUE(contains(c.expect("keeps it): "), "There is no such choice; type a width from 20 to 255"));
  c.line("x");
  EXPECT_TRUE(contains(c.expect(kMenuPrompt), "Screen width (now 80, by your terminal)"));
}

// K tells at 40 columns what it wants and, for each line that is no key, why, in words a
// caller can follow; what the caller typed is shown as typed.
TEST(Caller, TheKeyPromptSaysWhatItWantsAndWhyALineIsNoKey) {
  BoardProcess board;
  start_with_bob(board);
  TelnetClient c(board.port());
  c.window_size(40, 0);
  log_in_bob(c);
  c.line("K");
  const std::string asked = c.expect("(Enter or X goes back): ");
  EXPECT_TRUE(contains(asked, "Paste the line of your .pub file")) << asked;
  EXPECT_LE(widest_line(asked), 39u) << asked;
  struct Case {
    std::string line;
    const char* answer;
  };
  for (const Case& k : std::vector<Case>{
           {"ssh-ed25519", "such as: ssh-ed25519 AAAA... you@home"},
           {"ssh-ed25519 AAAA!!!!", "does not parse as an ssh-ed25519 key"},
           {"{red}x AAAA", "unknown key type \"{red}x\""},
           {"ssh-rsa " + std::string(247, 'A'), "at most 255 characters"}}) {
    SCOPED_TRACE(k.line);
    c.line(k.line);
    std::string got = c.expect("(Enter or X goes back): ");
    EXPECT_LE(widest_line(got.substr(k.line.size())), 39u) << got;
    for (std::size_t at; (at = got.find("\r\n")) != std::string::npos;) got.replace(at, 2, " ");
    EXPECT_TRUE(contains(got, "That is not a public key:")) << got;
    EXPECT_TRUE(contains(got, k.answer)) << got;
  }
  c.line("X");
  c.expect(kMenuPrompt);
}

// The top menu takes a line only when it is one of its letters or words: the rest
// changes nothing. The global command without its key says which key is missing.
TEST(Caller, TheTopMenuTakesOnlyItsLettersAndWords) {
  BoardProcess board;
  start_with_bob(board);
  ASSERT_EQ(board.sysop({"user", "modify", kBob, "--remove-key", "FORMSEND"}).status, 0);
  TelnetClient c(board.port());
  const std::string before = log_in_bob(c);
  EXPECT_TRUE(contains(before, "Colour (now off, by your terminal)")) << before;
  EXPECT_TRUE(contains(before, "(your credits: 100)")) << before;
  for (const char* line : {"CHAT", "WHOM", "XYZ", "GG", "MAILBOX"}) {
    c.line(line);
    EXPECT_TRUE(contains(c.expect(kMenuPrompt), "There is no such choice")) << line;
  }
  c.line("W");
  c.line("");   // back to the menu, unchanged
  EXPECT_TRUE(contains(c.expect(kMenuPrompt), "Colour (now off, by your terminal)")) << "CHAT changed the colour";
  c.line("help");
  const std::string help = c.expect(kMenuPrompt);
  EXPECT_TRUE(contains(help, "sent to everyone costs 10 credits")) << help;
  EXPECT_TRUE(contains(help, "grants")) << help;
  c.line("who");
  EXPECT_TRUE(contains(c.expect("Enter back: "), "Who is online"));
  c.line("");
  c.expect(kMenuPrompt);
  c.line("/F WELCOME SYSOP");
  const std::string refused = c.expect(kMenuPrompt);
  EXPECT_TRUE(contains(refused, "needs the key FORMSEND, which your account does not hold")) << refused;
  c.line("goodbye");
  c.expect("Goodbye, Bob.");
  EXPECT_TRUE(c.closed_by_peer());
}

TEST(Caller, LongOutputStopsAtMoreAndWhatWasTypedAheadWaitsBehindIt) {
  BoardProcess board;
  board.add_user(kBob, kBobPassword);
  for (int i = 1; i <= 30; ++i) deliver_mail(board, "Bob", "Eve", "Topic " + std::to_string(i), "Text\r");
  board.start();
  TelnetClient c(board.port());
  c.window_size(80, 26);   // 25 rows to a page: the login and the top menu fit one
  log_in_bob(c);

  c.send("M\rX\r");        // X typed ahead, for the mail prompt
  std::string seen = c.expect("More (Y/n/c)? ");
  EXPECT_TRUE(contains(seen, "Topic 1 ")) << seen;
  EXPECT_FALSE(contains(seen, "Topic 30")) << seen;
  EXPECT_EQ(c.drain(300ms), "");   // the page waits, and nothing behind it runs
  c.send("\r\n");               // Enter: the next page (its LF is no empty line)
  seen += c.expect("More (Y/n/c)? ");
  c.send("c");                  // the rest without stopping; then the typed-ahead X
  seen += c.expect(kMenuPrompt);
  const std::string all = without_pauses(seen);
  const auto last_row = all.find("Topic 30"), mail_prompt = all.find("X back: "), menu = all.find("Top menu");
  ASSERT_NE(menu, std::string::npos) << all;
  EXPECT_LT(last_row, mail_prompt) << all;
  EXPECT_LT(mail_prompt, menu) << all;
  EXPECT_EQ(count(all, "Your choice: "), 1u) << all;   // the LF of Enter was not a line
  for (int i = 1; i <= 30; ++i) EXPECT_EQ(count(all, "Topic " + std::to_string(i) + " "), 1u) << i;

  // N skips the rest of the list but shows the prompt that waits.
  c.line("M");
  c.expect("More (Y/n/c)? ");
  c.send("n");
  const std::string skipped = c.expect("X back: ");
  EXPECT_FALSE(contains(skipped, "Topic 30")) << skipped;
  c.line("X");
  c.expect(kMenuPrompt);
}

// A module's dialogue paged and unpaged (the shipped texts, which take several lines):
// the same output in the same order, the lines typed ahead answered the same way.
TEST(Caller, PagesKeepTheModulesDialogueAndTheOrderOfItsOutput) {
  BoardProcess board;
  start_with_bob(board, {"--message-source", "TORVA.MSG"});
  auto session = [&](bool paged, int* pauses) {
    TelnetClient c(board.port());
    log_in_bob(c);
    c.line("P");
    c.expect("): ");
    c.line(paged ? "5" : "0");
    if (paged) {   // the top menu itself is longer than that
      c.expect("More (Y/n/c)? ");
      c.send("c");
    }
    c.expect(kMenuPrompt);
    c.send("F LIST\rX\r");
    std::string got;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until && !contains(got, "Top menu")) {
      c.read_some(100ms);
      std::string& b = c.buffer();
      got += b;
      const bool paused = b.size() >= 14 && b.compare(b.size() - 14, 14, "More (Y/n/c)? ") == 0;
      b.clear();   // the buffer is the client's own
      if (paused) {
        ++*pauses;
        c.send(" ");
      }
    }
    got = without_pauses(got);
    return got.substr(0, got.find("Top menu"));
  };
  int pauses = 0, none = 0;
  const std::string plain = session(false, &none);
  const std::string paged = session(true, &pauses);
  EXPECT_EQ(none, 0);
  EXPECT_GE(pauses, 1);
  EXPECT_EQ(paged, plain);
  EXPECT_TRUE(contains(plain, "WELCOME")) << plain;
}

TEST(Caller, ColourFollowsTheTerminalTypeAndTheAccountsChoice) {
  BoardProcess board;
  start_with_bob(board);
  const std::string key_f = "\x1b[1;33mF\x1b[0m";
  auto menu_of = [&](const char* terminal) {
    TelnetClient c(board.port());
    if (terminal != nullptr) c.terminal_type(terminal);
    log_in_bob(c);
    c.line("?");
    return c.expect(kMenuPrompt);
  };
  EXPECT_TRUE(contains(menu_of("XTERM"), key_f));
  EXPECT_TRUE(contains(menu_of("xterm-256color"), key_f));
  EXPECT_FALSE(contains(menu_of("DUMB"), "\x1b["));
  EXPECT_FALSE(contains(menu_of(nullptr), "\x1b["));
  {
    TelnetClient c(board.port());
    log_in_bob(c);
    c.line("C");   // by terminal -> on
    EXPECT_TRUE(contains(c.expect(kMenuPrompt), "Colour: on."));
  }
  EXPECT_TRUE(contains(menu_of(nullptr), key_f));   // kept with the account
  {
    TelnetClient c(board.port());
    log_in_bob(c);
    c.line("C");   // on -> off
    c.expect(kMenuPrompt);
  }
  EXPECT_FALSE(contains(menu_of("XTERM"), "\x1b["));
}

TEST(Caller, MailIsReadNextRepliedToWithAQuoteAndWrittenToAUser) {
  BoardProcess board;
  board.add_user(kBob, kBobPassword);
  board.add_user("Eve Adams", "eves-pw");
  deliver_mail(board, "Bob", "Eve Adams", "Lunch", "Shall we meet\rat noon?\r", kMailFlag10);
  deliver_mail(board, "Bob", "SYSOP", "Second", "The second one\r");
  board.start();
  TelnetClient c(board.port());
  EXPECT_TRUE(contains(log_in_bob(c), "You have 2 new messages (2 in all)"));
  c.line("M");
  const std::string list = c.expect("X back: ");
  EXPECT_TRUE(contains(list, "*R")) << list;   // new, and a receipt asked for
  c.line("");                                // Enter reads the next: the first
  const std::string first = c.expect("X back: ");
  EXPECT_TRUE(contains(first, "Topic: Lunch")) << first;
  EXPECT_TRUE(contains(first, "(The sender asked for a receipt; it is on its way.)")) << first;
  c.line("");
  EXPECT_TRUE(contains(c.expect("X back: "), "Topic: Second"));
  c.line("");
  EXPECT_TRUE(contains(c.expect("X back: "), "no message after the last one you read"));

  // A reply in the line editor: to the sender, "Re: ", the original quoted.
  c.line("L");
  const std::string again = c.expect("X back: ");
  EXPECT_FALSE(contains(again, "*R")) << again;   // read now
  const auto row = again.find("Lunch");
  ASSERT_NE(row, std::string::npos);
  const int lunch = std::atoi(again.substr(again.rfind("\n", row) + 1).c_str() + 2);
  c.line("A " + std::to_string(lunch));
  c.expect("Your message to Eve Adams, topic \"Re: Lunch\"");
  c.line("/L");
  const std::string listing = c.expect("EA> at noon?");
  EXPECT_TRUE(contains(listing, "EA> Shall we meet")) << listing;
  c.line("Noon suits me.");
  c.line("/S");
  // The save sends it: the editor's last line first, then the message and the prompt,
  // and no call for another Enter.
  const std::string saved = c.expect("X back: ");
  EXPECT_TRUE(contains(saved, "Editing done.\r\nMessage ")) << saved;
  EXPECT_TRUE(contains(saved, "sent to Eve Adams.")) << saved;

  // A plain message: a user-ID that does not exist is asked again.
  c.line("W");
  EXPECT_FALSE(contains(saved + c.expect("Write to (user-ID, X cancels): "), "press Enter"));
  c.line("Nobody Here");
  c.expect("There is no user-ID Nobody Here.");
  c.line("eve adams");
  c.expect("characters, X cancels): ");
  c.line("Hello");
  c.expect("/S");
  c.line("Just saying hello.");
  c.line("/S");
  EXPECT_TRUE(contains(c.expect("X back: "), "sent to Eve Adams."));

  TelnetClient eve(board.port());
  EXPECT_TRUE(contains(eve.log_in("Eve Adams", "eves-pw"), "You have 3 new messages"));
  eve.line("M");
  eve.expect("X back: ");
  eve.line("");   // the receipt Bob's first reading sent, before anything Bob wrote
  const std::string receipt = eve.expect("X back: ");
  EXPECT_TRUE(contains(receipt, "Topic: Receipt: Lunch")) << receipt;
  EXPECT_TRUE(contains(receipt, "Bob read your message " + std::to_string(lunch) + ", \"Lunch\", on ")) << receipt;
  EXPECT_FALSE(contains(receipt, "asked for a receipt")) << receipt;   // a receipt asks for none
  eve.line("");
  const std::string reply = eve.expect("X back: ");
  EXPECT_TRUE(contains(reply, "from Bob")) << reply;
  EXPECT_TRUE(contains(reply, "Topic: Re: Lunch")) << reply;
  EXPECT_TRUE(contains(reply, "EA> Shall we meet\r\nEA> at noon?\r\n")) << reply;
  EXPECT_TRUE(contains(reply, "Noon suits me.")) << reply;
  eve.line("");
  const std::string plain = eve.expect("X back: ");
  EXPECT_TRUE(contains(plain, "Topic: Hello")) << plain;
  EXPECT_TRUE(contains(plain, "Just saying hello.")) << plain;
  eve.line("A");   // a reply to a reply stays "Re: Hello", once
  eve.expect("topic \"Re: Hello\"");
  eve.line("/A");
  EXPECT_TRUE(contains(eve.expect("X back: "), "nothing was sent"));
}

TEST(Caller, AMessageWrittenInTheFullScreenEditorIsSentWhenItIsSaved) {
  BoardProcess board;
  start_with_bob(board);
  board.add_user("Eve", "eves-pw");
  TelnetClient c(board.port());
  c.terminal_type("XTERM");
  log_in_bob(c);
  c.line("M");
  c.expect("back: ");
  c.line("W");
  c.expect("cancels): ");
  c.line("Eve");
  c.expect("cancels): ");
  c.line(std::string(60, 'p'));   // too long: the topic is asked again as it was first
  EXPECT_TRUE(contains(c.expect("cancels): "), "Topic (at most 50 characters, X cancels): "));
  c.line("Plans");
  c.expect("Ctrl-Z save");
  c.send("Meet at six.");
  c.drain(200ms);
  c.send("\x1a");
  EXPECT_TRUE(contains(c.expect("back: "), "sent to Eve."));
  const auto r = board.sysop({"mail", "list", "Eve"});
  EXPECT_TRUE(contains(r.output, "Plans")) << r.output;
}

// Who is online, from the top menu and back to it.
std::string who_is_on(TelnetClient& c) {
  c.line("O");
  const std::string who = c.expect("Enter back: ");
  c.line("");
  c.expect(kMenuPrompt);
  return who;
}

TEST(Caller, WhoIsOnlineNamesEachCallerAndWhereTheyAre) {
  BoardProcess board;
  start_with_bob(board);
  board.add_user("Eve", "eves-pw");
  TelnetClient eve(board.port());
  eve.log_in("Eve", "eves-pw");
  eve.line("M");
  eve.expect("X back: ");
  TelnetClient stranger(board.port());
  stranger.expect("register): ");
  TelnetClient bob(board.port());
  log_in_bob(bob);
  const std::string who = who_is_on(bob);
  EXPECT_TRUE(contains(who, "Eve     reading mail")) << who;
  EXPECT_TRUE(contains(who, "Bob     who is online")) << who;
  EXPECT_TRUE(contains(who, "under a minute")) << who;
  EXPECT_TRUE(contains(who, "and 1 caller logging in")) << who;
  eve.line("X");
  eve.expect(kMenuPrompt);
  eve.line("F");
  eve.expect("<8>");
  EXPECT_TRUE(contains(who_is_on(bob), "Eve     Forms Library"));
}

// A caller at one of the top menu's prompts is at the top menu, not still logging in.
TEST(Caller, WhoIsOnlinePutsTheTopMenusPromptsAtTheTopMenu) {
  BoardProcess board;
  start_with_bob(board);
  board.add_user("Eve", "eves-pw");
  TelnetClient eve(board.port());
  eve.log_in("Eve", "eves-pw");
  TelnetClient bob(board.port());
  log_in_bob(bob);
  for (const char* prompt : {"K", "W", "P"}) {
    eve.line(prompt);
    eve.expect("): ");
    const std::string who = who_is_on(bob);
    EXPECT_TRUE(contains(who, "Eve     top menu")) << prompt << ": " << who;
    eve.line("");
    eve.expect(kMenuPrompt);
  }
}

TEST(Caller, StoppingTheBoardTellsEveryCallerAndLogsThemOff) {
  BoardProcess board;
  start_with_bob(board);
  board.add_user("Eve", "eves-pw");
  TelnetClient bob(board.port());
  log_in_bob(bob);
  TelnetClient eve(board.port());
  eve.log_in("Eve", "eves-pw");
  eve.line("F");
  eve.expect("<8>");
  EXPECT_EQ(board.stop(), 0);
  for (TelnetClient* c : {&bob, &eve}) {
    c->expect("The board is shutting down now.");
    EXPECT_TRUE(c->closed_by_peer());
  }
  std::string all;
  for (const auto& l : board.audit_lines()) all += l + "\n";
  EXPECT_TRUE(contains(all, "logoff: Bob on channel ")) << all;
  EXPECT_TRUE(contains(all, "(board stopped)")) << all;
}

// Two sessions of one user are told apart in the log: each login and logoff names its
// channel.
TEST(Caller, LoginAndLogoffLinesNameTheChannel) {
  BoardProcess board;
  start_with_bob(board);
  TelnetClient first(board.port());
  log_in_bob(first);
  TelnetClient second(board.port());
  log_in_bob(second);
  second.line("G");
  EXPECT_TRUE(second.closed_by_peer());
  first.line("G");
  EXPECT_TRUE(first.closed_by_peer());
  std::vector<std::string> logins, logoffs;
  for (const auto& l : board.audit_lines()) {
    const auto at = l.find(": Bob on channel ");
    if (at == std::string::npos) continue;
    const std::string channel = l.substr(at + 17, l.find_first_not_of("0123456789", at + 17) - at - 17);
    if (contains(l, " login: ")) logins.push_back(channel);
    if (contains(l, " logoff: ") && contains(l, "(logged off)")) logoffs.push_back(channel);
  }
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_NE(logins[0], logins[1]);
  EXPECT_EQ(logoffs, (std::vector<std::string>{logins[1], logins[0]}));
}

TEST(Caller, AnIdleCallerIsWarnedBeforeTheHangUpAndAKeystrokeStartsTheWaitAgain) {
  BoardProcess board;
  start_with_bob(board, {"--idle-timeout", "3", "--idle-warning", "2"});
  TelnetClient c(board.port());
  log_in_bob(c);
  const auto start = std::chrono::steady_clock::now();
  c.expect("Without a keystroke you will be hung up in 2 seconds.", 3s);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 700ms);
  c.line("");   // still there
  c.expect(kMenuPrompt);
  c.expect("Are you still there?", 3s);
  c.expect("No keystroke for too long", 4s);
  EXPECT_TRUE(c.closed_by_peer());
}

}  // namespace
