/*
 * Reads a test board's data from outside and drives its telnet dialogue. The query functions open
 * a read-only SQLite connection for each call and close it before returning. The inventory matches
 * message numbers in MAIL.DB with file names in EMAIL, and expect_whole_databases turns the result
 * into test failures. Set-up goes through the sysop tool or, for the bulk accounts, straight into
 * the storage from this process. The dialogue functions wait for prompts between answers, so each
 * must be called at the screen it expects: start_bulk_send needs the top menu that log_in ends on.
 */
#include "tests/crash/crash_board.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "forms/form_file.h"
#include "host/host_records.h"
#include "host/storage.h"
#include "tests/support/sqlite_integrity.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

namespace crash {

uint32_t seed() {
  // An empty variable counts as unset. Text that does not start with a number makes strtoul return
  // 0, which is then the seed.
  if (const char* text = std::getenv("TORVA_CRASH_SEED"); text != nullptr && *text != '\0') {
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  }
  return 20261222u;
}


std::string integrity(const std::string& path) { return testsupport::integrity(path); }

// A database that cannot be opened gives 0 with no test failure, the same as a query without a
// row; a statement that does not prepare adds a failure and gives 0.
int64_t query_number(const std::string& path, const std::string& sql, int64_t parameter) {
  sqlite3* db = nullptr;
  int64_t value = 0;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK) {
      if (sqlite3_bind_parameter_count(q) > 0) sqlite3_bind_int64(q, 1, parameter);
      if (sqlite3_step(q) == SQLITE_ROW) value = sqlite3_column_int64(q, 0);
    } else {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    }
    sqlite3_finalize(q);
  }
  // The close is needed after a failed open too, because SQLite normally hands back a handle even
  // then.
  sqlite3_close(db);
  return value;
}

// The set sorts the values and drops duplicates, so its size is not a row count.
std::set<int64_t> query_numbers(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::set<int64_t> values;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK) {
      while (sqlite3_step(q) == SQLITE_ROW) values.insert(sqlite3_column_int64(q, 0));
    } else {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    }
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return values;
}

// With the error code passed in, an EMAIL directory that cannot be opened gives an empty listing
// instead of an exception.
Inventory inventory(const e2e::BoardProcess& board) {
  Inventory found;
  const std::set<int64_t> messages = query_numbers(board.path("MAIL.DB"), "SELECT number FROM mail");
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(board.path("EMAIL"), ec)) {
    const std::string name = entry.path().filename().string();
    // A length above 8 asks for at least one character between CHAN and .TMP; CHAN.TMP itself
    // falls through and ends up among the orphans.
    if (name.rfind("CHAN", 0) == 0 && name.size() > 8 && name.substr(name.size() - 4) == ".TMP") {
      found.uploads.push_back(name);
      continue;
    }
    const std::string stem = name.size() > 4 ? name.substr(0, name.size() - 4) : "";
    // At most ten digits keeps std::stoll within range. The non-empty stem, tested first, means
    // the name is longer than four characters, so taking its last four is valid. "12.ATT" gives
    // 12, while "12A.ATT" is an orphan.
    const bool numbered = !stem.empty() && stem.size() <= 10 &&
                          stem.find_first_not_of("0123456789") == std::string::npos &&
                          name.substr(name.size() - 4) == ".ATT";
    const int64_t number = numbered ? std::stoll(stem) : 0;
    if (numbered && messages.count(number) == 1) {
      found.attachments.push_back(number);
    } else {
      found.orphans.push_back(name);
    }
  }
  return found;
}

void expect_whole_databases(const e2e::BoardProcess& board) {
  for (const char* file : {"TORVA.DAT", "ACCOUNTS.DAT", "MAIL.DB"}) {
    EXPECT_EQ(integrity(board.path(file)), "ok") << file;
  }
  const int64_t counter = query_number(board.path("MAIL.DB"), "SELECT value FROM counter WHERE id = 1");
  // On an empty table max gives NULL; coalesce makes it 0, so a fresh counter still passes.
  const int64_t highest = query_number(board.path("MAIL.DB"), "SELECT coalesce(max(number), 0) FROM mail");
  EXPECT_GE(counter, highest) << "the mail counter is below a stored message number";
  const Inventory files = inventory(board);
  EXPECT_EQ(files.uploads, std::vector<std::string>{}) << "uploads left over after the restart";
  EXPECT_EQ(files.orphans, std::vector<std::string>{}) << "attachments without their message";
}

std::string member_name(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "MEMBER %05d", i);
  return text;
}

