// Power cuts: a durable board (`durable yes`) runs with the power_cut_shim preloaded, is
// killed, and its data directory is replaced with what a disk would hold had the power
// failed at a random point of the recorded journal during the operation (power_cut.h);
// then it is started again, which cleans up, and stopped for the checks. What a caller
// had been told at that point comes from the same journal.
//
// After every cut: every message a caller was told was sent is stored once and whole,
// with its attachment byte for byte; no stored message names a missing or torn
// attachment; the counter is above every stored number; every database passes its
// integrity check; EMAIL/ holds no leftover; an account is whole or absent; a form is its
// old or its new text, and the new one once the caller saw the form menu after storing.
// A backup or restore by torva-sysop is cut the same way, the folder it writes into
// watched: its copy is whole or absent, and there once the tool has said it was made.
// TORVA_CRASH_SEED=N repeats a run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/host_records.h"
#include "host/storage.h"
#include "tests/crash/crash_board.h"
#include "tests/power_cut/power_cut.h"
#include "tests/support/board_process.h"

namespace {

using namespace std::chrono_literals;

constexpr int kCuts = 20;

// A board on which each run is recorded from a snapshot and ends in a power cut.
class CutBoard {
 public:
  CutBoard() : journal_(board.dir() + "/../power-cut.journal"), random_(crash::seed()) {}

  e2e::BoardProcess board;

  // Snapshot the stopped board and start it recording.
  void start_recorded() {
    before_ = power_cut::take_snapshot(board.dir());
    std::filesystem::remove(journal_);
    board.set_environment(power_cut::environment(board.dir(), journal_));
    board.start({"--durable", "yes"});
  }
  // The journal's size now: cuts fall at or after this point.
  std::size_t mark() const { return power_cut::journal_size(journal_); }
  // Kill the board, cut the power at a random record after `from`, start it again on
  // what is left (its clean start runs), and stop it. What callers had been told.
  std::string cut_and_restart(std::size_t from) {
    board.kill_now();
    const power_cut::CutReport r = power_cut::cut(board.dir(), before_, journal_, from, random_);
    SCOPED_TRACE("cut before record " + std::to_string(r.cut_at));
    links_ += r.links;
    board.set_environment({});
    board.start({"--durable", "yes"});
    {
      e2e::TelnetClient client(board.port());
      client.expect("User-ID (or NEW to register): ");
    }
    EXPECT_EQ(board.stop(), 0);
    crash::expect_whole_databases(board);
    return r.told;
  }
  // One recorded run: the board started, one caller driven by `call` (which sets where
  // cuts may start, from mark()), then the cut and the restart. What callers had been told.
  std::string run_and_cut(const std::function<void(e2e::TelnetClient&, std::size_t* from)>& call) {
    start_recorded();
    std::size_t from = 0;
    {
      e2e::TelnetClient client(board.port());
      call(client, &from);
    }
    return cut_and_restart(from);
  }
  std::mt19937& random() { return random_; }
  int links() const { return links_; }   // hard links made before the cuts so far

 private:
  int links_ = 0;
  std::string journal_;
  std::mt19937 random_;
  power_cut::Snapshot before_;
};

// kCuts runs of `one_run`, given the run's number, each traced with the seed that repeats
// it; stops after the first run that failed.
void for_each_cut(const std::function<void(int run)>& one_run) {
  SCOPED_TRACE("TORVA_CRASH_SEED=" + std::to_string(crash::seed()));
  for (int run = 0; run < kCuts; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    one_run(run);
    if (testing::Test::HasFailure()) return;
  }
}

struct Stored {
  MailHeader header;
  std::string text;
};

// The messages numbered above `after`, by number.
std::map<int32_t, Stored> messages_after(const e2e::BoardProcess& board, int64_t after) {
  std::map<int32_t, Stored> out;
  for (const int64_t n : crash::query_numbers(board.path("MAIL.DB"), "SELECT number FROM mail")) {
    if (n <= after) continue;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(board.path("MAIL.DB").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* q = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT header, text FROM mail WHERE number = ?1", -1, &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(q, 1, n);
        if (sqlite3_step(q) == SQLITE_ROW) {
          Stored s{};
          std::memcpy(&s.header, sqlite3_column_blob(q, 0),
                      std::min<std::size_t>(sizeof s.header, static_cast<std::size_t>(sqlite3_column_bytes(q, 0))));
          s.text.assign(static_cast<const char*>(sqlite3_column_blob(q, 1)), static_cast<std::size_t>(sqlite3_column_bytes(q, 1)));
          out[static_cast<int32_t>(n)] = s;
        }
      }
      sqlite3_finalize(q);
    }
    sqlite3_close(db);
  }
  return out;
}

