// A board for crash tests: a real torva-bbs on a temporary data directory, killed with
// SIGKILL at chosen points and started again, and the checks that follow every kill:
// the databases pass SQLite's integrity check, the mail counter is above every stored
// number, and EMAIL/ holds no upload left over and no attachment without its message.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/support/board_process.h"

namespace crash {

// The seed of a crash run: TORVA_CRASH_SEED when set, else the fixed default, so a
// failing run can be repeated exactly.
uint32_t seed();

// "PRAGMA integrity_check" of a database of the board ("ok" when whole).
std::string integrity(const std::string& path);

// One value of a query with one integer parameter on a database (0 when there is none).
int64_t query_number(const std::string& path, const std::string& sql, int64_t parameter = 0);
// Every value of the first column of a query without parameters.
std::set<int64_t> query_numbers(const std::string& path, const std::string& sql);

struct Inventory {
  std::vector<std::string> uploads;      // CHAN*.TMP files
  std::vector<std::string> orphans;      // .ATT files without their message, and other files
  std::vector<int64_t> attachments;      // numbers of the .ATT files that have their message
};

// What EMAIL/ holds, judged against MAIL.DB.
Inventory inventory(const e2e::BoardProcess& board);

// The checks every kill is followed by, each a gtest failure when it does not hold.
void expect_whole_databases(const e2e::BoardProcess& board);

// "MEMBER 00001" and so on: the accounts add_members writes.
std::string member_name(int i);
// Write accounts MEMBER 00001 to MEMBER <count> straight through the storage, not
// durably (set-up only), while the board is not running; with a password when one is given.
void add_members(const e2e::BoardProcess& board, int count, const std::string& password = "");
// Import a form file through the sysop tool, and add a user with a password and credits.
void import_form(const e2e::BoardProcess& board, const std::string& form_file);
void add_user(const e2e::BoardProcess& board, const std::string& user_id, const std::string& password,
              const std::string& credits = "100");

// Log the user in over telnet; the top menu is shown when this returns.
void log_in(e2e::TelnetClient& client, const std::string& user_id, const std::string& password);
// Log BOB (password "bobs-pw") in and send the form to SYSOP with the topic "Files", as
// far as the answer Y to message 73 (a file goes with it).
void start_send_with_file(e2e::TelnetClient& client, const std::string& form);
// Log the sysop in on the line editor, open the form EDITME, and type `text` (lines ending
// in CR) as its whole new text, then /S; the editor is done when this returns (message 32)
// and the module stores the text with the next line.
void edit_form_text(e2e::TelnetClient& client, const std::string& text);
// The text of a form as TORVA.DAT holds it, without its last CR ("" when it is not there).
std::string stored_form_text(const e2e::BoardProcess& board, const std::string& name);
// The editor stores the lines joined by CR; an imported text ends with one.
std::string without_last_cr(std::string text);

// From the top menu, send the form to all users with the blanks once for all and a
// reference to its default file; the send has started when this returns.
void start_bulk_send(e2e::TelnetClient& client, const std::string& form);
// The recipients a bulk send has shown as being prepared (message 61), in order.
std::vector<std::string> prepared_recipients(const std::string& data);

}  // namespace crash
