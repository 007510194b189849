// Internet mail's part of the mail base (host/internet_mail.h): confirmed addresses and
// their codes, forwarding, the outbound queue, the hourly counts and the notices, all
// tables of MAIL.DB on the mail base's own connection; and mail from outside stored.
//
// Invariants:
//  (1) mail_addresses holds confirmed addresses only; an address waiting for its code is
//      in mail_address_codes, and the only mail that ever goes to it is that code.
//  (2) A row of mail_outbound is a whole RFC 5322 message, built when it is queued and
//      committed with the board message it copies (queue_internet_copy runs inside that
//      message's transaction), so a crash keeps both or neither.
//  (3) mail_out_log has one row per copy queued in the last hour; the hourly limits are
//      checked against it in one place, out_limit_reached.
#include "host/internet_mail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "host/host_api.h"
#include "host/host_core_internal.h"
#include "host/mime_message.h"
#include "host/record_file_internal.h"
#include "host/sqlite_util.h"
#include "host/storage.h"

namespace host {
namespace {

// Runs at each open, so each statement says IF NOT EXISTS. That also means a column added here
// does not reach a table that is already in MAIL.DB. The user primary keys allow one address and
// one waiting code per user.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS mail_addresses(user TEXT PRIMARY KEY, address TEXT NOT NULL,"
    " forward INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS mail_address_codes(user TEXT PRIMARY KEY, address TEXT NOT NULL,"
    " code TEXT NOT NULL, expires INTEGER NOT NULL, tries INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS mail_outbound(id INTEGER PRIMARY KEY, number INTEGER NOT NULL,"
    " recipient TEXT NOT NULL, address TEXT NOT NULL, envelope_from TEXT NOT NULL, message BLOB NOT NULL,"
    " queued INTEGER NOT NULL, next_try INTEGER NOT NULL, tries INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS mail_out_log(at INTEGER NOT NULL, sender TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS mail_out_log_by_time ON mail_out_log(at);"
    "CREATE TABLE IF NOT EXISTS mail_notices(id INTEGER PRIMARY KEY, user TEXT NOT NULL, text TEXT NOT NULL);";

// Wrong codes a user may type: the third one removes the waiting code.
constexpr int kCodeTries = 3;
// In seconds, as it is added to a time_t.
constexpr std::time_t kCodeLife = 24 * 3600;

// The connection and the statements prepared on it, shared by the functions below. The pointer is
// borrowed from the mail base, and null means that internet mail is not open.
struct InternetMail {
  sql::Database* db = nullptr;
  sql::Statement address_get, address_set, address_clear, forward_set, code_get, code_set, code_try, code_clear,
      queue, log_add, log_prune, log_user, log_all, notice_add, notices_get, notices_clear;
};
InternetMail g_net;

const Settings& settings() { return detail::storage_settings(); }
// Needs both an open mail base and a configured relay. Addresses and notices can still be read
// with the relay unset; new forwarding and new codes stop.
bool mail_on() { return g_net.db != nullptr && !settings().smtp_relay.empty(); }
// Address and code rows are written and looked up by this key, so spellings of a user id that
// normalize alike share one row.
std::string user_key(std::string_view user_id) { return detail::normalize_user_key(user_id); }

// Reads the connection's last error, so it needs g_net.db to be set, and must run before another
// statement on the connection replaces that error.
void report(const char* what) { audit("internet mail", std::string(what) + ": " + g_net.db->last_error()); }

// The notice joins whatever transaction is open on the connection, so one added for a copy that
// was not queued is kept or lost with the board message.
bool add_notice(const std::string& user, const std::string& text) {
  sql::Query q(g_net.notice_add);
  q.bind_text(1, user).bind_text(2, text);
  return q.run();
}

// The one place the hourly limits are checked (invariant 3); logged when one bites.
bool out_limit_reached(const std::string& sender, std::time_t now) {
  {
    // Prune and counts share one cutoff: rows with at <= now - 3600 go, rows with at > now - 3600
    // count. With now = 10000, a row of 6400 is deleted and one of 6401 still counts.
    sql::Query prune(g_net.log_prune);
    prune.bind(1, now - 3600);
    prune.run();
  }
  sql::Query all(g_net.log_all);
  all.bind(1, now - 3600);
  const int64_t board = all.step() == SQLITE_ROW ? all.column_int(0) : 0;
  sql::Query mine(g_net.log_user);
  mine.bind(1, now - 3600).bind_text(2, sender);
  const int64_t user = mine.step() == SQLITE_ROW ? mine.column_int(0) : 0;
  // The counts do not include the message about to be queued. With a limit of 10, nine rows let
  // the tenth message through and ten rows refuse the next; a limit of 0 refuses all. The board's
  // limit is tested first, so it is the one logged when both are reached.
  if (board >= settings().mail_out_per_board) {
    audit("internet mail limit", "mail_out_per_board (" + std::to_string(settings().mail_out_per_board) +
                                     " an hour) reached; nothing goes out for " + sender);
    return true;
  }
  if (user >= settings().mail_out_per_user) {
    audit("internet mail limit", "mail_out_per_user (" + std::to_string(settings().mail_out_per_user) +
                                     " an hour) reached by " + sender);
    return true;
  }
  return false;
}

// Queue one built message; the caller's transaction (or the open batch) commits it.
bool queue_message(int32_t number, const std::string& recipient, const std::string& address,
                   const std::string& sender, const std::string& envelope_from, const std::string& message,
                   std::time_t now) {
  // ?6 is bound once but fills both queued and next_try, so a new row is due at once.
  sql::Query q(g_net.queue);
  q.bind(1, number).bind_text(2, recipient).bind_text(3, address).bind_text(4, envelope_from)
      .bind_blob(5, {message.data(), message.size()}).bind(6, now);
  // Confirmation codes are logged here as well as forwarded copies, so both use up the same hourly
  // limits.
  sql::Query log(g_net.log_add);
  log.bind(1, now).bind_text(2, sender);
  // A false result may leave the outbound row inserted without its log row, so the caller must not
  // commit after it.
  if (q.run() && log.run()) return true;
  report("queue");
  return false;
}

// Joins kind, message number, time and a random number, as in mail.57.1700000000.12345@domain. The
// random part keeps ids apart when kind, number and second are the same, as for two codes, which
// both carry number 0.
std::string message_id(std::string_view what, int64_t number) {
  std::random_device random;
  return std::string(what) + "." + std::to_string(number) + "." + std::to_string(std::time(nullptr)) + "." +
         std::to_string(random()) + "@" + settings().mail_domain;
}

// The text of a board message for the internet: CR line ends as LF, UTF-8.
std::string internet_text(std::string_view board_text) {
  std::string text = mime::utf8_from_board(board_text);
  // Going byte by byte is sound after the conversion: in UTF-8 the bytes of a multibyte character
  // are all 0x80 or above, so none of them can look like a CR.
  for (char& c : text)
    if (c == '\r') c = '\n';
  return text;
}

// Reads a file of at most limit bytes; one of exactly limit bytes is accepted. When the size check
// refuses, *out is left as it was.
bool read_whole(const std::string& path, std::size_t limit, std::string* out) {
  // With an error_code a missing file gives false here instead of an exception.
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > limit) return false;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  *out = bytes.str();
  // A file that could not be opened leaves the stream failed without eof, so the result is false,
  // though *out has by then been set to an empty string.
  return static_cast<bool>(in) || in.eof();
}

// Eight digits built as text, not as a number, so leading zeros survive: 00420917 is mailed,
// stored and compared as those eight characters.
std::string digits_code() {
  std::random_device random;
  std::uniform_int_distribution<int> digit(0, 9);
  std::string code;
  for (int i = 0; i < 8; ++i) code += static_cast<char>('0' + digit(random));
  return code;
}

// The board user an internet local part names: dots and underscores stand for spaces.
std::string local_part_user(std::string_view local) {
  // john.smith and john_smith both become "john smith", the reverse of the dots board_mail_address
  // puts in. Case is left alone.
  std::string id(local);
  for (char& c : id)
    if (c == '.' || c == '_') c = ' ';
  return id;
}

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: tolower is undefined for a negative char, which bytes above 0x7F are where
  // char is signed.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

namespace detail {

// Creates the tables first, because SQLite cannot prepare a statement that names a missing table.
// The chain stops at the first failure; everything prepared so far is then finalized and db goes
// back to null, so the checks for an open mail base fail instead of meeting half a set of
// statements.
bool open_internet_mail(sql::Database& db, std::string* error) {
  g_net.db = &db;
  const bool ok =
      db.exec(kSchema, error) &&
      g_net.address_get.prepare(db, "SELECT address, forward FROM mail_addresses WHERE user = ?1", error) &&
      g_net.address_set.prepare(db, "INSERT INTO mail_addresses(user, address, forward) VALUES(?1, ?2, 0)"
                                    " ON CONFLICT(user) DO UPDATE SET address = ?2", error) &&
      g_net.address_clear.prepare(db, "DELETE FROM mail_addresses WHERE user = ?1", error) &&
      g_net.forward_set.prepare(db, "UPDATE mail_addresses SET forward = ?2 WHERE user = ?1", error) &&
      g_net.code_get.prepare(db, "SELECT address, code, expires, tries FROM mail_address_codes WHERE user = ?1", error) &&
      g_net.code_set.prepare(db, "INSERT OR REPLACE INTO mail_address_codes(user, address, code, expires, tries)"
                                 " VALUES(?1, ?2, ?3, ?4, 0)", error) &&
      g_net.code_try.prepare(db, "UPDATE mail_address_codes SET tries = tries + 1 WHERE user = ?1", error) &&
      g_net.code_clear.prepare(db, "DELETE FROM mail_address_codes WHERE user = ?1", error) &&
      g_net.queue.prepare(db, "INSERT INTO mail_outbound(number, recipient, address, envelope_from, message, queued,"
                              " next_try) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?6)", error) &&
      g_net.log_add.prepare(db, "INSERT INTO mail_out_log(at, sender) VALUES(?1, ?2)", error) &&
      g_net.log_prune.prepare(db, "DELETE FROM mail_out_log WHERE at <= ?1", error) &&
      g_net.log_user.prepare(db, "SELECT count(*) FROM mail_out_log WHERE at > ?1 AND sender = ?2", error) &&
      g_net.log_all.prepare(db, "SELECT count(*) FROM mail_out_log WHERE at > ?1", error) &&
      g_net.notice_add.prepare(db, "INSERT INTO mail_notices(user, text) VALUES(?1, ?2)", error) &&
      g_net.notices_get.prepare(db, "SELECT text FROM mail_notices WHERE user = ?1 ORDER BY id", error) &&
      g_net.notices_clear.prepare(db, "DELETE FROM mail_notices WHERE user = ?1", error);
  if (!ok) close_internet_mail();
  return ok;
}

// Finalizes the statements but does not close the connection, which belongs to the mail base. Call
// it before that connection is closed, since SQLite will not fully close one with live statements.
// A statement added to InternetMail has to be added to this list too.
void close_internet_mail() {
  for (sql::Statement* s : {&g_net.address_get, &g_net.address_set, &g_net.address_clear, &g_net.forward_set,
                            &g_net.code_get, &g_net.code_set, &g_net.code_try, &g_net.code_clear, &g_net.queue,
                            &g_net.log_add, &g_net.log_prune, &g_net.log_user, &g_net.log_all, &g_net.notice_add,
                            &g_net.notices_get, &g_net.notices_clear})
    s->finalize();
  g_net.db = nullptr;
}

// An empty result means no copy is sent. A confirmed address alone is not enough: its forward flag
// must be on, the relay configured and the sender an account of this board.
std::string forwarding_address(std::string_view mailbox, std::string_view sender) {
  if (!mail_on()) return {};
  AccountRecord account;
  if (!read_account(sender, &account)) return {};   // only the mail of the board's users goes out
  const MailAddress to = mail_address(mailbox);
  return to.forward ? to.address : std::string();
}

// Queues the copy, or leaves the mailbox owner a notice why there is none. A copy held back by a
// limit still returns true once its notice is stored; false means that a row could not be written.
bool queue_internet_copy(const MailHeader& header, std::string_view text, const std::string& mailbox,
                         const std::string& address, const std::string& file_name) {
  const std::time_t now = std::time(nullptr);
  const std::string sender = field_text(header.sender);
  const std::string number = std::to_string(header.number);
  // Tested before the message is built, so a sender over the limit costs no file reading.
  if (out_limit_reached(user_key(sender), now))
    return add_notice(mailbox, "Message " + number + " from " + sender +
                                   " was not forwarded to your internet address: the board's hourly limit was reached.");
  mime::Outgoing m;
  m.from_name = mime::utf8_from_board(sender);
  m.from_address = board_mail_address(sender);
  m.to_address = address;
  m.subject = mime::utf8_from_board(field_text(header.topic));
  m.text = internet_text(text);
  m.message_id = message_id("mail", header.number);
  m.date = now;
  // Finds the file and its name. The bytes come from the message's own attachment file or, for a
  // reference, from the file whose path that attachment holds.
  if ((header.flags & kMailAttachment) == kMailAttachment) {
    std::string path = resolve_data_path(host_attachment_name(header.number).text);
    std::string name = file_name;
    if (header.flags & kMailReference) {
      std::string reference;
      // The result is not tested: on failure reference stays empty, and what counts is whether the
      // file itself can be read further down.
      read_whole(path, kAttachmentReferenceSize, &reference);
      path = resolve_caller_path(field_text({reference.data(), reference.size()}), "FILES");
      if (name.empty()) name = std::filesystem::path(path).filename().string();
    }
    // Last resort after the given name and the referenced file's own name: message 57 sends
    // 57.ATT.
    if (name.empty()) name = number + ".ATT";
    m.has_file = true;
    m.file_name = name;   // upload names are kept in UTF-8, file names are UTF-8
    // The size limit is applied to the file first, so an oversized one is never loaded into
    // memory.
    if (path.empty() || !read_whole(path, static_cast<std::size_t>(settings().mail_size_limit), &m.file_bytes)) {
      audit("internet mail not forwarded", "message " + number + " to " + mailbox +
                                               ": its file is missing or larger than mail_size_limit");
      return add_notice(mailbox, "Message " + number + " from " + sender +
                                     " was not forwarded to your internet address: its file is too large.");
    }
  }
  const std::string bytes = mime::build_message(m);
  // Checked again on the finished message, since headers, text and the encoding of the file come
  // on top: a file just under the limit can still give a message over it.
  if (bytes.size() > static_cast<std::size_t>(settings().mail_size_limit)) {
    audit("internet mail not forwarded", "message " + number + " to " + mailbox + ": " +
                                             std::to_string(bytes.size()) + " bytes, over mail_size_limit");
    return add_notice(mailbox, "Message " + number + " from " + sender +
                                   " was not forwarded to your internet address: it is too large.");
  }
  return queue_message(header.number, mailbox, address, user_key(sender), m.from_address, bytes, now);
}

// Removes the user's address, waiting code and notices. Each deletion is tried even if an earlier
// one failed. Messages already in mail_outbound and the rows of the hourly log stay.
void forget_mail_address(std::string_view user_id) {
  const std::string user = user_key(user_id);
  for (sql::Statement* s : {&g_net.address_clear, &g_net.code_clear, &g_net.notices_clear}) {
    sql::Query q(*s);
    q.bind_text(1, user);
    if (!q.run()) report("forget");
  }
}

}  // namespace detail

bool valid_mail_address(std::string_view address) {
  if (address.size() < 3 || address.size() > 254) return false;
  const std::size_t at = address.find('@');
  // at is also the length of the local part, so this demands 1 to 64 characters before the @ and
  // at least one after it.
  if (at == 0 || at == std::string_view::npos || at + 1 >= address.size() || at > 64) return false;
  if (address.find('@', at + 1) != std::string_view::npos) return false;
  const std::string_view domain = address.substr(at + 1);
  // Refuses a@host, a@.org, a@host. and a@x..org. The size test above guarantees that domain is
  // not empty, which front() and back() need.
  if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.' ||
      domain.find("..") != std::string_view::npos)
    return false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    const auto c = static_cast<unsigned char>(address[i]);
    const bool ok = std::isalnum(c) || (i > at ? c == '.' || c == '-' : std::strchr(".!#$%&'*+/=?^_`{|}~-", c) != nullptr);
    if (i != at && !ok) return false;
  }
  return true;
}

