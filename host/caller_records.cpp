// What the board keeps of its callers beside their account records, in tables of the
// accounts database: each user's own choices (refusing messages from other callers, the
// news last shown), when and over what each user last called, and the board's list of
// the last callers.
//
// Guarantees:
//  - The account record's fixed layout is untouched: every value here is a column of its
//    own, written field by field, so a change never overwrites another one.
//  - The rows belong to their account: deleting it (or renaming it through the record
//    services) takes them along (foreign keys, cascading).
//  - The list of last callers holds at most the number of calls record_call is told to
//    keep; older ones are removed in the same transaction.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/record_file_internal.h"
#include "host/storage.h"

namespace host {
namespace {

struct CallerStore {
  sql::Database* db = nullptr;
  sql::Statement ensure, options_get, refuse_set, news_set, call_set, call_add, calls_trim, calls_list, users;
};
CallerStore g_callers;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS caller_options("
    " user_key TEXT PRIMARY KEY COLLATE NOCASE"
    "  REFERENCES records(key) ON DELETE CASCADE ON UPDATE CASCADE,"
    " refuses_messages INTEGER NOT NULL DEFAULT 0,"
    " news_seen TEXT NOT NULL DEFAULT '',"
    " last_call INTEGER NOT NULL DEFAULT 0,"
    " last_transport TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS last_callers("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " user_key TEXT NOT NULL COLLATE NOCASE"
    "  REFERENCES records(key) ON DELETE CASCADE ON UPDATE CASCADE,"
    " user_id TEXT NOT NULL,"
    " at INTEGER NOT NULL,"
    " transport TEXT NOT NULL);";

// The row a field-level write needs, made when missing.
constexpr const char* kEnsure = "INSERT OR IGNORE INTO caller_options(user_key) SELECT key FROM records WHERE key = ?1;";

bool callers_open() { return g_callers.db != nullptr; }

void report(const char* what) { audit("accounts", std::string(what) + ": " + g_callers.db->last_error()); }

bool ensure_row(const std::string& key) {
  sql::Query q(g_callers.ensure);
  q.bind_text(1, key);
  return q.run();
}

// One column of a user's row, in one transaction with making the row.
bool set_option(sql::Statement& set, std::string_view user_id, const std::function<void(sql::Query&)>& bind,
                const char* what) {
  if (!callers_open()) return false;
  const std::string key = detail::normalize_user_key(user_id);
  sql::Transaction tx(*g_callers.db);
  if (!tx.ok() || !ensure_row(key)) return false;
  sql::Query q(set);
  q.bind_text(1, key);
  bind(q);
  if (!q.run() || sqlite3_changes(g_callers.db->handle()) == 0) {
    report(what);
    return false;
  }
  return tx.commit();
}

}  // namespace

namespace detail {

bool open_caller_records(sql::Database& db, std::string* error) {
  close_caller_records();
  g_callers.db = &db;
  const bool ok =
      db.exec(kSchema, error) && g_callers.ensure.prepare(db, kEnsure, error) &&
      g_callers.options_get.prepare(db,
                                    "SELECT refuses_messages, news_seen, last_call, last_transport "
                                    "FROM caller_options WHERE user_key = ?1",
                                    error) &&
      g_callers.refuse_set.prepare(db, "UPDATE caller_options SET refuses_messages = ?2 WHERE user_key = ?1", error) &&
      g_callers.news_set.prepare(db, "UPDATE caller_options SET news_seen = ?2 WHERE user_key = ?1", error) &&
      g_callers.call_set.prepare(db,
                                 "UPDATE caller_options SET last_call = ?2, last_transport = ?3 WHERE user_key = ?1",
                                 error) &&
      g_callers.call_add.prepare(db,
                                 "INSERT INTO last_callers(user_key, user_id, at, transport) VALUES(?1, ?2, ?3, ?4)",
                                 error) &&
      g_callers.calls_trim.prepare(db,
                                   "DELETE FROM last_callers WHERE seq <= (SELECT max(seq) FROM last_callers) - ?1",
                                   error) &&
      g_callers.calls_list.prepare(db, "SELECT user_id, at, transport FROM last_callers ORDER BY seq DESC LIMIT ?1",
                                   error) &&
      g_callers.users.prepare(db,
                              "SELECT r.data, coalesce(o.last_call, 0) FROM records r "
                              "LEFT JOIN caller_options o ON o.user_key = r.key ORDER BY r.key",
                              error);
  if (!ok) close_caller_records();
  return ok;
}

void close_caller_records() {
  for (sql::Statement* s : {&g_callers.ensure, &g_callers.options_get, &g_callers.refuse_set, &g_callers.news_set, &g_callers.call_set,
                            &g_callers.call_add, &g_callers.calls_trim, &g_callers.calls_list, &g_callers.users})
    s->finalize();
  g_callers.db = nullptr;
}

}  // namespace detail

CallerOptions caller_options(std::string_view user_id) {
  CallerOptions out;
  if (!callers_open()) return out;
  sql::Query q(g_callers.options_get);
  q.bind_text(1, detail::normalize_user_key(user_id));
  if (q.step() != SQLITE_ROW) return out;
  out.refuses_messages = q.column_int(0) != 0;
  out.news_seen = q.column_text(1);
  out.last_call.at = q.column_int(2);
  out.last_call.transport = q.column_text(3);
  out.last_call.user_id = std::string(user_id);
  return out;
}

bool set_refuses_messages(std::string_view user_id, bool refuse) {
  return set_option(g_callers.refuse_set, user_id, [refuse](sql::Query& q) { q.bind(2, int64_t{refuse ? 1 : 0}); },
                    "refuse messages");
}

bool set_news_seen(std::string_view user_id, std::string_view stamp) {
  return set_option(g_callers.news_set, user_id, [stamp](sql::Query& q) { q.bind_text(2, stamp); }, "news seen");
}

bool record_call(std::string_view user_id, std::string_view transport, int64_t at, std::size_t keep) {
  if (!callers_open()) return false;
  const std::string key = detail::normalize_user_key(user_id);
  sql::Transaction tx(*g_callers.db);
  if (!tx.ok() || !ensure_row(key)) return false;
  {
    sql::Query q(g_callers.call_set);
    q.bind_text(1, key).bind(2, at).bind_text(3, transport);
    if (!q.run()) {
      report("record call");
      return false;
    }
  }
  {
    sql::Query q(g_callers.call_add);
    q.bind_text(1, key).bind_text(2, user_id).bind(3, at).bind_text(4, transport);
    if (!q.run()) {
      report("record call");
      return false;
    }
  }
  {
    sql::Query q(g_callers.calls_trim);
    q.bind(1, static_cast<int64_t>(std::max<std::size_t>(keep, 1)));
    if (!q.run()) {
      report("trim last callers");
      return false;
    }
  }
  return tx.commit();
}

std::vector<CallRecord> last_callers(std::size_t limit) {
  std::vector<CallRecord> out;
  if (!callers_open()) return out;
  sql::Query q(g_callers.calls_list);
  q.bind(1, static_cast<int64_t>(limit));
  while (q.step() == SQLITE_ROW) out.push_back({q.column_text(0), q.column_int(1), q.column_text(2)});
  return out;
}

std::vector<UserListing> list_users() {
  std::vector<UserListing> out;
  if (!callers_open()) return out;
  sql::Query q(g_callers.users);
  while (q.step() == SQLITE_ROW) {
    AccountRecord a{};
    const std::span<const char> data = q.column_blob(0);
    std::memcpy(&a, data.data(), std::min(data.size(), sizeof a));
    if (account_damaged(a)) continue;
    out.push_back({field_text(a.user_id), field_text(a.real_name), q.column_int(1)});
  }
  return out;
}

}  // namespace host
