// The mail base (MAIL.DB): messages by mailbox, and the mail counter.
//
// Invariants:
//  (1) Every stored message has a number no other message has (the primary key).
//  (2) The stored counter is never below a number handed out or stored: open_mail_base
//      moves it above the stored messages, host_mail_counter reserves numbers in blocks
//      of kCounterBlock with one durable commit per block and hands them out from memory,
//      and storing a message raises the counter to its number in the same statement. So
//      no number is handed out twice, across restarts and kills too; after a restart the
//      counter goes on after the last reserved block (the rest of that block is skipped).
//  (3) A message is stored whole (header, text and the columns the reader lists) in
//      one statement, so it is either delivered or absent; its internet copy, when one
//      goes (host/internet_mail.h), is queued in the same commit.
//  (4) EMAIL/<number>.ATT belongs to message <number>; delete_mail removes it with the
//      message, and the clean start removes attachments no message owns, uploads left
//      over (CHAN<n>.TMP, and CHAN<n>.TMP.part written before its rename) and the
//      folders of transfers that never ended (ZMODEM<n>).
//  (5) The WAL is checkpointed by a background thread with a connection of its own
//      (sql::Checkpointer); the thread never calls into a module or the host.
//  (6) On a durable board a host run's messages gather in a batch: one transaction open
//      from the batch's first message to seal_mail_batch, which syncs the attachments
//      held for it (with their folders), commits, and only then sends on the output of
//      every channel that stored a message in it (held meanwhile, core::hold_output).
//      So a message named to its sender (message 61 of the next recipient, message 64,
//      message 47) is on disk with its file, and a stored message never names a file
//      that is not. Every other use of the mail base seals the batch first, so no one
//      sees a message that is not yet durable. A batch whose files or commit fail is
//      rolled back whole: its messages and their files are removed, logged, and each
//      sender is told how many of its messages were not stored.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "host/host_core_internal.h"
#include "host/record_file_internal.h"
#include "host/storage.h"