int64_t counter(const e2e::BoardProcess& board) {
  return crash::query_number(board.path("MAIL.DB"), "SELECT value FROM counter WHERE id = 1");
}

// Every stored message with the attachment flags has its file, and it is `whole`.
void expect_attachments(const e2e::BoardProcess& board, const std::map<int32_t, Stored>& messages,
                        const std::string& whole) {
  for (const auto& [number, m] : messages) {
    if ((m.header.flags & kMailAttachment) != kMailAttachment) continue;
    const std::string name = "EMAIL/" + std::to_string(number) + ".ATT";
    ASSERT_TRUE(std::filesystem::exists(board.path(name))) << "message " << number << " names a missing attachment";
    EXPECT_EQ(board.read_file(name), whole) << "message " << number << " names a torn attachment";
  }
}

bool said(const std::string& told, const std::string& text) { return told.find(text) != std::string::npos; }

// kCuts sends of `form` from BOB to SYSOP, each with its file chosen by `attach`, which
// returns once message 75 is asked and sets where cuts may start. After each cut: the
// message is stored at most once, and once told sent, with the text `text` and the file
// `whole` as its attachment.
void cut_single_sends(CutBoard& cb, const std::string& form, const std::string& text,
                      const std::function<void(e2e::TelnetClient&, std::size_t* from)>& attach,
                      const std::string& whole) {
  e2e::BoardProcess& board = cb.board;
  crash::add_user(board, "BOB", "bobs-pw");
  if (testing::Test::HasFatalFailure()) return;
  for_each_cut([&](int) {
    const int64_t before = counter(board);
    const std::string told = cb.run_and_cut([&](e2e::TelnetClient& client, std::size_t* from) {
      crash::start_send_with_file(client, form);
      attach(client, from);
      client.line("N");
      client.expect("<47|SYSOP>");
    });
    const auto messages = messages_after(board, before);
    EXPECT_LE(messages.size(), 1u);
    if (said(told, "<47|SYSOP>")) {
      EXPECT_EQ(messages.size(), 1u) << "told sent, but not stored";
    }
    for (const auto& [number, m] : messages) {
      EXPECT_EQ(m.text, text) << number;
      EXPECT_EQ(m.header.flags & kMailAttachment, kMailAttachment) << "message " << number << " lost its file";
    }
    expect_attachments(board, messages, whole);
  });
}

TEST(PowerCut, ASingleSendWithACopiedAttachmentIsStoredWholeOnceToldSent) {
  CutBoard cb;
  std::string big;
  for (int i = 0; big.size() < 40000; ++i) big += "Price list line " + std::to_string(i) + "\r\n";
  cb.board.write_file("FILES/BIG.TXT", big);
  crash::import_form(cb.board, "Name: COPY\nDescription: With a copy\nDefault-File: FILES\\BIG.TXT\nKey:\n\nCopy for @@TOUSERID.\n");
  if (HasFatalFailure()) return;
  cut_single_sends(cb, "COPY", "Copy for SYSOP.\r",
                   [&](e2e::TelnetClient& client, std::size_t* from) {
                     client.expect("<79>");
                     client.line("C");
                     client.expect("<75>");
                     *from = cb.mark();
                   },
                   big);
}

