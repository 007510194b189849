// The board killed with SIGKILL while a form's text is being saved from the editor, and
// while a file is being uploaded for a message, at random points, and started again.
// After every kill: the form is its old or its new version, never a mix; no upload file
// is left over (the board removes it at start and logs it); a message sent with a file
// has its whole file; and the databases are whole.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "forms/form_file.h"
#include "host/host_records.h"
#include "tests/crash/crash_board.h"
#include "tests/support/board_process.h"

namespace {

using namespace std::chrono_literals;

constexpr int kRuns = 12;

// The text of a form as TORVA.DAT holds it ("" when the form is not there).
std::string stored_text(const e2e::BoardProcess& board, const std::string& name) {
  sqlite3* db = nullptr;
  std::string text;
  if (sqlite3_open_v2(board.path("TORVA.DAT").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT data FROM records", -1, &q, nullptr) == SQLITE_OK) {
      while (sqlite3_step(q) == SQLITE_ROW) {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(q, 0));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(q, 0));
        if (size < kFormFixedPart || name != std::string(data, strnlen(data, 13))) continue;
        text.assign(data + kFormFixedPart, size - kFormFixedPart);
        text.resize(strnlen(text.c_str(), text.size()));
      }
    }
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return text;
}

// The editor stores the lines joined by CR; an imported text ends with one.
std::string without_last_cr(std::string text) {
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

std::string new_text(int run) {
  std::string text = "Old line.\r";
  for (int i = 0; i < 40; ++i) text += "Run " + std::to_string(run) + ", new line " + std::to_string(i) + ".\r";
  return text;
}

void restart_and_stop(e2e::BoardProcess& board) {
  board.start();
  {
    e2e::TelnetClient client(board.port());
    client.expect("User-ID (or NEW to register): ");
  }
  ASSERT_EQ(board.stop(), 0);
}

TEST(CrashDuringEditorSave, TheFormIsItsOldOrItsNewTextAfterEveryKill) {
  e2e::BoardProcess board;
  std::mt19937 random(crash::seed());
  SCOPED_TRACE("TORVA_CRASH_SEED=" + std::to_string(crash::seed()));
  std::uniform_int_distribution<int> wait_us(0, 600);
  const std::string old_text = "Old line.";
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    crash::import_form(board, "Name: EDITME\nDescription: Edited\nKey:\n\nOld line.\n");
    if (HasFatalFailure()) return;
    board.start();
    e2e::TelnetClient client(board.port());
    client.terminal_type("DUMB");   // the line editor
    crash::log_in(client, "SYSOP", e2e::kSysopPassword);
    client.line("F EDITME");
    client.expect("<36>");
    client.line("M");
    client.expect("/S saves");
    client.line("/D 1");   // the whole text is typed again: the old line, then the new ones
    const std::string wanted = new_text(run);
    for (std::size_t at = 0, end; (end = wanted.find('\r', at)) != std::string::npos; at = end + 1) {
      client.line(wanted.substr(at, end - at));
    }
    client.line("/S");
    client.expect("<32>");   // the editor is done; the module stores the form with the next line
    client.line("");
    std::this_thread::sleep_for(std::chrono::microseconds(wait_us(random)));
    board.kill_now();

    restart_and_stop(board);
    crash::expect_whole_databases(board);
    const std::string now = without_last_cr(stored_text(board, "EDITME"));
    EXPECT_TRUE(now == old_text || now == without_last_cr(wanted)) << "a mix of old and new: " << now;
    if (HasFailure()) return;
  }
}

// Where an upload is killed: while its lines arrive, just after the ending dot (the file
// is written and renamed), just after the receipt answer (the message is delivered and
// the file becomes its attachment), or when the send is over.
enum class Phase { kLines, kDot, kDelivery, kDone };