// The assertions return from this function alone, so a caller that must not go on has to test
// HasFatalFailure itself.
void add_members(const e2e::BoardProcess& board, int count, const std::string& password) {
  host::Settings settings;
  settings.data_dir = board.dir();
  settings.durable = false;
  std::string error;
  ASSERT_TRUE(host::open_storage(settings, &error)) << error;
  for (int i = 1; i <= count; ++i) {
    // The memcpy calls below bring no terminating zero; the zeroed record supplies the bytes after
    // the names.
    AccountRecord a{};
    const std::string id = member_name(i);
    std::memcpy(a.user_id, id.data(), id.size());
    std::memcpy(a.class_name, "USER", 4);
    a.screen_width = 80;
    ASSERT_TRUE(host::write_account(a)) << id;
    if (!password.empty()) {
      ASSERT_TRUE(host::set_password(id, password)) << id;
    }
  }
  host::close_storage();
}

void import_form(const e2e::BoardProcess& board, const std::string& form_file) {
  // The form is written into the board's directory first because the sysop tool takes a path, not
  // the text.
  board.write_file("import.form", form_file);
  const auto r = board.sysop({"form", "import", board.path("import.form")});
  ASSERT_EQ(r.status, 0) << r.output;
}

void add_user(const e2e::BoardProcess& board, const std::string& user_id, const std::string& password,
              const std::string& credits) {
  const auto r = board.sysop({"user", "add", user_id, "--password", password, "--credits", credits});
  ASSERT_EQ(r.status, 0) << r.output;
}

void log_in(e2e::TelnetClient& client, const std::string& user_id, const std::string& password) {
  client.expect("User-ID (or NEW to register): ");
  client.line(user_id);
  client.expect("Password: ");
  client.line(password);
  client.expect("Your choice: ");
}

void start_bulk_send(e2e::TelnetClient& client, const std::string& form) {
  client.line("F " + form);
  client.expect("<34>");
  client.line("AN");   // to all users, the blanks once for all
  client.expect("<59>");
  client.line("Y");    // a reference to the default file with every message
}

// For "<61|BOB>" at position 0 the '>' is at 7, so the name is 3 characters from position 4. A
// last marker cut short by a kill has no '>' and is left out.
std::vector<std::string> prepared_recipients(const std::string& data) {
  std::vector<std::string> names;
  for (std::size_t at = data.find("<61|"); at != std::string::npos; at = data.find("<61|", at + 1)) {
    const std::size_t end = data.find('>', at);
    if (end == std::string::npos) break;
    names.push_back(data.substr(at + 4, end - at - 4));
  }
  return names;
}

// This logs in by itself, so it needs a fresh connection, unlike start_bulk_send.
void start_send_with_file(e2e::TelnetClient& client, const std::string& form) {
  log_in(client, "BOB", "bobs-pw");
  client.line("F " + form);
  client.expect("<34>");
  client.line("W");
  client.expect("<38>");
  client.line("SYSOP");
  client.expect("<74>");
  client.line("Files");
  client.expect("<73>");
  client.line("Y");
}

void edit_form_text(e2e::TelnetClient& client, const std::string& text) {
  client.terminal_type("DUMB");   // the line editor
  log_in(client, "SYSOP", e2e::kSysopPassword);
  client.line("F EDITME");
  client.expect("<36>");
  client.line("M");
  client.expect("/S saves");
  client.line("/D 1");   // the whole text is typed again
  // A line is typed for each CR found: "A\rB\r" types A and B, and an empty line is typed as such.
  // Text after the last CR would not be typed, hence the need for a closing CR.
  for (std::size_t at = 0, end; (end = text.find('\r', at)) != std::string::npos; at = end + 1) {
    client.line(text.substr(at, end - at));
  }
  client.line("/S");
  client.expect("<32>");
}

// One CR goes at most, so "A\r\r" keeps its blank last line as "A\r".
std::string without_last_cr(std::string text) {
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// The query has no condition, so every record is read and matched by the name at its start; if
// several match, the last one read wins.
std::string stored_form_text(const e2e::BoardProcess& board, const std::string& name) {
  sqlite3* db = nullptr;
  std::string text;
  if (sqlite3_open_v2(board.path("TORVA.DAT").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT data FROM records", -1, &q, nullptr) == SQLITE_OK) {
      while (sqlite3_step(q) == SQLITE_ROW) {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(q, 0));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(q, 0));
        // The size test comes first so that a short or empty record is skipped before its name is
        // read. The name ends at a zero or after 13 bytes.
        if (size < kFormFixedPart || name != std::string(data, strnlen(data, 13))) continue;
        text.assign(data + kFormFixedPart, size - kFormFixedPart);
        // The text ends at its first zero byte; whatever the record holds after that is dropped
        // before the last CR is taken off.
        text.resize(strnlen(text.c_str(), text.size()));
      }
    }
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return without_last_cr(text);
}

}  // namespace crash