// Spaces become dots, so "JOHN SMITH" gives JOHN.SMITH@ and the mail domain; local_part_user turns
// the dots back when an answer arrives.
std::string board_mail_address(std::string_view user_id) {
  std::string local = field_text({user_id.data(), user_id.size()});
  for (char& c : local)
    if (c == ' ') c = '.';
  return local + "@" + detail::storage_settings().mail_domain;
}

// Gives an empty address with no forwarding both when the user has none and when the mail base is
// not open.
MailAddress mail_address(std::string_view user_id) {
  MailAddress out;
  if (g_net.db == nullptr) return out;
  sql::Query q(g_net.address_get);
  q.bind_text(1, user_key(user_id));
  if (q.step() == SQLITE_ROW) out = MailAddress{q.column_text(0), q.column_int(1) != 0};
  return out;
}

// Stores a new code and queues the mail that carries it in one transaction, so neither is kept
// without the other. The address itself is not entered in mail_addresses until
// mail_address_confirm gets the code back.
AddressRequest mail_address_request(std::string_view user_id, std::string_view address) {
  // SQLite does not nest transactions, so an open batch on this connection has to end before the
  // one below begins. The other entry points that write start the same way.
  detail::seal_mail_batch();
  if (!valid_mail_address(address)) return AddressRequest::kNotAnAddress;
  AccountRecord account;
  if (g_net.db == nullptr || !read_account(user_id, &account)) return AddressRequest::kNoUser;
  if (!mail_on()) return AddressRequest::kMailOff;
  const std::string user = user_key(user_id);
  const std::time_t now = std::time(nullptr);
  sql::Transaction t(*g_net.db);
  // The comma operator logs the error first and then returns the value on its right; the same form
  // is used in the functions below.
  if (!t.ok()) return report("code"), AddressRequest::kFailed;
  if (out_limit_reached(user, now)) return AddressRequest::kLimited;
  const std::string code = digits_code();
  mime::Outgoing m;
  m.from_name = "The board";
  m.from_address = "postmaster@" + settings().mail_domain;
  m.to_address = std::string(address);
  m.subject = "Your confirmation code";
  m.text = "Someone, hopefully you, gave this address to the account " + mime::utf8_from_board(field_text(account.user_id)) +
           " of the board at " + settings().mail_domain + ".\nTo confirm it, type this code there:\n\n    " + code +
           "\n\nThe code is good for a day. If it was not you, do nothing: no other mail will come.\n";
  m.message_id = message_id("code", 0);
  m.date = now;
  // Replaces a code still waiting for this user and starts its tries at 0, so only the newest code
  // works.
  sql::Query set(g_net.code_set);
  set.bind_text(1, user).bind_text(2, address).bind_text(3, code).bind(4, now + kCodeLife);
  // Number 0 stands in because no board message belongs to this mail. The asking user is passed as
  // sender, so the code counts against that user's hourly limit.
  if (!set.run() || !queue_message(0, user, std::string(address), user, m.from_address, mime::build_message(m), now) ||
      !t.commit())
    return report("code"), AddressRequest::kFailed;
  audit("internet address asked for", user + ": a code is mailed to " + std::string(address));
  // After the commit, so that the queued row is already there to be found when the relay wakes.
  detail::wake_mail_relay();
  return AddressRequest::kMailed;
}

