// The ssh_keys table of the accounts file. Its statements are prepared per call: the
// key services run once per key login or key change, and nothing stays prepared on a
// database the accounts unit may close.
#include "host/ssh_keys.h"

#include "host/record_file_internal.h"
#include "host/storage.h"

namespace host {
namespace {

// Keeps each user's SSH keys in one table that refers to the account records. Every call goes
// through keys_db, which finds the open accounts database and makes the table when it is missing.
// Adding runs its checks and its insert in one transaction, while removing, listing and the login
// check are single statements. The primary key holds a blob once per user whatever its type name,
// and seq keeps the order of adding.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS ssh_keys("
    " user_key TEXT NOT NULL COLLATE NOCASE"
    "  REFERENCES records(key) ON DELETE CASCADE ON UPDATE CASCADE,"
    " seq INTEGER NOT NULL,"
    " key_type TEXT NOT NULL,"
    " key_data TEXT NOT NULL,"
    " comment TEXT NOT NULL DEFAULT '',"
    " PRIMARY KEY(user_key, key_data));";

// The accounts database with the table made, or nullptr when the accounts are not open.
sql::Database* keys_db() {
  auto* file = static_cast<detail::RecordFileImpl*>(host_accounts_file());
  if (file == nullptr || !file->db.is_open()) return nullptr;
  std::string error;
  if (!file->db.exec(kSchema, &error)) {
    audit("ssh keys", "cannot make the table: " + error);
    return nullptr;
  }
  return &file->db;
}

}  // namespace

// The checks run from account to duplicate to limit, so a user already at the limit who adds a
// held key again gets kAlreadyThere, not kTooMany. Every return before commit rolls back.
SshKeyAdded add_ssh_key(std::string_view user_id, const SshPublicKey& key, std::size_t max_keys) {
  sql::Database* db = keys_db();
  if (db == nullptr || key.type.empty() || key.data.empty()) return SshKeyAdded::kFailed;
  const std::string user_key = detail::normalize_user_key(user_id);
  // The write lock is taken before the first check, so no other connection can add a key between
  // the count and the insert.
  sql::Transaction tx(*db);
  if (!tx.ok()) return SshKeyAdded::kFailed;
  sql::Statement exists, count, held, insert;
  if (!exists.prepare(*db, "SELECT 1 FROM records WHERE key = ?1") ||
      !count.prepare(*db, "SELECT count(*), coalesce(max(seq), 0) FROM ssh_keys WHERE user_key = ?1") ||
      !held.prepare(*db, "SELECT 1 FROM ssh_keys WHERE user_key = ?1 AND key_data = ?2") ||
      !insert.prepare(*db,
                      "INSERT INTO ssh_keys(user_key, seq, key_type, key_data, comment) "
                      "VALUES(?1, ?2, ?3, ?4, ?5)")) {
    return SshKeyAdded::kFailed;
  }
  {
    sql::Query q(exists);
    q.bind_text(1, user_key);
    if (q.step() != SQLITE_ROW) return SshKeyAdded::kNoAccount;
  }
  {
    sql::Query q(held);
    q.bind_text(1, user_key).bind_text(2, key.data);
    if (q.step() == SQLITE_ROW) return SshKeyAdded::kAlreadyThere;
  }
  int64_t next = 1;
  {
    sql::Query q(count);
    q.bind_text(1, user_key);
    if (q.step() != SQLITE_ROW) return SshKeyAdded::kFailed;
    if (static_cast<std::size_t>(q.column_int(0)) >= max_keys) return SshKeyAdded::kTooMany;
    // One past the highest seq, not the count: with seq 1, 2, 3 and the second key removed, the
    // count is 2 but the new key gets 4, where count + 1 would repeat 3. With no keys coalesce
    // gives 0, so the first gets 1.
    next = q.column_int(1) + 1;
  }
  {
    sql::Query q(insert);
    q.bind_text(1, user_key).bind(2, next).bind_text(3, key.type).bind_text(4, key.data).bind_text(5, key.comment);
    if (!q.run()) {
      audit("ssh keys", std::string("cannot add a key: ") + db->last_error());
      return SshKeyAdded::kFailed;
    }
  }
  return tx.commit() ? SshKeyAdded::kAdded : SshKeyAdded::kFailed;
}

bool remove_ssh_key(std::string_view user_id, std::string_view data) {
  sql::Database* db = keys_db();
  sql::Statement remove;
  if (db == nullptr || !remove.prepare(*db, "DELETE FROM ssh_keys WHERE user_key = ?1 AND key_data = ?2"))
    return false;
  sql::Query q(remove);
  q.bind_text(1, detail::normalize_user_key(user_id)).bind_text(2, data);
  // A DELETE that matches no row also runs to its end, so the change count tells whether the key
  // was held. It is read only after a successful run, as it would otherwise still report an
  // earlier statement.
  return q.run() && sqlite3_changes(db->handle()) == 1;
}

// An empty list can also mean that the accounts are not open or the statement could not be
// prepared.
std::vector<SshPublicKey> ssh_keys_of(std::string_view user_id) {
  std::vector<SshPublicKey> keys;
  sql::Database* db = keys_db();
  sql::Statement list;
  if (db == nullptr ||
      !list.prepare(*db, "SELECT key_type, key_data, comment FROM ssh_keys WHERE user_key = ?1 ORDER BY seq"))
    return keys;
  sql::Query q(list);
  q.bind_text(1, detail::normalize_user_key(user_id));
  while (q.step() == SQLITE_ROW) keys.push_back({q.column_text(0), q.column_text(1), printable_comment(q.column_text(2))});
  return keys;
}

// The type must match as well as the blob: a blob stored as "ssh-rsa" is not held under another
// type name. Failures count as not held.
bool ssh_key_held(std::string_view user_id, std::string_view type, std::string_view data) {
  sql::Database* db = keys_db();
  sql::Statement held;
  if (db == nullptr ||
      !held.prepare(*db, "SELECT 1 FROM ssh_keys WHERE user_key = ?1 AND key_type = ?2 AND key_data = ?3"))
    return false;
  sql::Query q(held);
  q.bind_text(1, detail::normalize_user_key(user_id)).bind_text(2, type).bind_text(3, data);
  return q.step() == SQLITE_ROW;
}

}  // namespace host
