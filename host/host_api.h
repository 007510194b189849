// The host services a loaded module calls.
//
// One host per process, one thread: every service is called on the host's thread,
// during a call from the host into the module (input, status, hang-up, global command,
// editor or upload callback), and acts on the current channel unless it takes a
// channel number. Before each call into a module the host sets the current channel,
// its user state, its input line and its scratch area.
//
// Guarantees:
//  - Output collects in the current channel's buffer and reaches the user only through
//    host_send_output. Lines of output end with CR ("\r").
//  - Record operations act on the last selected record file, message and option reads
//    on the last selected message file; the restore services return to the selection
//    before the matching select, the pairs nesting.
//  - Every record-file write is committed (durably by default) when the call returns.
//  - Paths are DOS-style ("EMAIL\42.ATT") and resolve inside the board's data
//    directory; one that would leave it opens nothing (host_open_data_file).
//  - host_fatal does not return. No service throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "host/host_records.h"

// The host exports what this header declares (host/torva_host.map).
#pragma GCC visibility push(default)

struct RecordFile;   // an open record file; its record buffer is RecordFile::record_buffer
struct MessageFile;  // an open compiled message file

// Record-manager operation codes.
inline constexpr int16_t kGetEqual = 5;
inline constexpr int16_t kNextKeyOnly = 56;
inline constexpr int16_t kFirstKeyOnly = 62;

// The handle of an open record file. record_buffer receives every record read through
// the handle (record_length bytes); the rest is the host's.
struct RecordFile {
  char* record_buffer;
  uint16_t record_length;
};

// ---- Channel
int16_t host_channel();                       // the current channel
int16_t host_channel_count();
UserState* host_user_state();                 // the current channel's user state
AccountRecord* host_current_account();        // the current user's account, in memory
void* host_scratch();                         // the current channel's scratch area
uint16_t host_scratch_size();
void* host_scratch_of(int16_t channel);       // another channel's scratch area
void host_clear_scratch();                    // the current channel's area reads as zeroes again
void host_declare_scratch(uint16_t size);     // every channel gets a scratch area of size bytes

// ---- Input: the current line, split into words in place
char* host_input();                           // the line as typed (controls dropped, cut), NUL-terminated
int16_t& host_word_count();
char** host_words();                          // host_word_count() word pointers into host_input()
char*& host_command_cursor();                 // where the next command character is read
uint16_t host_input_length();                 // length of the whole line as typed
int16_t host_input_rating();                  // 0 = clean; each refused word found adds 1
void host_restore_input();                    // join the words back into one line
void host_parse_input();                      // split host_input() into words again
void host_begin_commands();                   // command characters are read from the cursor on
char host_next_command_char();                // next command character, letters upper-cased; 0 at end
char* host_rest_of_commands();                // rest of the command input as text; consumes it
int16_t host_commands_done();                 // nonzero when no command characters remain
void host_discard_input(int16_t channel);     // drop input still queued for the channel

// ---- Output
// One argument of a numbered message; host_print_message checks each conversion of
// the message text against the argument given for it.
struct MessageArg {
  enum Kind : uint8_t { kText, kInt, kLong, kChar } kind;
  union {
    const char* text;
    int64_t number;
  };
  MessageArg(const char* t) : kind(kText), text(t) {}
  MessageArg(char* t) : kind(kText), text(t) {}
  MessageArg(int16_t n) : kind(kInt), number(n) {}
  MessageArg(uint16_t n) : kind(kInt), number(n) {}
  MessageArg(int n) : kind(kInt), number(n) {}
  MessageArg(unsigned n) : kind(kInt), number(n) {}
  MessageArg(long n) : kind(kLong), number(n) {}   // for %ld
  static MessageArg character(char c) {
    MessageArg a(int(static_cast<unsigned char>(c)));
    a.kind = kChar;
    return a;
  }
};
// Print message `number` of the selected message file with its arguments. A message
// whose conversions do not match the arguments prints a clear error line instead and
// is logged; it never crashes the host.
void host_print_message_args(int16_t number, std::initializer_list<MessageArg> args);
template <class... A>
void host_print_message(int16_t number, A... args) {
  host_print_message_args(number, {MessageArg(args)...});
}
void host_print_text(const char* text);
void host_send_output(int16_t channel);
int16_t host_output_pending();                // nonzero when the current channel's buffer holds output

// ---- Message files
MessageFile* host_open_messages(const char* name);   // compiled file in the data directory
void host_select_messages(MessageFile* file);
void host_restore_messages();
void host_close_messages(MessageFile* file);
char host_option_char(int16_t number);
const char* host_option_text(int16_t number);
int32_t host_option_long(int16_t number, int32_t minimum, int32_t maximum);
const char* host_module_name(const char* description_file);
uint16_t host_text_size();                    // capacity of a message text, a setting
std::size_t host_dialogue_stack_size();       // the stack size a module's dialogues get; 0 = its default

