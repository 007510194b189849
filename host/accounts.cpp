// The accounts file (ACCOUNTS.DAT): AccountRecords keyed by the normalized user-ID,
// with the password hashes and the keys each user holds in tables of the same database.
//
// Guarantees:
//  - A password is kept only as a yescrypt hash (crypt_gensalt "$y$" + crypt_r); the
//    clear text is never stored or logged, and the work area is wiped after use.
//  - Passwords and keys belong to their account: deleting the account, or changing its
//    user-ID through the record services, takes them along (foreign keys, cascading).
//  - Keys are names of at most 15 characters, compared without regard to case; "" is
//    held by everyone and the sysop account ("SYSOP") holds every key.
//  - Every change of a stored account is one transaction: a new account with its password
//    and keys (create_account), a change of some fields read and written back within it
//    (update_account; charges in host/credit_holds.cpp), so a change never overwrites another one made
//    meanwhile by another session or the sysop tool.
//  - No two user-IDs are equal once spaces are ignored ("SYS OP" is "SYSOP").
#include <crypt.h>

#include <algorithm>
#include <cstdint>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/record_file_internal.h"
#include "host/storage.h"

namespace host {
namespace {

constexpr std::size_t kMaxKeyLength = 15;
constexpr std::size_t kMaxPasswordLength = 1024;
// Compared with the output of normalize_user_key, so it has to stay in that form: upper case,
// without spare spaces.
constexpr const char* kSysop = "SYSOP";

// A null file means the accounts are closed, and accounts_open tests just that. The statements
// belong to that file's database: open_accounts prepares them and close_accounts finalizes them,
// so a new statement has to be added in both places.
struct AccountsStore {
  detail::RecordFileImpl* file = nullptr;
  sql::Statement read, upsert, remove, list, exists, prefix, look_alike;
  sql::Statement password_set, password_get;
  sql::Statement keys_list, keys_clear, keys_add, key_held;
};
AccountsStore g_accounts;

// user_keys compares both of its columns without case, so "Ops" and "OPS" are one key for a user.
// The primary key on the pair is what lets keys_add skip a duplicate instead of failing.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS passwords("
    " user_key TEXT PRIMARY KEY COLLATE NOCASE"
    "  REFERENCES records(key) ON DELETE CASCADE ON UPDATE CASCADE,"
    " hash TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS user_keys("
    " user_key TEXT NOT NULL COLLATE NOCASE"
    "  REFERENCES records(key) ON DELETE CASCADE ON UPDATE CASCADE,"
    " key TEXT NOT NULL COLLATE NOCASE,"
    " PRIMARY KEY(user_key, key));";

bool accounts_open() { return g_accounts.file != nullptr; }

// Uses g_accounts.file unchecked, so the accounts must be open. Call it right after the failure,
// before another statement replaces the database's last error.
void report(const char* what) {
  audit("accounts", std::string(what) + ": " + g_accounts.file->db.last_error());
}

// A text without NUL bytes, as C services need it.
bool plain_text(std::string_view text) { return text.find('\0') == std::string_view::npos; }

// Zero-initialised crypt work area, wiped before it is freed.
struct CryptArea {
  // crypt_r returns a pointer into this area, so the area must outlive every use of the returned
  // hash.
  std::unique_ptr<crypt_data> data = std::make_unique<crypt_data>();
  CryptArea() { std::memset(data.get(), 0, sizeof(crypt_data)); }
  ~CryptArea() { explicit_bzero(data.get(), sizeof(crypt_data)); }
};

// Differences are gathered over the whole length instead of stopping at the first one, so the time
// taken does not tell how many leading bytes matched. The early return on size gives away only the
// length of a hash, not of a password.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Accepts 1 to 15 bytes. The empty name is refused because account_has_key grants it to everyone,
// so it never needs a row.
bool valid_key_name(std::string_view key) {
  return !key.empty() && key.size() <= kMaxKeyLength && plain_text(key);
}

// Add keys to a user's set inside the caller's transaction; false (logged as what) on failure.
bool add_keys(const std::string& user_key, const std::vector<std::string>& keys, const char* what) {
  // Stops at the first failure with the earlier keys already inserted, so the caller must not
  // commit after a false. A key listed twice is ignored by the insert and counts as success.
  for (const std::string& key : keys) {
    sql::Query q(g_accounts.keys_add);
    q.bind_text(1, user_key).bind_text(2, key);
    if (!q.run()) {
      report(what);
      return false;
    }
  }
  return true;
}

}  // namespace

namespace detail {

// Builds the form under which accounts are stored and looked up: the text up to the first NUL,
// ASCII letters in upper case, runs of spaces reduced to one, none at either end. "  sys   op "
// becomes "SYS OP". Bytes outside a to z are kept as they are.
std::string normalize_user_key(std::string_view text, std::size_t max_length) {
  text = text.substr(0, text.find('\0'));
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (char c : text) {
    if (c == ' ') {
      // A space is only remembered here and written when another character follows. Leading spaces
      // find out empty and are dropped; trailing ones are never written.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
  }
  // The cut can fall right after an inner space: "AB CD" cut to 3 is "AB ", so the trailing space
  // is removed afterwards to keep the key in normal form.
  if (out.size() > max_length) out.resize(max_length);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool open_accounts(const std::string& path, std::string* error) {
  close_accounts();
  RecordFileImpl* file = open_record_file(path, "ACCOUNTS.DAT", sizeof(AccountRecord),
                                          KeyForm::kUserKey, error);
  if (!file) return false;
  file->owned_by_storage = true;
  g_accounts.file = file;
  sql::Database& db = file->db;
  bool ok =
      db.exec(kSchema, error) &&
      g_accounts.read.prepare(db, "SELECT data FROM records WHERE key = ?1", error) &&
      g_accounts.upsert.prepare(db,
                                "INSERT INTO records(key, data) VALUES(?1, ?2) "
                                "ON CONFLICT(key) DO UPDATE SET data = excluded.data",
                                error) &&
      g_accounts.remove.prepare(db, "DELETE FROM records WHERE key = ?1", error) &&
      g_accounts.list.prepare(db, "SELECT data FROM records ORDER BY key", error) &&
      g_accounts.exists.prepare(db, "SELECT 1 FROM records WHERE key = ?1", error) &&
      g_accounts.look_alike.prepare(db,
                                    "SELECT 1 FROM records WHERE replace(key, ' ', '') = ?1 LIMIT 1",
                                    error) &&
      g_accounts.prefix.prepare(db,
                                "SELECT data FROM records WHERE key LIKE ?1 ESCAPE '\\' "
                                "ORDER BY key LIMIT ?2",
                                error) &&
      g_accounts.password_set.prepare(db,
                                      "INSERT INTO passwords(user_key, hash) VALUES(?1, ?2) "
                                      "ON CONFLICT(user_key) DO UPDATE SET hash = excluded.hash",
                                      error) &&
      g_accounts.password_get.prepare(db, "SELECT hash FROM passwords WHERE user_key = ?1", error) &&
      g_accounts.keys_list.prepare(db, "SELECT key FROM user_keys WHERE user_key = ?1 ORDER BY key",
                                   error) &&
      g_accounts.keys_clear.prepare(db, "DELETE FROM user_keys WHERE user_key = ?1", error) &&
      g_accounts.keys_add.prepare(db,
                                  "INSERT OR IGNORE INTO user_keys(user_key, key) VALUES(?1, ?2)",
                                  error) &&
      g_accounts.key_held.prepare(db, "SELECT 1 FROM user_keys WHERE user_key = ?1 AND key = ?2",
                                  error) &&
      open_caller_records(db, error);
  if (!ok) close_accounts();
  return ok;
}

void close_accounts() {
  close_caller_records();
  for (sql::Statement* s :
       {&g_accounts.read, &g_accounts.upsert, &g_accounts.remove, &g_accounts.list,
        &g_accounts.exists, &g_accounts.look_alike, &g_accounts.prefix, &g_accounts.password_set, &g_accounts.password_get,
        &g_accounts.keys_list, &g_accounts.keys_clear, &g_accounts.keys_add, &g_accounts.key_held})
    s->finalize();
  if (g_accounts.file) close_record_file(g_accounts.file);
  g_accounts.file = nullptr;
}

std::vector<std::string> user_ids_with_prefix(std::string_view prefix, std::size_t limit) {
  std::vector<std::string> ids;
  if (!accounts_open()) return ids;
  std::string pattern;
  for (char c : prefix) {
    // The LIKE wildcards and the escape character itself are escaped so they match literally: the
    // prefix A_B gives the pattern A\_B%. An empty prefix gives "%", which matches every account,
    // up to the limit.
    if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  sql::Query q(g_accounts.prefix);
  q.bind_text(1, pattern).bind(2, static_cast<int64_t>(limit));
  while (q.step() == SQLITE_ROW) {
    std::span<const char> data = q.column_blob(0);
    // The ID comes from the stored record, not from the key, so it keeps the user's own case and
    // spacing. The length is bounded by both the blob and the field, so a short record is not read
    // past its end.
    ids.emplace_back(data.data(), strnlen(data.data(), std::min(data.size(), kUserIdSize)));
  }
  return ids;
}

}  // namespace detail

// On false, out is left untouched; a caller must not use it then.
bool read_account(std::string_view user_id, AccountRecord* out) {
  if (!accounts_open() || !out) return false;
  sql::Query q(g_accounts.read);
  q.bind_text(1, detail::normalize_user_key(user_id));
  if (q.step() != SQLITE_ROW) return false;
  std::span<const char> data = q.column_blob(0);
  // A stored record shorter than AccountRecord leaves the remaining fields zero, and extra bytes
  // of a longer one are ignored.
  std::size_t n = std::min(data.size(), sizeof(AccountRecord));
  std::memset(out, 0, sizeof(AccountRecord));
  if (n) std::memcpy(out, data.data(), n);
  return true;
}

bool account_damaged(const AccountRecord& a) {
  const std::span<const char> texts[] = {a.user_id,  a.real_name, a.address1,   a.address2, a.address3,
                                         a.address4, a.phone,     a.class_name, a.birthday};
  for (const std::span<const char> text : texts)
    if (field_text(text).size() == text.size()) return true;
  return false;
}

bool write_account(const AccountRecord& account) {
  if (!accounts_open()) return false;
  // The ID must end with a NUL inside its field, because the next line reads it as a C string.
  if (strnlen(account.user_id, kUserIdSize) == kUserIdSize) return false;
  std::string key = detail::normalize_user_key(account.user_id);
  if (key.empty()) return false;
  // The upsert updates an existing row in place. A delete and insert would set off the cascade and
  // take the password and keys along. It also means that this function silently overwrites an
  // account with the same key; create_account checks for that first.
  sql::Query q(g_accounts.upsert);
  q.bind_text(1, key).bind_blob(2, {reinterpret_cast<const char*>(&account), sizeof account});
  if (!q.run()) {
    report("write account");
    return false;
  }
  return true;
}

bool update_account(std::string_view user_id, const std::function<void(AccountRecord&)>& change,
                    AccountRecord* after) {
  if (!accounts_open()) return false;
  sql::Transaction tx(g_accounts.file->db);
  AccountRecord stored;
  if (!tx.ok() || !read_account(user_id, &stored)) return false;
  const std::string key = detail::normalize_user_key(field_text(stored.user_id));
  change(stored);
  if (detail::normalize_user_key(field_text(stored.user_id)) != key) return false;   // not a rename
  if (!write_account(stored) || !tx.commit()) return false;
  if (after) *after = stored;
  return true;
}

// Normalizes first, then drops the inner spaces: "Sys  Op" becomes "SYS OP", then "SYSOP".
std::string spaceless_user_id(std::string_view user_id) {
  std::string out = detail::normalize_user_key(user_id);
  std::erase(out, ' ');
  return out;
}

// The statement strips the spaces from each stored key before comparing, so a stored "SYS OP" is
// found for "sysop" and the other way round. An identical ID counts as taken too. False is also
// the answer while the accounts are closed.
bool user_id_look_alike_taken(std::string_view user_id) {
  if (!accounts_open()) return false;
  sql::Query q(g_accounts.look_alike);
  q.bind_text(1, spaceless_user_id(user_id));
  return q.step() == SQLITE_ROW;
}

bool create_account(const AccountRecord& account, std::string_view hash,
                    const std::vector<std::string>& keys) {
  // The hash and all key names are checked before the transaction starts, so bad input never
  // touches the database.
  if (!accounts_open() || hash.empty() || hash[0] != '$' || !plain_text(hash)) return false;
  for (const std::string& key : keys)
    if (!valid_key_name(key)) return false;
  const std::string id(account.user_id, strnlen(account.user_id, kUserIdSize));
  const std::string user_key = detail::normalize_user_key(id);
  sql::Transaction tx(g_accounts.file->db);
  // The look-alike check must come before the write: it also catches an exact duplicate, which the
  // upsert would overwrite. The account row must exist before the password and key rows that refer
  // to it.
  if (!tx.ok() || user_id_look_alike_taken(id) || !write_account(account)) return false;
  {
    sql::Query q(g_accounts.password_set);
    q.bind_text(1, user_key).bind_text(2, hash);
    if (!q.run()) return false;
  }
  return add_keys(user_key, keys, "create account keys") && tx.commit();
}

bool delete_account(std::string_view user_id) {
  if (!accounts_open()) return false;
  sql::Query q(g_accounts.remove);
  q.bind_text(1, detail::normalize_user_key(user_id));
  if (!q.run()) {
    report("delete account");
    return false;
  }
  // SQLite does not count rows removed by a cascade here, so the result is 1 for an account that
  // existed and 0 for an unknown user-ID. Both an unknown ID and a database error give false, but
  // only the error is audited.
  return sqlite3_changes(g_accounts.file->db.handle()) == 1;
}

std::vector<std::string> list_accounts() {
  std::vector<std::string> ids;
  if (!accounts_open()) return ids;
  sql::Query q(g_accounts.list);
  while (q.step() == SQLITE_ROW) {
    std::span<const char> data = q.column_blob(0);
    ids.emplace_back(data.data(), strnlen(data.data(), std::min(data.size(), kUserIdSize)));
  }
  return ids;
}

namespace {

// A password the hashing accepts: not empty, not over-long, no NUL byte.
bool usable_password(std::string_view password) {
  return !password.empty() && password.size() <= kMaxPasswordLength && plain_text(password);
}

}  // namespace

// Returns "" on any failure; store_password_hash refuses that value.
std::string hash_password(std::string_view password) {
  if (!usable_password(password)) return "";
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // With no random bytes passed in, libxcrypt takes the salt from the system's random source; a
  // count of 0 selects the default cost.
  if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting)) return "";
  CryptArea area;
  // crypt_r needs a NUL-terminated string, which a string_view does not promise. The copy is wiped
  // as soon as the hash is computed.
  std::string clear(password);
  const char* hash = crypt_r(clear.c_str(), setting, area.data.get());
  explicit_bzero(clear.data(), clear.size());
  // crypt_r can report failure by a string starting with '*' as well as by null, so both are
  // tested.
  if (!hash || hash[0] == '*') return "";
  // The returned string is built before area is destroyed, so the copy is complete before the
  // wipe.
  return hash;
}

// The stored hash is passed as the setting, since it carries its own method, cost and salt; the
// same password then gives the same string again. An empty hash, as password_hash returns for an
// unknown user, never matches.
bool password_matches(const std::string& hash, std::string_view password) {
  if (!usable_password(password) || hash.empty() || hash[0] == '*' || !plain_text(hash)) return false;
  CryptArea area;
  std::string clear(password);
  const char* computed = crypt_r(clear.c_str(), hash.c_str(), area.data.get());
  explicit_bzero(clear.data(), clear.size());
  return computed && computed[0] != '*' && equal_in_constant_time(computed, hash);
}

std::string password_hash(std::string_view user_id) {
  if (!accounts_open()) return "";
  sql::Query q(g_accounts.password_get);
  q.bind_text(1, detail::normalize_user_key(user_id));
  if (q.step() != SQLITE_ROW) return "";
  return q.column_text(0);
}

bool store_password_hash(std::string_view user_id, std::string_view hash) {
  // The leading '$' rules out both the empty string and the '*' strings that mark a failed hash.
  if (!accounts_open() || hash.empty() || hash[0] != '$' || !plain_text(hash)) return false;
  sql::Query q(g_accounts.password_set);
  q.bind_text(1, detail::normalize_user_key(user_id)).bind_text(2, hash);
  return q.run();   // fails (foreign key) when the account does not exist
}

bool set_password(std::string_view user_id, std::string_view password) {
  // Checked here as well as in hash_password, so that an empty hash below means that hashing
  // itself failed and only that case is audited.
  if (!accounts_open() || !usable_password(password)) return false;
  const std::string hash = hash_password(password);
  if (hash.empty()) {
    audit("accounts", "cannot hash a password");
    return false;
  }
  return store_password_hash(user_id, hash);
}

bool check_password(std::string_view user_id, std::string_view password) {
  return password_matches(password_hash(user_id), password);
}

std::vector<std::string> account_keys(std::string_view user_id) {
  std::vector<std::string> keys;
  if (!accounts_open()) return keys;
  sql::Query q(g_accounts.keys_list);
  q.bind_text(1, detail::normalize_user_key(user_id));
  while (q.step() == SQLITE_ROW) keys.push_back(q.column_text(0));
  return keys;
}

// Replaces the whole set; an empty list takes all keys away. Names are checked before anything is
// deleted, and clearing and adding share one transaction, so a failure does not commit half a set.
bool set_account_keys(std::string_view user_id, const std::vector<std::string>& keys) {
  if (!accounts_open()) return false;
  for (const std::string& key : keys)
    if (!valid_key_name(key)) return false;
  std::string user_key = detail::normalize_user_key(user_id);
  sql::Transaction tx(g_accounts.file->db);
  if (!tx.ok()) return false;
  {
    // Needed for an empty list: with no key row to insert, no foreign key would reveal a missing
    // account and the call would report success.
    sql::Query q(g_accounts.exists);
    q.bind_text(1, user_key);
    if (q.step() != SQLITE_ROW) return false;
  }
  {
    sql::Query q(g_accounts.keys_clear);
    q.bind_text(1, user_key);
    if (!q.run()) return false;
  }
  return add_keys(user_key, keys, "set keys") && tx.commit();
}

namespace {

// The answers given under the accounts file's current held read (sql::held_read): while the
// board holds it, no user's keys can have changed for it, so a menu that checks the same
// key at every prompt asks the file once per read. At most kKeyAnswersKept are kept.
struct KeyAnswers {
  static constexpr std::size_t kKeyAnswersKept = 4096;
  uint64_t read = 0;
  std::unordered_map<std::string, bool> held;   // user key, a newline, the key as asked
  std::string asked;                            // the lookup's text, kept for its buffer
};
KeyAnswers g_key_answers;

}  // namespace

bool account_has_key(std::string_view user_id, std::string_view key) {
  if (key.empty()) return true;
  std::string user_key = detail::normalize_user_key(user_id);
  if (user_key == kSysop) return true;
  if (!accounts_open() || key.size() > kMaxKeyLength) return false;
  KeyAnswers& answers = g_key_answers;
  // The query below runs under this read: read_now begins it when a scope is open.
  const uint64_t read = sql::read_now(g_accounts.file->db.handle());
  if (read != answers.read) {
    answers.held.clear();
    answers.read = read;
  }
  answers.asked.assign(user_key).append(1, '\n').append(key);
  if (read != 0) {
    if (auto it = answers.held.find(answers.asked); it != answers.held.end()) return it->second;
  }
  sql::Query q(g_accounts.key_held);
  q.bind_text(1, user_key).bind_text(2, key);
  const bool held = q.step() == SQLITE_ROW;
  if (read == 0) return held;
  if (answers.held.size() >= KeyAnswers::kKeyAnswersKept) answers.held.clear();
  answers.held.emplace(answers.asked, held);
  return held;
}

}  // namespace host

RecordFile* host_accounts_file() { return host::g_accounts.file; }

// Works in place on a buffer that must have kUserIdSize bytes, all of which are rewritten. The
// result is never longer than the text read, so it fits, and the bytes after it are zero.
void host_normalize_key(char* key) {
  if (!key) return;
  std::string normal = host::detail::normalize_user_key({key, strnlen(key, kUserIdSize)});
  std::memset(key, 0, kUserIdSize);
  std::memcpy(key, normal.data(), normal.size());
}

namespace {

std::string current_user_id() {
  AccountRecord* account = host_current_account();
  return account ? std::string(account->user_id, strnlen(account->user_id, kUserIdSize))
                 : std::string();
}

}  // namespace

// A null key counts as the empty key and gives 1, even with no user on the channel. The cut at 64
// still leaves an over-long name longer than 15, so it is refused and not shortened into a valid
// one.
int16_t host_has_key(const char* key) {
  std::string_view name = key ? std::string_view(key, strnlen(key, 64)) : std::string_view();
  return host::account_has_key(current_user_id(), name) ? 1 : 0;
}
