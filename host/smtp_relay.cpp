// The relay's thread: hands the queued copies of the mail base (mail_outbound) to the
// SMTP relay of the settings with libcurl, off the board's serving thread.
//
// Invariants:
//  (1) The thread touches nothing of the host but its own SQLite connection to MAIL.DB
//      and the audit log (one write per line); it never calls into a module or a channel.
//  (2) A copy leaves the queue only in the commit that follows the relay's
//      acknowledgement (sent), or a permanent refusal or the end of smtp_give_up (given
//      up: a notice for its recipient in the same commit). So a crash before that commit
//      hands it over again; after it, never.
//  (3) A copy the relay did not take waits smtp_retry seconds, doubled at each try, at
//      most an hour; at the thread's start every waiting copy is due once.
//  (4) Each hand-over is bounded by smtp_timeout and ends early when the host stops.
#include <curl/curl.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "host/record_file_internal.h"
#include "host/storage.h"

namespace host::detail {
namespace {

struct Relay {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  bool woken = false;                 // guarded by mutex
  std::atomic<bool> stopping{false};
  Settings settings;
  std::string path;
};
Relay g_relay;

struct Copy {
  int64_t id = 0;
  int64_t number = 0;
  std::string recipient, address, envelope_from, message;
  int64_t queued = 0;
  int64_t tries = 0;
};

class Connection {
 public:
  bool open(const std::string& path, bool durable) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
      return false;
    sqlite3_busy_timeout(db_, 10000);
    return exec(durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
  }
  ~Connection() { sqlite3_close_v2(db_); }
  bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
    return s;
  }
  const char* error() const { return sqlite3_errmsg(db_); }

 private:
  sqlite3* db_ = nullptr;
};

std::string column_text(sqlite3_stmt* s, int i) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_blob(s, i));
  return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

// The next copy due (or, at the start, any copy above after_id); false when none.
bool next_copy(Connection& db, int64_t now, bool all, int64_t after_id, Copy* out, int64_t* next_due) {
  sqlite3_stmt* s = db.prepare(
      "SELECT id, number, recipient, address, envelope_from, message, queued, tries FROM mail_outbound"
      " WHERE id > ?2 AND (?3 OR next_try <= ?1) ORDER BY id LIMIT 1");
  sqlite3_bind_int64(s, 1, now);
  sqlite3_bind_int64(s, 2, after_id);
  sqlite3_bind_int(s, 3, all ? 1 : 0);
  const bool found = sqlite3_step(s) == SQLITE_ROW;
  if (found) {
    *out = Copy{sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), column_text(s, 2), column_text(s, 3),
                column_text(s, 4), column_text(s, 5), sqlite3_column_int64(s, 6), sqlite3_column_int64(s, 7)};
  }
  sqlite3_finalize(s);
  sqlite3_stmt* due = db.prepare("SELECT min(next_try) FROM mail_outbound");
  *next_due = sqlite3_step(due) == SQLITE_ROW && sqlite3_column_type(due, 0) != SQLITE_NULL
                  ? sqlite3_column_int64(due, 0) : 0;
  sqlite3_finalize(due);
  return found;
}

struct Upload {
  const std::string* bytes;
  std::size_t at = 0;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  const std::size_t n = std::min(size * count, up->bytes->size() - up->at);
  std::memcpy(buffer, up->bytes->data() + up->at, n);
  up->at += n;
  return n;
}

int stop_check(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return g_relay.stopping ? 1 : 0; }

struct Sent {
  bool ok = false;
  bool permanent = false;   // the relay refused for good (5xx)
  std::string why;
};

Sent hand_over(const Copy& copy) {
  const Settings& s = g_relay.settings;
  Sent out;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Sent{false, false, "libcurl did not start"};
  char error[CURL_ERROR_SIZE] = {};
  Upload upload{&copy.message};
  const std::string from = "<" + copy.envelope_from + ">";
  const std::string to = "<" + copy.address + ">";
  curl_slist* rcpt = curl_slist_append(nullptr, to.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, s.smtp_relay.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(copy.message.size()));
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));   // STARTTLS when offered
  if (!s.smtp_user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, s.smtp_user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, s.smtp_password.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(std::min(s.smtp_timeout, 30)));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(s.smtp_timeout));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, stop_check);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(curl);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  out.ok = rc == CURLE_OK;
  out.permanent = !out.ok && code >= 500 && code < 600;
  if (!out.ok) out.why = (*error ? std::string(error) : std::string(curl_easy_strerror(rc))) +
                         (code ? " (relay answered " + std::to_string(code) + ")" : "");
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(curl);
  return out;
}