// Checks a typed code against the waiting one and, if it matches, moves the address into
// mail_addresses and deletes the code in one transaction.
AddressConfirm mail_address_confirm(std::string_view user_id, std::string_view code) {
  detail::seal_mail_batch();
  if (g_net.db == nullptr) return AddressConfirm::kFailed;
  const std::string user = user_key(user_id);
  sql::Transaction t(*g_net.db);
  if (!t.ok()) return report("confirm"), AddressConfirm::kFailed;
  std::string address, stored;
  int64_t expires = 0, tries = 0;
  {
    // The values are copied out and the block ends this query before the same row is updated or
    // deleted below.
    sql::Query q(g_net.code_get);
    q.bind_text(1, user);
    if (q.step() != SQLITE_ROW) return AddressConfirm::kNoCode;
    address = q.column_text(0);
    stored = q.column_text(1);
    expires = q.column_int(2);
    tries = q.column_int(3);
  }
  auto clear = [&] {
    sql::Query q(g_net.code_clear);
    q.bind_text(1, user);
    return q.run();
  };
  // The code still works in the very second it expires: one asked for at 1000 has expires 87400,
  // is accepted at 87400 and is dropped from 87401 on. The caller gets the same answer as when
  // there was no code.
  if (expires < std::time(nullptr) || tries >= kCodeTries) {
    if (!clear() || !t.commit()) return report("confirm"), AddressConfirm::kFailed;
    return AddressConfirm::kNoCode;
  }
  if (std::string(code) != stored) {
    // Here tries is the count before this attempt. The first wrong code takes it from 0 to 1 and
    // the second to 2, both answered kWrongCode; at the third, 2 + 1 reaches kCodeTries, the row
    // is deleted and the answer is kNoCode.
    sql::Query q(g_net.code_try);
    q.bind_text(1, user);
    if (!q.run()) return report("confirm"), AddressConfirm::kFailed;
    if (tries + 1 >= kCodeTries && !clear()) return report("confirm"), AddressConfirm::kFailed;
    // A wrong code has to be committed too, or the count would be lost and the tries would never
    // run out.
    if (!t.commit()) return report("confirm"), AddressConfirm::kFailed;
    audit("internet address code wrong", user);
    return tries + 1 >= kCodeTries ? AddressConfirm::kNoCode : AddressConfirm::kWrongCode;
  }
  // A user's first address starts with forwarding off. If there was one already, only the address
  // changes and the forward flag keeps its value.
  sql::Query set(g_net.address_set);
  set.bind_text(1, user).bind_text(2, address);
  if (!set.run() || !clear() || !t.commit()) return report("confirm"), AddressConfirm::kFailed;
  audit("internet address confirmed", user + " " + address);
  return AddressConfirm::kConfirmed;
}

