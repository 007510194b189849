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
//      on the dialogue stack or in the channel's macro table.
#include "forms/recipients.h"

#include <cctype>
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
  FieldText out{};
  std::size_t n = strnlen(field, room);
  if (n >= sizeof out.text) n = sizeof out.text - 1;
  std::memcpy(out.text, field, n);
  return out;
}

// The fifteen account macros of one side ("TO" or "FROM"), in their fixed order.
void set_account_macros(MacroTable* table, const char* side, const AccountRecord& a) {
  struct TextField {
    const char* suffix;
    const char* field;
    std::size_t room;
  };
  char name[16];
  char number[24];
  auto set = [&](const char* suffix, const char* value) {
    std::snprintf(name, sizeof name, "%s%s", side, suffix);
    set_macro(table, name, value);
  };
  const TextField texts[] = {
      {"USERID", a.user_id, sizeof a.user_id},    {"REALNAME", a.real_name, sizeof a.real_name},
      {"ADDR1", a.address1, sizeof a.address1},   {"ADDR2", a.address2, sizeof a.address2},
      {"ADDR3", a.address3, sizeof a.address3},   {"ADDR4", a.address4, sizeof a.address4},
      {"PHONE", a.phone, sizeof a.phone},         {"BDAY", a.birthday, sizeof a.birthday},
  };
  for (const TextField& t : texts) set(t.suffix, field_text(t.field, t.room).text);
  set("CREDATE", host_format_date(a.creation_date));
  set("USEDATE", host_format_date(a.last_use_date));
  set("CLASS", field_text(a.class_name, sizeof a.class_name).text);
  std::snprintf(number, sizeof number, "%d", int(a.days_left));
  set("DAYSLEFT", number);
  std::snprintf(number, sizeof number, "%ld", long(a.credits));
  set("CREDS", number);
  std::snprintf(number, sizeof number, "%ld", long(a.total_credits));
  set("TOTCREDS", number);
  std::snprintf(number, sizeof number, "%ld", long(a.total_paid));
  set("TOTPAID", number);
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

int16_t lookup_user_id(char* text) {
  if (!fits_user_key(text)) return 0;
  RecordFile* accounts = host_accounts_file();
  host_select_file(accounts);
  int16_t found = host_acquire(nullptr, make_user_key(text), 0, kGetEqual) != 0;
  if (found) {
    std::size_t n = strnlen(accounts->record_buffer, kUserIdSize - 1);
    std::memcpy(text, accounts->record_buffer, n);
    std::memset(text + n, 0, kUserIdSize - n);
  }
  host_restore_file();
  return found;
}

int16_t set_recipient_macros(const char* user_id, MacroTable* table, int16_t* wrap_width) {
  AccountRecord recipient{};
  int16_t found = 0;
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
    return 0;
  }
  if (wrap_width != nullptr) *wrap_width = int16_t(int(recipient.screen_width) - 6);

  set_macro(table, "TIME", host_format_time(host_now()));
  set_macro(table, "DATE", host_format_date(host_today()));
  set_account_macros(table, "TO", recipient);
  set_account_macros(table, "FROM", *host_current_account());
  return 1;
}

int16_t fill_in_blanks(const char* recipient) {
  MacroTable* table = current_form_state()->macros;
  char* position = form_text(working_record());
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
  return abandoned ? 1 : 0;
}
