// Recipient lookup, the predefined macros of a message, and blank filling.
//
// Invariants:
//  (1) The user key is one module-wide 30-byte buffer; it is built and used within one
//      call, never across a stop of the dialogue.
//  (2) No text longer than 29 characters reaches the user key: a longer user-ID text
//      names no account.
//  (3) Texts read from an account record are taken only up to the end of their field,
//      whether or not the field holds a terminator.
//  (4) fill_in_blanks stops only in dialogue_wait_line; what it keeps across a stop is
//      on the dialogue stack or in the table and form its caller passed (the channel's
//      macro table and working record, which outlive the stop).
//  (5) Every predefined value comes from stored data (an account, the clock) and is set
//      literal: a user who puts @@ or ~ into a field of his account sees them in the mail,
//      and no one's values are expanded into it. The blank answers the sender types are
//      macro text.
#include "forms/recipients.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "forms/form_file.h"
#include "forms/messages.h"
#include "forms/module.h"
#include "host/host_api.h"
#include "runtime/dialogue.h"

namespace {

char g_user_key[kUserIdSize];

// A field of an account record as a terminated text (at most size - 1 bytes of it).
struct FieldText {
  char text[64];
};

FieldText field_text(const char* field, std::size_t room) {
  FieldText out;
  std::size_t n = strnlen(field, room);
  if (n >= sizeof out.text) n = sizeof out.text - 1;
  std::memcpy(out.text, field, n);
  out.text[n] = '\0';
  return out;
}

// The names of the predefined macros, in the order they are set: TIME, DATE, then the
// fifteen of the recipient and the fifteen of the sender in the same field order.
constexpr int kAccountMacros = 15;
constexpr const char* kToNames[kAccountMacros] = {
    "TOUSERID", "TOREALNAME", "TOADDR1",   "TOADDR2",    "TOADDR3",   "TOADDR4",    "TOPHONE",  "TOBDAY",
    "TOCREDATE", "TOUSEDATE", "TOCLASS", "TODAYSLEFT", "TOCREDS", "TOTOTCREDS", "TOTOTPAID"};
constexpr const char* kFromNames[kAccountMacros] = {
    "FROMUSERID",  "FROMREALNAME", "FROMADDR1",   "FROMADDR2",    "FROMADDR3",   "FROMADDR4",
    "FROMPHONE",   "FROMBDAY",     "FROMCREDATE", "FROMUSEDATE",  "FROMCLASS",   "FROMDAYSLEFT",
    "FROMCREDS",   "FROMTOTCREDS", "FROMTOTPAID"};
// Where a table made for one send holds them: after the seed entry, in their order.
constexpr uint16_t kTimeSlot = 1;
constexpr uint16_t kDateSlot = 2;
constexpr uint16_t kToSlot = 3;
constexpr uint16_t kFromSlot = kToSlot + kAccountMacros;

// A number as "%d" / "%ld" print it, without the formatting machinery.
struct NumberText {
  char text[24];
};

NumberText number_text(long value) {
  NumberText out{};
  auto [end, ec] = std::to_chars(out.text, out.text + sizeof out.text - 1, value);
  (void)ec;   // 24 bytes hold any long
  *end = '\0';
  return out;
}

// The fifteen account macros of one side, in their fixed order, from slot first on.
void set_account_macros(MacroTable* table, const char* const* names, uint16_t first, const AccountRecord& a) {
  auto set = [&](int k, const char* value) { set_literal_macro_at(table, uint16_t(first + k), names[k], value); };
  set(0, field_text(a.user_id, sizeof a.user_id).text);
  set(1, field_text(a.real_name, sizeof a.real_name).text);
  set(2, field_text(a.address1, sizeof a.address1).text);
  set(3, field_text(a.address2, sizeof a.address2).text);
  set(4, field_text(a.address3, sizeof a.address3).text);
  set(5, field_text(a.address4, sizeof a.address4).text);
  set(6, field_text(a.phone, sizeof a.phone).text);
  set(7, field_text(a.birthday, sizeof a.birthday).text);
  set(8, host_format_date(a.creation_date));
  set(9, host_format_date(a.last_use_date));
  set(10, field_text(a.class_name, sizeof a.class_name).text);
  set(11, number_text(a.days_left).text);
  set(12, number_text(long(a.credits)).text);
  set(13, number_text(long(a.total_credits)).text);
  set(14, number_text(long(a.total_paid)).text);
}

// A user-ID text fits the user key only with its terminator inside the 30 bytes.
bool fits_user_key(const char* text) { return strnlen(text, kUserIdSize) < kUserIdSize; }

}  // namespace