// Enters an address directly, without a code, or removes it together with its forward flag when
// address is empty.
bool set_mail_address(std::string_view user_id, std::string_view address) {
  detail::seal_mail_batch();
  if (g_net.db == nullptr || (!address.empty() && !valid_mail_address(address))) return false;
  const std::string user = user_key(user_id);
  sql::Transaction t(*g_net.db);
  sql::Query q(address.empty() ? g_net.address_clear : g_net.address_set);
  q.bind_text(1, user);
  if (!address.empty()) q.bind_text(2, address);
  // Drops a waiting code as well; otherwise a code asked for earlier could still be confirmed and
  // overwrite the address set here.
  sql::Query codes(g_net.code_clear);
  codes.bind_text(1, user);
  // t.ok() comes first, so no statement runs if the transaction did not begin.
  if (!t.ok() || !q.run() || !codes.run() || !t.commit()) return report("address"), false;
  return true;
}

ForwardingSet mail_forwarding(std::string_view user_id, bool on) {
  detail::seal_mail_batch();
  AccountRecord account;
  if (g_net.db == nullptr || !read_account(user_id, &account)) return ForwardingSet::kNoUser;
  // Tested separately because an UPDATE that matches no row still succeeds, and would report kSet
  // with nothing changed.
  if (mail_address(user_id).address.empty()) return ForwardingSet::kNoAddress;
  sql::Query q(g_net.forward_set);
  q.bind_text(1, user_key(user_id)).bind(2, on ? 1 : 0);
  if (!q.run()) return report("forwarding"), ForwardingSet::kFailed;
  audit(on ? "internet forwarding on" : "internet forwarding off", user_key(user_id));
  return ForwardingSet::kSet;
}