TEST(PowerCut, AnUploadSentWithAMessageIsWholeOnceToldSent) {
  CutBoard cb;
  crash::import_form(cb.board, "Name: UPLOAD\nDescription: With a file\nKey:\n\nA file for @@TOUSERID.\n");
  if (HasFatalFailure()) return;
  constexpr int kLines = 150;
  std::string whole;
  for (int i = 0; i < kLines; ++i) whole += "uploaded line " + std::to_string(i) + "\r\n";
  cut_single_sends(cb, "UPLOAD", "A file for SYSOP.\r",
                   [&](e2e::TelnetClient& client, std::size_t* from) {
                     client.expect("X cancel: ");
                     client.line("A");
                     client.expect("a line holding only a dot");
                     *from = cb.mark();
                     for (int i = 0; i < kLines; ++i) client.line("uploaded line " + std::to_string(i));
                     client.line(".");
                     client.expect("<75>");
                   },
                   whole);
}

TEST(PowerCut, ABulkSendKeepsEveryMessageToldSentWithItsReference) {
  CutBoard cb;
  e2e::BoardProcess& board = cb.board;
  constexpr int kAccounts = 120;
  board.write_file("FILES/PRICES.TXT", "prices\r\n");
  crash::import_form(board, "Name: BULK\nDescription: Bulk\nDefault-File: FILES\\PRICES.TXT\nKey:\n\nBulk for @@TOUSERID.\n");
  crash::add_user(board, "SENDER", "sender-pw", "1000000");
  crash::add_members(board, kAccounts - 2);
  if (HasFatalFailure()) return;
  std::string reference(kAttachmentReferenceSize, '\0');
  std::memcpy(reference.data(), "FILES\\PRICES.TXT", 16);
  for_each_cut([&](int) {
    const int64_t before = counter(board);
    const std::string told = cb.run_and_cut([&](e2e::TelnetClient& client, std::size_t* from) {
      crash::log_in(client, "SENDER", "sender-pw");
      client.line("F BULK");
      client.expect("<34>");
      client.line("AN");
      client.expect("<59>");
      *from = cb.mark();
      client.line("Y");
      client.expect("<64|", 30s);
    });
    // Told sent: every recipient prepared before the last one told (all once 64 came).
    std::vector<std::string> prepared;
    for (std::size_t at = told.find("<61|"); at != std::string::npos; at = told.find("<61|", at + 1))
      prepared.push_back(told.substr(at + 4, told.find('>', at) - at - 4));
    const bool done = said(told, "<64|");
    if (!done && !prepared.empty()) prepared.pop_back();
    const auto messages = messages_after(board, before);
    std::map<std::string, int> got;
    for (const auto& [number, m] : messages) {
      const std::string to(m.header.recipient, strnlen(m.header.recipient, sizeof m.header.recipient));
      ++got[to];
      EXPECT_EQ(m.text, "Bulk for " + to + ".\r") << number;
      EXPECT_EQ(m.header.flags & (kMailAttachment | kMailReference), kMailAttachment | kMailReference) << number;
    }
    for (const auto& [to, count] : got) EXPECT_EQ(count, 1) << to << " got it twice";
    for (const std::string& to : prepared) EXPECT_EQ(got.count(to), 1u) << to << " was told sent";
    if (done) {
      EXPECT_EQ(messages.size(), static_cast<std::size_t>(kAccounts)) << "told done, but not all stored";
    }
    expect_attachments(board, messages, reference);
  });
  // The references of a batch are one file under many names: the cuts fell among those links.
  EXPECT_GT(cb.links(), 0);
}