namespace host {
namespace {

// The longest message text taken from a block; a block whose text has no terminator
// within it is refused.
constexpr std::size_t kMaxMailText = 1 << 20;

// Numbers reserved by one durable commit of the counter.
constexpr int32_t kCounterBlock = 256;
constexpr int32_t kCounterMax = std::numeric_limits<int32_t>::max();

// The messages of the open batch (invariant 6).
struct MailBatch {
  bool open = false;
  std::chrono::steady_clock::time_point began;
  std::vector<int32_t> numbers;     // stored in it
  std::vector<int16_t> channels;    // whose output waits for it
  std::vector<int16_t> senders;     // the channel of each number (-1: none)
  int runs = 0;                     // MailBatchRun depth
};

struct MailBase {
  sql::Database db;
  sql::Statement insert, list, read, remove, counter_get, counter_set, exists;
  sql::Statement seen_set, name_set, name_get;
  sql::Statement count;
  int32_t last = 0;    // the highest number handed out or stored
  int32_t limit = 0;   // the highest number reserved: the stored counter
  bool open = false;
  MailBatch batch;
  sql::Checkpointer checkpointer;   // declared last: stopped before the connection closes
};
MailBase g_mail;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS mail("
    " number INTEGER PRIMARY KEY,"
    " mailbox TEXT NOT NULL COLLATE NOCASE,"
    " recipient TEXT NOT NULL,"
    " sender TEXT NOT NULL,"
    " topic TEXT NOT NULL,"
    " date INTEGER NOT NULL,"
    " time INTEGER NOT NULL,"
    " flags INTEGER NOT NULL,"
    " header BLOB NOT NULL,"
    " text BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS mail_by_mailbox ON mail(mailbox, number);"
    "CREATE TABLE IF NOT EXISTS counter(id INTEGER PRIMARY KEY CHECK(id = 1), value INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO counter(id, value) VALUES(1, 0);"
    "UPDATE counter SET value = max(value, (SELECT coalesce(max(number), 0) FROM mail)) WHERE id = 1;"
    "CREATE TRIGGER IF NOT EXISTS mail_raises_counter AFTER INSERT ON mail"
    " WHEN NEW.number > (SELECT value FROM counter WHERE id = 1)"
    " BEGIN UPDATE counter SET value = NEW.number WHERE id = 1; END;"
    // What the mail reader keeps beside a message: that its reader has seen it, and the
    // original name of an uploaded attachment. Both go with the message.
    "CREATE TABLE IF NOT EXISTS mail_seen(number INTEGER PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS mail_file_names(number INTEGER PRIMARY KEY, name TEXT NOT NULL);"
    "CREATE TRIGGER IF NOT EXISTS mail_marks_go_with_it AFTER DELETE ON mail"
    " BEGIN DELETE FROM mail_seen WHERE number = OLD.number;"
    " DELETE FROM mail_file_names WHERE number = OLD.number; END;";

void report(const char* what) { audit("mail", std::string(what) + ": " + g_mail.db.last_error()); }

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool iequals_suffix(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(tail[i])) != suffix[i]) return false;
  return true;
}

bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

bool message_exists(int64_t number) {
  sql::Query q(g_mail.exists);
  q.bind(1, number);
  return q.step() == SQLITE_ROW;
}

// The batch is rolled back: its messages are gone and so must their files be; the log
// has the numbers, and each sender is told how many of its messages were not stored.
void lose_batch(const std::string& why) {
  MailBatch& b = g_mail.batch;
  if (b.numbers.empty()) return;
  audit("mail", "a batch of " + std::to_string(b.numbers.size()) + " messages (numbers " +
                    std::to_string(b.numbers.front()) + " to " + std::to_string(b.numbers.back()) +
                    ") was not stored: " + why);
  for (int32_t number : b.numbers) {
    const std::string path = resolve_data_path(host_attachment_name(number).text);
    if (!path.empty()) ::unlink(path.c_str());
  }
  for (int16_t channel : b.channels) {
    core::Channel* ch = core::channel_ptr(channel);
    const auto lost = std::count(b.senders.begin(), b.senders.end(), channel);
    if (ch == nullptr || !ch->in_use || lost == 0) continue;
    core::print_module_text(*ch, "\r" + std::to_string(lost) + (lost == 1 ? " message" : " messages") +
                                     " could not be stored on the board's disk and did not go.\r");
  }
}

// The one place a batch's limits are checked (invariant 6).
bool batch_full() {
  const MailBatch& b = g_mail.batch;
  const Settings& s = detail::storage_settings();
  return b.numbers.size() >= detail::mail_batch_limit() ||
         std::chrono::steady_clock::now() - b.began >= std::chrono::milliseconds(std::max(s.mail_batch_ms, 0));
}

// A message stored in the open batch by the channel being served, if any.
void note_batched(int32_t number) {
  MailBatch& b = g_mail.batch;
  const int16_t channel = core::core().current;
  const core::Channel* ch = core::existing_channel(channel);
  const bool caller = ch != nullptr && ch->in_use;
  b.numbers.push_back(number);
  b.senders.push_back(caller ? channel : int16_t(-1));
  if (!caller) return;
  if (std::find(b.channels.begin(), b.channels.end(), channel) == b.channels.end()) b.channels.push_back(channel);
  core::hold_output(channel);
}

}  // namespace