// Reads the notices oldest first and deletes them in the same transaction, so a notice is handed
// out once.
std::vector<std::string> take_mail_notices(std::string_view user_id) {
  detail::seal_mail_batch();
  std::vector<std::string> out;
  if (g_net.db == nullptr) return out;
  const std::string user = user_key(user_id);
  sql::Transaction t(*g_net.db);
  {
    sql::Query q(g_net.notices_get);
    q.bind_text(1, user);
    while (q.step() == SQLITE_ROW) out.push_back(q.column_text(0));
  }
  sql::Query clear(g_net.notices_clear);
  clear.bind_text(1, user);
  if (!t.ok() || !clear.run() || !t.commit()) {
    report("notices");
    // The notices already read are dropped from the answer: the deletion was not committed, so
    // they are still stored and the next call can return them.
    return {};
  }
  return out;
}

// Checks the message, finds the user, then stores the file and the message in that order.
// kTryLater marks trouble on the board's side, kDataError a message that is too large or cannot be
// parsed, kNoUser a wrong address. detail must not be null, since both success and refusal write
// to it.
InboundResult deliver_inbound_mail(std::string_view message, std::string_view envelope_to, std::string* detail) {
  auto refuse = [detail](InboundResult r, const std::string& why) {
    *detail = why;
    audit("internet mail refused", why);
    return r;
  };
  const Settings& s = settings();
  if (g_net.db == nullptr) return refuse(InboundResult::kTryLater, "the mail base is not open");
  if (message.size() > static_cast<std::size_t>(s.mail_size_limit))
    return refuse(InboundResult::kDataError, std::to_string(message.size()) + " bytes, over mail_size_limit");
  mime::Incoming in;
  std::string why;
  if (!mime::parse_message(message, &in, &why)) return refuse(InboundResult::kDataError, why);
  // Without an envelope recipient the first address of the To header is used, up to the first
  // comma or the whole header if there is none.
  std::string to(envelope_to.empty() ? in.to.substr(0, in.to.find(',')) : envelope_to);
  const std::size_t at = to.rfind('@');
  if (at == std::string::npos || !iequal(to.substr(at + 1), s.mail_domain))
    return refuse(InboundResult::kNoUser, "\"" + mime::header_value(to, 80) + "\" is not an address of this board");
  AccountRecord account;
  const std::string user = local_part_user(to.substr(0, at));
  // An id must be shorter than kUserIdSize, which leaves room for the closing NUL in a field of
  // that size.
  if (user.empty() || user.size() >= kUserIdSize || !read_account(user, &account))
    return refuse(InboundResult::kNoUser, "no user " + mime::header_value(user, 40));

  // The board's text: code page 437, CR line ends, no control characters but CR.
  std::string text;
  // LF becomes CR and a CR that comes in is dropped, so a CR LF pair gives one line end: "a", CR,
  // LF, "b", tab, "c" is stored as "a", CR, "b c".
  for (char c : mime::board_from_utf8(in.text)) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') text += '\r';
    else if (c == '\t') text += ' ';
    else if (u >= 0x20 && u != 0x7F) text += c;
  }
  // Text that is too long is cut and logged, not refused, unlike a whole message over
  // mail_size_limit.
  if (text.size() > static_cast<std::size_t>(s.text_size)) {
    audit("internet mail cut", std::to_string(text.size()) + " characters of text to text_size");
    text.resize(static_cast<std::size_t>(s.text_size));
  }
  // Taken before anything is written, because the attachment's file name is made from it. A
  // refusal further down does not give the number back.
  const int32_t number = host_mail_counter();
  if (number <= 0) return refuse(InboundResult::kTryLater, "no message number");
  // Header, text and two NUL bytes in one piece, so the text is terminated even when it is empty.
  std::vector<char> block(sizeof(MailHeader) + text.size() + 2, '\0');
  MailHeader header{};
  header.number = number;
  // Copies at most size - 1 bytes and adds no NUL itself; the field ends in one because header
  // starts out zeroed. Use it only on a field that is still all zeros.
  auto put = [](char* field, std::size_t size, const std::string& value) {
    std::memcpy(field, value.data(), std::min(value.size(), size - 1));
  };
  // The name as the account spells it, not as the sender typed it in the address.
  const std::string recipient = field_text(account.user_id);
  put(header.recipient, sizeof header.recipient, recipient);
  put(header.recipient2, sizeof header.recipient2, recipient);
  put(header.sender, sizeof header.sender, mime::board_from_utf8(mime::header_value(in.from, kUserIdSize - 1)));
  put(header.topic, sizeof header.topic, mime::board_from_utf8(mime::header_value(in.subject, 200)));
  header.date = host_today();
  header.time = host_now();
  std::string file_path;
  if (in.has_file) {
    header.flags = kMailAttachment;
    file_path = resolve_data_path(host_attachment_name(number).text);
    // The file is written before the message, so a stored message does not point to a file that is
    // not there yet.
    if (file_path.empty() || !write_file_durably(file_path, in.file_bytes))
      return refuse(InboundResult::kTryLater, "its file could not be written");
  }
  // Copied only now because the flags were still open until the file was dealt with; later changes
  // to header would not reach the block.
  std::memcpy(block.data(), &header, sizeof header);
  std::memcpy(block.data() + sizeof header, text.data(), text.size());
  if (host_write_mail(block.data(), header.recipient) != 1) {
    // Without its message nothing would refer to this file, and a new delivery takes a new number
    // and so another file name.
    if (!file_path.empty()) ::unlink(file_path.c_str());
    return refuse(InboundResult::kTryLater, "the mail base did not store it");
  }
  const std::string name = core::plain_file_name(in.file_name);
  // The name sent along is recorded only once the message is stored. With no usable name this step
  // is skipped and the message still counts as delivered.
  if (in.has_file && !name.empty()) set_mail_file_name(number, name);
  *detail = "message " + std::to_string(number) + " for " + recipient;
  audit("internet mail received", "message " + std::to_string(number) + " from " + mime::header_value(in.from, 80) +
                                      " for " + recipient);
  return InboundResult::kStored;
}

}  // namespace host
