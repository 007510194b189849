// The host's stored data as the host core, the server and the tools reach it: the
// databases of the data directory, the accounts, the mail base and the audit log.
//
// Every write is committed when the call returns (durable unless the settings say not).
// SQL text is never built from data: prepared statements only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_driver.h"
#include "host/host_records.h"

// The host exports what this header declares (host/torva_host.map).
#pragma GCC visibility push(default)
namespace host {

// Open (creating when missing) every database of the data directory.
bool open_storage(const Settings& settings, std::string* error);
void close_storage();

// The text of a fixed-length field of a record: up to its NUL, and never past the field's
// end when a damaged record has none.
inline std::string field_text(std::span<const char> field) {
  return std::string(field.data(), strnlen(field.data(), field.size()));
}

// Accounts. User-IDs are unique without regard to case.
// A record with a text field that has no NUL inside it was not written by the board:
// damaged, and no one logs in with it.
bool account_damaged(const AccountRecord& account);
bool read_account(std::string_view user_id, AccountRecord* out);
bool write_account(const AccountRecord& account);            // insert or replace
// Change some fields of a stored account: change gets the record as stored and alters only
// the fields it means to; read and write are one transaction, so a change made meanwhile by
// another session or the sysop tool is kept. *after gets the record as written. False, and
// nothing written, when the account is missing, change alters its user-ID, or a write fails.
bool update_account(std::string_view user_id, const std::function<void(AccountRecord&)>& change,
                    AccountRecord* after = nullptr);
// A new account with its password hash and keys, all in one transaction: false, and nothing
// stored, when its user-ID (or one equal to it once spaces are ignored) is taken or a part
// cannot be stored.
bool create_account(const AccountRecord& account, std::string_view hash,
                    const std::vector<std::string>& keys);
// True when a stored user-ID equals user_id once case and spaces are ignored.
bool user_id_look_alike_taken(std::string_view user_id);
// A user-ID in upper case without spaces: the form look-alikes are compared in.
std::string spaceless_user_id(std::string_view user_id);
bool delete_account(std::string_view user_id);
std::vector<std::string> list_accounts();
bool set_password(std::string_view user_id, std::string_view password);   // stores a yescrypt hash
bool check_password(std::string_view user_id, std::string_view password);
// The same in parts, so that the slow hashing can run off the thread that owns the storage.
// password_hash and store_password_hash use the storage; hash_password and password_matches
// touch nothing but their arguments and are safe on any thread.
std::string password_hash(std::string_view user_id);                        // "" when none
bool store_password_hash(std::string_view user_id, std::string_view hash);
std::string hash_password(std::string_view password);       // a new yescrypt hash; "" when refused
bool password_matches(const std::string& hash, std::string_view password);
std::vector<std::string> account_keys(std::string_view user_id);
bool set_account_keys(std::string_view user_id, const std::vector<std::string>& keys);
bool account_has_key(std::string_view user_id, std::string_view key);    // sysop holds every key

// What the board keeps of its callers beside the account record (host/caller_records.cpp):
// each a column of its own, written alone. Times are seconds since the epoch.
struct CallRecord {
  std::string user_id;
  int64_t at = 0;                      // 0: never called
  std::string transport;               // "telnet", "ssh", ...
};
struct CallerOptions {
  bool refuses_messages = false;       // no messages from other callers online
  std::string news_seen;               // the stamp of the news text last shown
  CallRecord last_call;                // the user's latest call before this one
};
struct UserListing {
  std::string user_id;
  std::string real_name;
  int64_t last_call = 0;
};
CallerOptions caller_options(std::string_view user_id);
bool set_refuses_messages(std::string_view user_id, bool refuse);
bool set_news_seen(std::string_view user_id, std::string_view stamp);
// A call begins: the user's last call and the board's list, which keeps the newest `keep`.
bool record_call(std::string_view user_id, std::string_view transport, int64_t at, std::size_t keep);
std::vector<CallRecord> last_callers(std::size_t limit);   // the newest first
std::vector<UserListing> list_users();                     // by user-ID

// Mail base.
struct MailSummary {
  int32_t number;
  std::string sender;
  std::string topic;
  uint16_t date;
  uint16_t time;
  uint16_t flags;
  bool seen = false;   // its reader has read it (mark_mail_seen)
};
std::vector<MailSummary> list_mail(std::string_view recipient);
// Of the recipient's messages numbered above `above`: how many, how many its reader has not
// seen, and the highest number (0 when none). Counted on the mailbox's index without reading
// a message, and from the database, so mail stored by another process counts too.
struct MailCount {
  int32_t messages = 0;
  int32_t unseen = 0;
  int32_t newest = 0;
};
MailCount count_mail(std::string_view recipient, int32_t above = 0);
bool mark_mail_seen(int32_t number);
// The original name of a message's uploaded attachment; "" when none was kept.
bool set_mail_file_name(int32_t number, std::string_view name);
std::string mail_file_name(int32_t number);
bool read_mail(int32_t number, MailHeader* header, std::string* text);
bool delete_mail(int32_t number);
int32_t current_mail_counter();

// Audit log: one line per condition, login, failure; never a password.
void audit(std::string_view what, std::string_view detail);
// The same, naming the channel being served and its user when a caller is on it.
void audit_on_channel(std::string_view what, std::string_view detail);
// The same line in the audit log of a data directory the storage has not opened (a
// backup's source); false when it cannot be written there.
bool audit_in(const std::string& data_dir, std::string_view what, std::string_view detail);

// The data directory and the path rule: a DOS-style path mapped into the directory,
// or "" when it would leave it (absolute, drive letter, or a climbing "..").
const std::string& data_dir();
std::string resolve_data_path(std::string_view dos_path, std::string_view confined_to = "");
// The same for a file opened on a caller's behalf: "" (and an audit line) also for one of
// the board's own files (databases and their -wal/-shm/-journal, settings, message files,
// audit log), so that no caller ever reads them and no live database is opened as a file.
std::string resolve_caller_path(std::string_view dos_path, std::string_view confined_to = "");

// Plain files written so that a power cut loses nothing acknowledged (host/durable_files.cpp).
// With durable settings each waits for the disk before it reports success; without, it
// only writes. Paths are real paths, already through the path rule.
bool opens_for_writing(const char* mode);   // an fopen mode that writes ("wb", "a", "r+")
// A stream whose fclose returns 0 only when its content (and, when the open created the
// file, its name) is on disk; nullptr when the path is not a regular file that opens.
FILE* open_file_for_writing(const std::string& path, const char* mode);
bool write_file_durably(const std::string& path, std::string_view bytes);   // create or replace
// Rename a file: its content, its new name and the old name's removal on disk.
bool rename_durably(const std::string& from, const std::string& to);
bool sync_folder(const std::string& folder);   // the names of a folder on disk

}  // namespace host
#pragma GCC visibility pop