// ---- Record files: keyed records of variable length, key 0 the text at offset 0,
// compared without regard to case. Results: nonzero when a record was found or written.
RecordFile* host_open_file(const char* name, uint16_t record_length);
void host_select_file(RecordFile* file);
void host_restore_file();
void host_close_file(RecordFile* file);
int16_t host_acquire(void* buffer, const void* key, int16_t key_number, int16_t operation);
int16_t host_first_record(void* buffer, int16_t key_number, int16_t operation);
int16_t host_next_record(void* buffer, int16_t key_number, int16_t operation);
int32_t host_position(int16_t key_number);    // absolute position of the current record
int16_t host_get_at(void* buffer, int32_t position, int16_t key_number);
int16_t host_insert_record(const void* record, uint16_t length);
int16_t host_update_record(const void* record, uint16_t length);   // the current record
int16_t host_delete_record();                                      // the current record
uint16_t host_record_length();                // length of the record read last
RecordFile* host_accounts_file();
void host_normalize_key(char* key);           // a 30-byte user key, in place

// ---- Users, keys, credits
int16_t host_has_key(const char* key);        // the current user holds it; "" is held by everyone
int16_t host_lookup_user(const char* text);   // -2 host prompted, wants more; -1 none; else found
void host_reset_lookup();
FoundUser* host_found_user();
// A send's credits: a true host_can_afford(n) holds n for the channel's send, against the
// balance less what the user's other sends in progress hold; host_charge(n, how) settles
// that send, charging n (0 releases the hold). While the send runs, host_charge_due(n)
// records what it owes if it ends now: a hang-up settles the send with that. No charge takes
// the balance below zero.
int16_t host_can_afford(int32_t amount);
void host_charge(int32_t amount, int16_t how);
void host_charge_due(int32_t amount);

// ---- Mail and files
int32_t host_mail_counter();                  // increase the mail counter durably; the new value
int16_t host_write_mail(const void* block, const char* recipient);   // MailHeader + text
// The events of an upload, in this order: starting (before any byte is received), received
// (the file arrived whole; not sent when it did not), over (the transfer dialogue ended).
inline constexpr int16_t kUploadStarting = 5;
inline constexpr int16_t kUploadReceived = 6;
inline constexpr int16_t kUploadOver = 8;
int16_t host_begin_upload(const char* what, const char* help, int16_t (*event)(int16_t code));
char* host_upload_path();                     // where the upload is stored; a module writes it
int16_t host_edit_text(uint16_t capacity, char* text, int16_t, int16_t, int16_t,
                       int16_t (*done)(int16_t abandoned), int16_t);
// Open a file of the data directory by a DOS-style path; nullptr when it cannot be
// opened or the path would leave the directory (logged). confined_to is a folder of the
// data directory ("" the directory itself) that the path must stay in. A file opened to
// be written is on disk, with its name when the open made it, once fclose returns 0 on a
// durable board; a rename is on disk when it returns nonzero.
FILE* host_open_data_file(const char* path, const char* mode, const char* confined_to = "");
int16_t host_rename_data_file(const char* from, const char* to);   // nonzero on success
int16_t host_remove_data_file(const char* path);                   // nonzero on success
const char* host_lists_folder();              // the folder distribution files live in
// The DOS-style names of the mail files: "EMAIL\<number>.ATT", the attachment of message
// number, and "EMAIL\CHAN<channel>.TMP", the file an upload on a channel is received into.
struct MailFileName {
  char text[32];
};
inline MailFileName host_attachment_name(int32_t number) {
  MailFileName name{};
  std::snprintf(name.text, sizeof name.text, "EMAIL\\%ld.ATT", long(number));
  return name;
}
inline MailFileName host_upload_name(int16_t channel) {
  MailFileName name{};
  std::snprintf(name.text, sizeof name.text, "EMAIL\\CHAN%d.TMP", int(channel));
  return name;
}

// ---- Control
int16_t host_register_module(const ModuleRegistration* registration);   // the module number
void host_add_global_command(int16_t (*handler)());
int16_t host_status();                        // the status being delivered
void host_default_status();
void host_inject_status(int16_t channel, int16_t status);
void host_switch_begin();
void host_switch_end();

// ---- Other
[[noreturn]] void host_fatal(const char* format, unsigned value);
uint16_t host_today();                        // packed DOS date
uint16_t host_now();                          // packed DOS time
// "MM/DD/YY" and "HH:MM". A text stays valid through the next kFormattedTexts - 1 calls of
// the same formatter, so several in one statement or argument list stand side by side.
inline constexpr std::size_t kFormattedTexts = 8;
const char* host_format_date(uint16_t date);
const char* host_format_time(uint16_t time);
// Record a condition in the audit log: what happened, and the channel it happened on.
void host_audit(const char* condition, const char* detail);

#pragma GCC visibility pop
