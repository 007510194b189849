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
    const std::string wanted = new_text(run);
    crash::edit_form_text(client, wanted);   // the module stores the form with the next line
    client.line("");
    std::this_thread::sleep_for(std::chrono::microseconds(wait_us(random)));
    board.kill_now();

    restart_and_stop(board);
    crash::expect_whole_databases(board);
    const std::string now = crash::stored_form_text(board, "EDITME");
    EXPECT_TRUE(now == old_text || now == crash::without_last_cr(wanted)) << "a mix of old and new: " << now;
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
