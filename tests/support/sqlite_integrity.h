// SQLite's own verdict on a database file, for tests that end with an integrity check.
#pragma once

#include <sqlite3.h>

#include <string>

namespace testsupport {

// "PRAGMA integrity_check" of the database at path, read-only: "ok" when it is whole.
inline std::string integrity(const std::string& path) {
  sqlite3* db = nullptr;
  std::string result = "cannot open " + path;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    }
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return result;
}

}  // namespace testsupport