namespace detail {

MailBatchRun::MailBatchRun() { ++g_mail.batch.runs; }

MailBatchRun::~MailBatchRun() {
  if (--g_mail.batch.runs == 0) seal_mail_batch();
}

// Only a module's dialogue prints through the channel's output, which the host can hold;
// the owner's own screens (the board's mail composer) tell their callers directly, so
// what they store commits alone.
bool mail_batches_allowed() {
  if (!g_mail.open || g_mail.batch.runs == 0 || !storage_settings().durable || mail_batch_limit() < 2) return false;
  const core::Channel* ch = core::existing_channel(core::core().current);
  return ch != nullptr && ch->in_use && ch->state.module_state != 0;
}

std::size_t mail_batch_limit() {
  return static_cast<std::size_t>(std::max(storage_settings().mail_batch_messages, 1));
}

void seal_mail_batch() {
  MailBatch& b = g_mail.batch;
  if (!b.open && b.channels.empty() && held_file_count() == 0) return;
  const bool files = sync_held_files();
  if (b.open) {
    b.open = false;
    std::string error;
    if (!files || !g_mail.db.exec("COMMIT", &error)) {
      if (!sqlite3_get_autocommit(g_mail.db.handle())) g_mail.db.exec("ROLLBACK");
      lose_batch(files ? "the commit failed: " + error : "an attachment did not reach the disk");
    }
  }
  if (!b.numbers.empty()) wake_mail_relay();   // the batch may have queued internet copies
  b.numbers.clear();
  b.senders.clear();
  std::vector<int16_t> channels;
  channels.swap(b.channels);
  for (int16_t channel : channels) core::release_output(channel);
}

bool open_mail_base(const std::string& path, std::string* error) {
  close_mail_base();
  sql::Database& db = g_mail.db;
  bool ok =
      db.open(path, storage_settings().durable, error) && db.exec(kSchema, error) &&
      g_mail.insert.prepare(db,
                            "INSERT INTO mail(number, mailbox, recipient, sender, topic, date, "
                            "time, flags, header, text) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                            error) &&
      g_mail.list.prepare(db,
                          "SELECT number, sender, topic, date, time, flags, "
                          "EXISTS(SELECT 1 FROM mail_seen s WHERE s.number = mail.number) FROM mail "
                          "WHERE mailbox = ?1 ORDER BY number",
                          error) &&
      g_mail.count.prepare(db,
                           "SELECT count(*), coalesce(sum(NOT EXISTS(SELECT 1 FROM mail_seen s "
                           "WHERE s.number = mail.number)), 0), coalesce(max(number), 0) FROM mail "
                           "WHERE mailbox = ?1 AND number > ?2",
                           error) &&
      g_mail.seen_set.prepare(db, "INSERT OR IGNORE INTO mail_seen(number) SELECT number FROM mail WHERE number = ?1",
                              error) &&
      g_mail.name_set.prepare(db, "INSERT OR REPLACE INTO mail_file_names(number, name) "
                                  "SELECT number, ?2 FROM mail WHERE number = ?1", error) &&
      g_mail.name_get.prepare(db, "SELECT name FROM mail_file_names WHERE number = ?1", error) &&
      g_mail.read.prepare(db, "SELECT header, text FROM mail WHERE number = ?1", error) &&
      g_mail.remove.prepare(db, "DELETE FROM mail WHERE number = ?1", error) &&
      g_mail.counter_get.prepare(db, "SELECT value FROM counter WHERE id = 1", error) &&
      g_mail.counter_set.prepare(db, "UPDATE counter SET value = ?1 WHERE id = 1", error) &&
      g_mail.exists.prepare(db, "SELECT 1 FROM mail WHERE number = ?1", error) &&
      detail::open_internet_mail(db, error);
  if (ok) {
    sql::Query q(g_mail.counter_get);
    ok = q.step() == SQLITE_ROW;
    if (ok) g_mail.last = g_mail.limit = static_cast<int32_t>(q.column_int(0));
    else if (error) *error = path + ": no mail counter: " + db.last_error();
  }
  if (!ok) {
    close_mail_base();
    return false;
  }
  std::string why;
  if (!g_mail.checkpointer.start(db, path, storage_settings().durable, &why))
    audit("mail", "checkpoints stay with the serving connection: " + why);
  g_mail.open = true;
  return true;
}

void close_mail_base() {
  seal_mail_batch();
  close_internet_mail();
  g_mail.checkpointer.stop();
  for (sql::Statement* s : {&g_mail.insert, &g_mail.list, &g_mail.read, &g_mail.remove,
                            &g_mail.counter_get, &g_mail.counter_set, &g_mail.exists,
                            &g_mail.seen_set, &g_mail.name_set, &g_mail.name_get, &g_mail.count})
    s->finalize();
  g_mail.db.close();
  g_mail.open = false;
  g_mail.last = g_mail.limit = 0;
}

void clean_email_folder(const std::string& email_dir) {
  std::error_code ec;
  std::vector<std::filesystem::path> doomed;
  std::vector<std::filesystem::path> folders;
  for (const auto& entry : std::filesystem::directory_iterator(email_dir, ec)) {
    std::string name = entry.path().filename().string();
    if (entry.is_directory(ec)) {   // a transfer's own folder (ZMODEM<channel>) left by a stop
      if (iequals_prefix(name, "ZMODEM") && all_digits(name.substr(6))) folders.push_back(entry.path());
      continue;
    }
    if (!entry.is_regular_file(ec)) continue;
    if ((iequals_prefix(name, "CHAN") && (iequals_suffix(name, ".TMP") || iequals_suffix(name, ".TMP.PART"))) ||
        iequals_suffix(name, ".ATT.PART")) {   // a shared attachment's copy cut before its rename
      doomed.push_back(entry.path());
    } else if (iequals_suffix(name, ".ATT")) {
      std::string stem = name.substr(0, name.size() - 4);
      bool owned = all_digits(stem) && stem.size() <= 10 && g_mail.open &&
                   message_exists(std::stoll(stem));
      if (!owned) doomed.push_back(entry.path());
    }
  }
  for (const auto& path : folders) {
    std::error_code removed;
    std::filesystem::remove_all(path, removed);
    audit("clean start", (removed ? "cannot remove EMAIL/" : "removed EMAIL/") + path.filename().string() +
                             (removed ? ": " + removed.message() : "/"));
  }
  for (const auto& path : doomed) {
    if (::unlink(path.c_str()) == 0)
      audit("clean start", "removed EMAIL/" + path.filename().string());
    else
      audit("clean start", "cannot remove EMAIL/" + path.filename().string() + ": " +
                               std::strerror(errno));
  }
}

}  // namespace detail

std::vector<MailSummary> list_mail(std::string_view recipient) {
  std::vector<MailSummary> out;
  detail::seal_mail_batch();
  if (!g_mail.open) return out;
  sql::Query q(g_mail.list);
  q.bind_text(1, detail::normalize_user_key(recipient));
  while (q.step() == SQLITE_ROW) {
    out.push_back(MailSummary{static_cast<int32_t>(q.column_int(0)), q.column_text(1),
                              q.column_text(2), static_cast<uint16_t>(q.column_int(3)),
                              static_cast<uint16_t>(q.column_int(4)),
                              static_cast<uint16_t>(q.column_int(5)), q.column_int(6) != 0});
  }
  return out;
}

MailCount count_mail(std::string_view recipient, int32_t above) {
  MailCount out;
  detail::seal_mail_batch();
  if (!g_mail.open) return out;
  sql::Query q(g_mail.count);
  q.bind_text(1, detail::normalize_user_key(recipient)).bind(2, above);
  if (q.step() != SQLITE_ROW) {
    report("count");
    return out;
  }
  out.messages = static_cast<int32_t>(q.column_int(0));
  out.unseen = static_cast<int32_t>(q.column_int(1));
  out.newest = static_cast<int32_t>(q.column_int(2));
  return out;
}

bool mark_mail_seen(int32_t number) {
  detail::seal_mail_batch();
  if (!g_mail.open) return false;
  sql::Query q(g_mail.seen_set);
  q.bind(1, number);
  if (q.run()) return true;
  report("seen");
  return false;
}

bool set_mail_file_name(int32_t number, std::string_view name) {
  if (!g_mail.open || name.empty()) return false;
  sql::Query q(g_mail.name_set);
  q.bind(1, number).bind_text(2, name);
  if (q.run()) return sqlite3_changes(g_mail.db.handle()) == 1;
  report("file name");
  return false;
}

std::string mail_file_name(int32_t number) {
  detail::seal_mail_batch();
  if (!g_mail.open) return {};
  sql::Query q(g_mail.name_get);
  q.bind(1, number);
  return q.step() == SQLITE_ROW ? q.column_text(0) : std::string();
}

bool read_mail(int32_t number, MailHeader* header, std::string* text) {
  detail::seal_mail_batch();
  if (!g_mail.open) return false;
  sql::Query q(g_mail.read);
  q.bind(1, number);
  if (q.step() != SQLITE_ROW) return false;
  std::span<const char> h = q.column_blob(0);
  if (header) {
    std::memset(header, 0, sizeof *header);
    std::memcpy(header, h.data(), std::min(h.size(), sizeof *header));
  }
  if (text) {
    std::span<const char> t = q.column_blob(1);
    text->assign(t.data(), t.size());
  }
  return true;
}

bool delete_mail(int32_t number) {
  detail::seal_mail_batch();
  if (!g_mail.open) return false;
  sql::Query q(g_mail.remove);
  q.bind(1, number);
  if (!q.run()) {
    report("delete");
    return false;
  }
  if (sqlite3_changes(g_mail.db.handle()) != 1) return false;
  const MailFileName name = host_attachment_name(number);
  std::string path = resolve_data_path(name.text);
  if (!path.empty() && ::unlink(path.c_str()) != 0 && errno != ENOENT)
    audit("mail", std::string("cannot remove ") + name.text + ": " + std::strerror(errno));
  return true;
}

int32_t current_mail_counter() { return g_mail.open ? g_mail.last : 0; }

namespace {

// Reserve the next block of numbers with one durable commit; false when the counter is
// exhausted or the commit failed (logged). The block starts after the stored counter,
// so another process that shares the mail base reserves blocks of its own.
bool reserve_counter_block() {
  detail::seal_mail_batch();   // the block's commit is a transaction of its own
  sql::Transaction t(g_mail.db);
  if (!t.ok()) {
    report("counter");
    return false;
  }
  sql::Query get(g_mail.counter_get);
  if (get.step() != SQLITE_ROW) {
    report("counter");
    return false;
  }
  int32_t stored = static_cast<int32_t>(get.column_int(0));
  if (stored >= kCounterMax) {
    audit("mail", "the mail counter is exhausted");
    return false;
  }
  int32_t reserved = stored + std::min(kCounterBlock, kCounterMax - stored);
  sql::Query set(g_mail.counter_set);
  set.bind(1, reserved);
  if (!set.run() || !t.commit()) {
    report("counter");
    return false;
  }
  g_mail.last = std::max(g_mail.last, stored);
  g_mail.limit = reserved;
  return true;
}

}  // namespace
}  // namespace host