TEST(PowerCut, AFormSavedFromTheEditorIsItsOldOrNewTextAndNewOnceTheMenuCame) {
  CutBoard cb;
  e2e::BoardProcess& board = cb.board;
  for_each_cut([&](int run) {
    crash::import_form(board, "Name: EDITME\nDescription: Edited\nKey:\n\nOld line.\n");
    if (HasFatalFailure()) return;
    std::string wanted = "Old line.";
    for (int i = 0; i < 30; ++i) wanted += "\rRun " + std::to_string(run) + ", new line " + std::to_string(i) + ".";
    const std::string told = cb.run_and_cut([&](e2e::TelnetClient& client, std::size_t* from) {
      crash::edit_form_text(client, wanted + "\r");
      *from = cb.mark();
      client.line("");
      client.expect("<36>");
    });
    const std::string now = crash::stored_form_text(board, "EDITME");
    EXPECT_TRUE(now == "Old line." || now == wanted) << "neither old nor new: " << now;
    const std::size_t edited = told.find("<32>");
    if (edited != std::string::npos && told.find("<36>", edited) != std::string::npos) {
      EXPECT_EQ(now, wanted) << "the menu came after the store, but the old text is back";
    }
  });
}

TEST(PowerCut, ARegistrationToldWelcomeIsAWholeAccountAndNoneIsHalfMade) {
  CutBoard cb;
  e2e::BoardProcess& board = cb.board;
  for_each_cut([&](int run) {
    const std::string id = "NEWCOMER " + std::to_string(run);
    const std::string password = "secret-" + std::to_string(run);
    const std::string told = cb.run_and_cut([&](e2e::TelnetClient& client, std::size_t* from) {
      client.expect("User-ID (or NEW to register): ");
      client.line("NEW");
      client.expect("Choose a user-ID");
      client.line(id);
      client.expect("Choose a password");
      client.line(password);
      client.expect("again: ");
      client.line(password);
      client.expect("real name: ");
      client.line("New Comer");
      for (const char* prompt : {"line 1: ", "line 2: ", "line 3: ", "line 4: ", "Phone number: ", "Birthday: "}) {
        client.expect(prompt);
        client.line("");
      }
      client.expect("Screen width");
      *from = cb.mark();
      client.line("");
      client.expect("Welcome aboard", 10s);
    });
    host::Settings settings;
    settings.data_dir = board.dir();
    settings.durable = false;
    settings.clean_start = false;
    std::string error;
    ASSERT_TRUE(host::open_storage(settings, &error)) << error;
    AccountRecord account{};
    const bool exists = host::read_account(id, &account);
    const bool password_works = host::check_password(id, password);
    host::close_storage();
    EXPECT_EQ(exists, password_works) << "a half-made account: " << (exists ? "no password" : "a password without account");
    if (said(told, "Welcome aboard")) {
      EXPECT_TRUE(exists && password_works) << "told welcome, but no account";
    }
  });
}

// A copy of a data directory made by torva-sysop with the shim watching the folder it
// goes into, cut at a random point: the copy is there whole or not at all, and there once
// the tool said it was made. Whole: the files of `from` byte for byte (the log up to the
// copy's line) and each database passing its integrity check with the same accounts.
class CutCopy {
 public:
  explicit CutCopy(e2e::BoardProcess& board)
      : board_(board), root_(board.path("../copies")), journal_(board.path("../copy.journal")),
        random_(crash::seed()) {}

  const std::string& root() const { return root_; }
  // One run of the tool, ending in a power cut; `target` lies under root.
  void run_and_cut(const std::vector<std::string>& args, const std::string& from, const std::string& target) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    std::filesystem::remove(journal_);
    const power_cut::Snapshot before = power_cut::take_snapshot(root_);
    std::vector<std::string> argv = {TORVA_SYSOP_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    const e2e::CommandResult made = e2e::run_command(argv, power_cut::environment(root_, journal_));
    ASSERT_EQ(made.status, 0) << made.output;
    const power_cut::CutReport r = power_cut::cut(root_, before, journal_, 0, random_);
    SCOPED_TRACE("cut before record " + std::to_string(r.cut_at) + (r.at_end ? " (after the tool's end)" : ""));
    ++(r.at_end ? told_ : untold_);
    if (r.at_end) {
      EXPECT_TRUE(std::filesystem::exists(target)) << "told made, but " << target << " is not on the disk";
    }
    if (std::filesystem::exists(target)) expect_same_board(from, target);
  }
  int told() const { return told_; }