char* make_user_key(const char* user_id) {
  std::memset(g_user_key, 0, sizeof g_user_key);
  std::size_t n = strnlen(user_id, kUserIdSize - 1);
  std::memcpy(g_user_key, user_id, n);
  host_normalize_key(g_user_key);
  return g_user_key;
}

Lookup lookup_user_id(char* text) {
  if (!fits_user_key(text)) return Lookup::kNoAccount;
  RecordFile* accounts = host_accounts_file();
  host_select_file(accounts);
  bool found = host_acquire(nullptr, make_user_key(text), 0, kGetEqual) != 0;
  if (found) {
    std::size_t n = strnlen(accounts->record_buffer, kUserIdSize - 1);
    std::memcpy(text, accounts->record_buffer, n);
    std::memset(text + n, 0, kUserIdSize - n);
  }
  host_restore_file();
  return found ? Lookup::kFound : Lookup::kNoAccount;
}

AccountRead set_recipient_macros(const char* user_id, MacroTable* table, int16_t* wrap_width) {
  AccountRecord recipient{};
  bool found = false;
  if (fits_user_key(user_id)) {
    host_select_file(host_accounts_file());
    found = host_acquire(&recipient, make_user_key(user_id), 0, kGetEqual) != 0;
    host_restore_file();
  }
  if (!found) {
    char condition[96];
    std::snprintf(condition, sizeof condition, "VANISHING USER ERROR: %s",
                  field_text(user_id, kUserIdSize).text);
    host_audit(condition, "");
    return AccountRead::kVanished;
  }
  if (wrap_width != nullptr) *wrap_width = int16_t(int(recipient.screen_width) - 6);

  set_literal_macro_at(table, kTimeSlot, "TIME", host_format_time(host_now()));
  set_literal_macro_at(table, kDateSlot, "DATE", host_format_date(host_today()));
  set_account_macros(table, kToNames, kToSlot, recipient);
  set_account_macros(table, kFromNames, kFromSlot, *host_current_account());
  return AccountRead::kRead;
}

Answer fill_in_blanks(MacroTable* table, const FormRecord* form, const char* recipient) {
  // The scanner only reads the text; it takes a writable position for its other callers.
  char* position = const_cast<char*>(form_text(form));
  char name[kMaxMacroName + 1];
  bool introduced = false;
  bool abandoned = false;
  bool has_recipient = recipient != nullptr && recipient[0] != '\0';

  while (*position != '\0' && !abandoned) {
    position = next_blank(table, position, name);
    if (name[0] == '\0') continue;
    if (!introduced) {
      host_print_message(MSG_BLANKS_INTRO);
      introduced = true;
    }
    for (;;) {
      host_print_message(MSG_BLANK_PROMPT, name);
      dialogue_wait_line();
      const char* line = host_input();
      char first = char(std::toupper(static_cast<unsigned char>(line[0])));
      if (first == '\0') continue;
      if (first == '?') {
        host_print_message(MSG_BLANK_HELP, name);
        if (has_recipient) host_print_message(MSG_BLANK_RECIPIENT, recipient);
        continue;
      }
      if (first == 'X' && line[1] == '\0') {
        host_print_message(MSG_ABANDON_PROMPT);
        dialogue_wait_line();
        if (std::toupper(static_cast<unsigned char>(host_input()[0])) == 'Y') {
          host_print_message(MSG_NOT_SENT);
          abandoned = true;
          break;
        }
        host_print_text("\r");
        continue;
      }
      if (host_input_rating() >= 2) {
        host_print_message(MSG_ANSWER_REFUSED);
        continue;
      }
      set_macro(table, name, line);
      break;
    }
  }
  return abandoned ? Answer::kCancelled : Answer::kGiven;
}