// Invariant 2: the copy leaves the queue, with a notice when it was given up.
bool finish(Connection& db, const Copy& copy, const char* notice) {
  if (!db.exec("BEGIN IMMEDIATE")) return false;
  sqlite3_stmt* del = db.prepare("DELETE FROM mail_outbound WHERE id = ?1");
  sqlite3_bind_int64(del, 1, copy.id);
  bool ok = sqlite3_step(del) == SQLITE_DONE;
  sqlite3_finalize(del);
  if (ok && notice && copy.number > 0) {
    sqlite3_stmt* add = db.prepare("INSERT INTO mail_notices(user, text) VALUES(?1, ?2)");
    const std::string text = "Message " + std::to_string(copy.number) + " could not be forwarded to " +
                             copy.address + ": " + notice + ".";
    sqlite3_bind_text(add, 1, copy.recipient.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(add, 2, text.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(add) == SQLITE_DONE;
    sqlite3_finalize(add);
  }
  if (ok && db.exec("COMMIT")) return true;
  db.exec("ROLLBACK");
  return false;
}

bool postpone(Connection& db, const Copy& copy, int64_t now) {
  const int64_t base = g_relay.settings.smtp_retry;
  const int64_t wait = std::min<int64_t>(base << std::min<int64_t>(copy.tries, 20), std::max<int64_t>(3600, base));
  sqlite3_stmt* s = db.prepare("UPDATE mail_outbound SET tries = tries + 1, next_try = ?2 WHERE id = ?1");
  sqlite3_bind_int64(s, 1, copy.id);
  sqlite3_bind_int64(s, 2, now + wait);
  const bool ok = sqlite3_step(s) == SQLITE_DONE;
  sqlite3_finalize(s);
  return ok;
}

std::string what_copy(const Copy& copy) {
  return copy.number > 0 ? "message " + std::to_string(copy.number) + " of " + copy.recipient + " to " + copy.address
                         : "the address code of " + copy.recipient + " to " + copy.address;
}

void run_relay() {
  Connection db;
  if (!db.open(g_relay.path, g_relay.settings.durable)) {
    audit("internet mail", "the relay's thread cannot open the mail base: " + std::string(db.error()));
    return;
  }
  bool starting = true;     // invariant 3: every waiting copy once
  int64_t after_id = 0;
  while (!g_relay.stopping) {
    const int64_t now = std::time(nullptr);
    Copy copy;
    int64_t next_due = 0;
    if (next_copy(db, now, starting, after_id, &copy, &next_due)) {
      if (starting) after_id = copy.id;
      const Sent sent = hand_over(copy);
      if (g_relay.stopping && !sent.ok) break;
      const int64_t limit = copy.queued + int64_t(g_relay.settings.smtp_give_up) * 3600;
      bool stored;
      if (sent.ok) {
        stored = finish(db, copy, nullptr);
        audit("internet mail sent", what_copy(copy) + ", " + std::to_string(copy.message.size()) + " bytes");
      } else if (sent.permanent || std::time(nullptr) >= limit) {
        stored = finish(db, copy, sent.permanent ? "the relay refused it" : "the relay could not be reached in time");
        audit("internet mail given up", what_copy(copy) + ": " + sent.why);
      } else {
        stored = postpone(db, copy, std::time(nullptr));
        audit("internet mail waits", what_copy(copy) + ", try " + std::to_string(copy.tries + 1) + ": " + sent.why);
      }
      if (!stored) audit("internet mail", "the queue could not be updated: " + std::string(db.error()));
      continue;
    }
    if (starting) {
      starting = false;
      continue;
    }
    std::unique_lock lock(g_relay.mutex);
    const auto wait = next_due > now ? std::chrono::seconds(next_due - now) : std::chrono::seconds(60);
    g_relay.wake.wait_for(lock, std::min(wait, std::chrono::seconds(60)),
                          [] { return g_relay.woken || g_relay.stopping.load(); });
    g_relay.woken = false;
  }
}

}  // namespace

void start_mail_relay(const Settings& settings, const std::string& mail_base_path) {
  stop_mail_relay();
  if (settings.smtp_relay.empty() || !settings.run_mail_relay) return;
  static std::once_flag curl_once;
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  g_relay.settings = settings;
  g_relay.path = mail_base_path;
  g_relay.stopping = false;
  g_relay.woken = false;
  g_relay.thread = std::thread(run_relay);
  audit("internet mail", "relay " + settings.smtp_relay + ", domain " + settings.mail_domain);
}

void wake_mail_relay() {
  if (!g_relay.thread.joinable()) return;
  {
    std::lock_guard lock(g_relay.mutex);
    g_relay.woken = true;
  }
  g_relay.wake.notify_one();
}

void stop_mail_relay() {
  if (!g_relay.thread.joinable()) return;
  {
    std::lock_guard lock(g_relay.mutex);
    g_relay.stopping = true;
  }
  g_relay.wake.notify_one();
  g_relay.thread.join();
  g_relay.settings = Settings{};
}

}  // namespace host::detail