 private:
  void expect_same_board(const std::string& from, const std::string& copy) {
    namespace fs = std::filesystem;
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(copy)) names.insert(fs::relative(e.path(), copy).string());
    for (const auto& e : fs::recursive_directory_iterator(from)) {
      const std::string name = fs::relative(e.path(), from).string();
      if (name == "torva.lock" || name.ends_with("-wal") || name.ends_with("-shm")) continue;
      EXPECT_EQ(names.erase(name), 1u) << copy << " lacks " << name;
      if (!e.is_regular_file() || !fs::exists(copy + "/" + name)) continue;
      const std::string theirs = slurp(copy + "/" + name);
      if (theirs.starts_with(std::string("SQLite format 3\0", 16))) {
        EXPECT_EQ(crash::integrity(copy + "/" + name), "ok") << name;
      } else if (name == "AUDIT.LOG") {
        // A restored copy's log may end with its own line naming the backup.
        std::string copied = theirs;
        const std::size_t last = copied.rfind('\n', copied.size() > 1 ? copied.size() - 2 : 0);
        if (copied.find(" sysop tool: restored from: ", last == std::string::npos ? 0 : last) != std::string::npos)
          copied.erase(last == std::string::npos ? 0 : last + 1);
        EXPECT_TRUE(slurp(e.path()).starts_with(copied)) << "the copy's audit log is torn";
      } else {
        EXPECT_EQ(theirs, slurp(e.path())) << name << " is torn";
      }
    }
    for (const std::string& name : names) ADD_FAILURE() << copy << " holds " << name << ", which is not in " << from;
    for (const char* db : {"ACCOUNTS.DAT", "TORVA.DAT"}) {
      const std::string records = "SELECT count(*) FROM records WHERE ?1 = 0";
      EXPECT_EQ(crash::query_number(copy + "/" + db, records), crash::query_number(from + "/" + db, records)) << db;
    }
  }
  static std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  e2e::BoardProcess& board_;
  std::string root_;
  std::string journal_;
  std::mt19937 random_;
  int told_ = 0;
  int untold_ = 0;
};

// A board with something in every part of its data directory.
void fill_board(e2e::BoardProcess& board) {
  board.write_file("FILES/PRICES.TXT", "prices\r\n");
  board.write_file("LISTS/SALES.DIS", "BOB\r\n");
  crash::import_form(board, "Name: COPIED\nDescription: In every copy\nKey:\n\nFor @@TOUSERID.\n");
  crash::add_user(board, "BOB", "bobs-pw");
}

TEST(PowerCut, ABackupToldMadeIsOnDiskWholeAndOneNotYetToldIsWholeOrAbsent) {
  e2e::BoardProcess board;
  fill_board(board);
  if (HasFatalFailure()) return;
  CutCopy copies(board);
  const std::string target = copies.root() + "/board-backup";
  for_each_cut([&](int) { copies.run_and_cut({"--data-dir", board.dir(), "backup", target}, board.dir(), target); });
  EXPECT_GT(copies.told(), 0) << "no cut fell after the tool's end";
}

TEST(PowerCut, ARestoreToldDoneIsOnDiskWholeAndOneNotYetToldIsWholeOrAbsent) {
  e2e::BoardProcess board;
  fill_board(board);
  if (HasFatalFailure()) return;
  const std::string backup = board.path("../backup");
  const auto made = board.sysop({"backup", backup});
  ASSERT_EQ(made.status, 0) << made.output;
  CutCopy copies(board);
  const std::string target = copies.root() + "/restored";
  for_each_cut([&](int) { copies.run_and_cut({"--data-dir", target, "restore", backup}, backup, target); });
  EXPECT_GT(copies.told(), 0) << "no cut fell after the tool's end";
}

}  // namespace