namespace host {
namespace {

// What the audit log says of a stored message: never its text or topic.
std::string stored_message_line(const MailHeader& header, const std::string& to, std::size_t text_length) {
  std::string line = "number " + std::to_string(header.number) + " from " +
                     field_text(header.sender) + " to " + to + ", " +
                     std::to_string(text_length) + " bytes, attachment: ";
  if ((header.flags & kMailAttachment) != kMailAttachment) return line + "none";
  const std::string name = host_attachment_name(header.number).text;
  std::size_t size = 0;
  const bool there = detail::data_file_size(name, &size);
  line += (header.flags & kMailReference) ? "reference " : "file ";
  return line + name + (there ? ", " + std::to_string(size) + " bytes" : " (missing)");
}

}  // namespace
}  // namespace host

int32_t host_mail_counter() {
  using host::g_mail;
  if (!g_mail.open) {
    host::audit("mail", "counter asked for with no mail base open");
    return 0;
  }
  if (g_mail.last >= g_mail.limit && !host::reserve_counter_block()) return 0;
  return ++g_mail.last;
}

int16_t host_write_mail(const void* block, const char* recipient) {
  using host::g_mail;
  if (!g_mail.open || !block || !recipient) {
    host::audit("mail", "write refused: no mail base or no message");
    return 0;
  }
  MailHeader header;
  std::memcpy(&header, block, sizeof header);
  const char* text = static_cast<const char*>(block) + sizeof header;
  std::size_t text_length = strnlen(text, host::kMaxMailText);
  if (text_length == host::kMaxMailText) {
    host::audit("mail", "write refused: message text has no end");
    return 0;
  }
  std::string to = host::field_text({recipient, kUserIdSize});
  std::string mailbox = host::detail::normalize_user_key(to);
  AccountRecord account;
  if (mailbox.empty() || !host::read_account(mailbox, &account)) {
    host::audit("mail", "message " + std::to_string(header.number) + " not delivered: no account " + to);
    return 0;
  }
  if (header.number <= 0) {
    host::audit("mail", "write refused: message number " + std::to_string(header.number));
    return 0;
  }
  host::MailBatch& batch = g_mail.batch;
  if (!batch.open && host::detail::mail_batches_allowed()) {
    batch.open = g_mail.db.exec("BEGIN IMMEDIATE");   // else the message commits on its own
    batch.began = std::chrono::steady_clock::now();
  }
  // A copy for the internet goes in the commit of its message: the batch's, or one of its own.
  const std::string forward_to = host::detail::forwarding_address(mailbox, host::field_text(header.sender));
  std::optional<host::sql::Transaction> own;
  if (!forward_to.empty() && !batch.open) {
    own.emplace(g_mail.db);
    if (!own->ok()) {
      host::report("write");
      return 0;
    }
  }
  host::core::Channel* writer = host::core::channel_ptr(host::core::core().current);
  const std::string upload_name =
      writer && writer->named_message == header.number ? writer->upload_name : std::string();
  std::string file_name = upload_name;
  if (writer && (header.flags & kMailReference) == 0 && file_name.empty()) file_name = writer->copied_name;
  if (writer) writer->copied_name.clear();
  host::sql::Query q(g_mail.insert);
  q.bind(1, header.number)
      .bind_text(2, mailbox)
      .bind_text(3, to)
      .bind_text(4, host::field_text(header.sender))
      .bind_text(5, host::field_text(header.topic))
      .bind(6, header.date)
      .bind(7, header.time)
      .bind(8, header.flags)
      .bind_blob(9, {reinterpret_cast<const char*>(&header), sizeof header})
      .bind_blob(10, {text, text_length});
  int rc = q.step();
  if (rc != SQLITE_DONE) {
    if (batch.open && sqlite3_get_autocommit(g_mail.db.handle())) {   // SQLite rolled it back
      batch.open = false;
      host::lose_batch(std::string("a later message failed: ") + g_mail.db.last_error());
      host::detail::seal_mail_batch();
    }
    if ((rc & 0xff) == SQLITE_CONSTRAINT)
      host::audit("mail", "write refused: message number " + std::to_string(header.number) +
                              " is taken");
    else
      host::report("write");
    return 0;
  }
  if (!forward_to.empty() && !host::detail::queue_internet_copy(header, {text, text_length}, mailbox, forward_to, file_name)) {
    if (own) return 0;   // rolled back with its message
    host::sql::Query undo(g_mail.remove);
    undo.bind(1, header.number);
    undo.run();
    return 0;
  }
  if (own) {
    if (!own->commit()) {
      host::report("write");
      return 0;
    }
    host::detail::wake_mail_relay();
  }
  // The statement raised the stored counter to the number when it was above it.
  g_mail.last = std::max(g_mail.last, header.number);
  g_mail.limit = std::max(g_mail.limit, header.number);
  host::audit_on_channel("message stored",
                         host::stored_message_line(header, host::field_text(account.user_id), text_length));
  host::core::note_mail_stored(header.number);
  host::core::note_held_send_message(host_channel());
  if (batch.open) {
    host::note_batched(header.number);
    if (host::batch_full()) host::detail::seal_mail_batch();
  }
  return 1;
}