// Sends UPLOAD to SYSOP with an ASCII upload of `lines` lines, killed in `phase`, after
// `extra` (in kLines: after `lines_before_kill` lines).
void upload_and_kill(e2e::BoardProcess& board, int lines, Phase phase, int lines_before_kill,
                     std::chrono::microseconds extra) {
  e2e::TelnetClient client(board.port());
  crash::start_send_with_file(client, "UPLOAD");
  client.expect("X cancel: ");
  client.line("A");
  client.expect("a line holding only a dot");
  for (int i = 0; i < lines && (phase != Phase::kLines || i < lines_before_kill); ++i) {
    client.line("uploaded line " + std::to_string(i));
  }
  if (phase != Phase::kLines) {
    client.line(".");
    if (phase != Phase::kDot) {
      client.expect("<75>");
      client.line("N");
      if (phase == Phase::kDone) client.expect("<47|SYSOP>");
    }
  }
  std::this_thread::sleep_for(extra);
  board.kill_now();
}

TEST(CrashDuringUpload, NoUploadIsLeftOverAndASentFileIsWholeAfterEveryKill) {
  e2e::BoardProcess board;
  crash::import_form(board, "Name: UPLOAD\nDescription: With a file\nKey:\n\nA file for @@TOUSERID.\n");
  crash::add_user(board, "BOB", "bobs-pw");
  if (HasFatalFailure()) return;
  std::mt19937 random(crash::seed());
  SCOPED_TRACE("TORVA_CRASH_SEED=" + std::to_string(crash::seed()));
  constexpr int kLines = 200;
  std::uniform_int_distribution<int> phase(0, 3);
  std::uniform_int_distribution<int> lines_before_kill(0, kLines);
  std::uniform_int_distribution<int> extra_us(0, 3000);
  std::string whole;
  for (int i = 0; i < kLines; ++i) whole += "uploaded line " + std::to_string(i) + "\r\n";

  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const int64_t before = crash::query_number(board.path("MAIL.DB"), "SELECT value FROM counter WHERE id = 1");
    board.start();
    upload_and_kill(board, kLines, static_cast<Phase>(phase(random)), lines_before_kill(random),
                    std::chrono::microseconds(extra_us(random)));
    const crash::Inventory left = crash::inventory(board);

    restart_and_stop(board);
    crash::expect_whole_databases(board);
    if (!left.uploads.empty() || !left.orphans.empty()) {
      bool logged = false;
      for (const std::string& line : board.audit_lines()) logged = logged || line.find("clean start: removed EMAIL/") != std::string::npos;
      EXPECT_TRUE(logged) << "leftovers were removed without a line in the audit log";
    }
    for (const int64_t number : crash::inventory(board).attachments) {
      if (number <= before) continue;
      EXPECT_EQ(board.read_file("EMAIL/" + std::to_string(number) + ".ATT"), whole) << number;
    }
    if (HasFailure()) return;
  }
}

// A kill between writing an ASCII upload and renaming it left EMAIL/CHAN0.TMP.part for
// good, and one during a ZMODEM upload its folder EMAIL/ZMODEM<n>: both are leftovers of
// uploads and go at start, each with its line in the audit log.
TEST(CrashDuringUpload, TheLeftoversOfAnUploadStoppedAnywhereGoAtStartAndAreLogged) {
  e2e::BoardProcess board;
  board.write_file("EMAIL/CHAN0.TMP.part", "half an upload");
  board.write_file("EMAIL/CHAN1.TMP", "an upload never sent");
  board.write_file("EMAIL/ZMODEM2/PARTIAL.BIN", "half a transfer");
  board.write_file("EMAIL/NOTES.TXT", "not the board's: kept");
  restart_and_stop(board);
  EXPECT_EQ(crash::inventory(board).orphans, std::vector<std::string>{"NOTES.TXT"});
  std::string log;
  for (const std::string& line : board.audit_lines()) log += line + "\n";
  for (const char* removed : {"removed EMAIL/CHAN0.TMP.part", "removed EMAIL/CHAN1.TMP", "removed EMAIL/ZMODEM2/"}) {
    EXPECT_NE(log.find(removed), std::string::npos) << removed << " in\n" << log;
  }
}

}  // namespace
