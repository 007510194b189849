// Sending the form in the working record to every account or to a distribution list.
//
// NOTES ON THE DESIGN
//  (1) Every way out of a bulk send passes through the end of send_menu, which resets
//      the channel's attachment state: it never carries over into a later send.
//  (2) The distribution stream, the text buffer and the macro table of a send live in the
//      channel's ChannelFormState while the dialogue waits or yields, and are none at
//      every other time, so the hang-up routine can release what an abandoned send held.
//  (3) The distribution line and the account record are on the dialogue stack; nothing a
//      send needs across a stop is module-wide. The list-name buffer below is used only
//      between two stops.
//  (4) The send yields after every recipient. It never relies on the accounts file's
//      position across a stop: after each yield it stands on the last recipient again by
//      user-ID, or, when that account was deleted meanwhile, on the first user-ID after it.
//  (5) A charge is made once, after the send, and only when something was sent. A send
//      never gives credits: a negative list cost counts as 0 and is reported. The check
//      holds the cost with the host until the send is settled: every end after a check that
//      passed calls host_charge (0 when nothing went), and from the first delivery on the
//      host knows the charge is due (host_charge_due), so a hang-up in between settles it.
//  (6) A recipient whose account vanished between its choice and its read, or whose
//      message the host refused, is skipped and not counted; the send goes on.
#include "forms/send_bulk.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "forms/distribution_file.h"
#include "forms/form_file.h"
#include "forms/menus.h"
#include "forms/messages.h"
#include "forms/module.h"
#include "forms/recipients.h"
#include "forms/send_one.h"
#include "forms/send_pipeline.h"
#include "host/host_api.h"
#include "macro/macro_table.h"
#include "runtime/dialogue.h"

namespace {

inline constexpr const char* kSenderUnreadableLine =
    "\rYour own account cannot be read just now, so nothing was sent.\r";

// The list name being opened, with its extension and its folder (used between two stops).
char g_list_name[300];
char g_list_path[400];

char upper_first(const char* text) { return static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))); }

// The whole current line as typed, its words joined again.
char* current_line() {
  host_restore_input();
  return host_input();
}

// The answer to a question, used as typed. While ahead is set, the line in host_input is
// the one whose letter led here: the rest of it after that letter (and the spaces around
// the letter) is the answer, when there is any, and ahead stays set, so the next question
// may take the next letter of the same line. Otherwise ahead is cleared and the answer is
// the next line typed; only the letter that led here is ever taken ahead, never the tail of
// an answer typed on its own line. A caller asking the same question again clears ahead.
char* take_answer(bool* ahead) {
  if (*ahead) {
    char* input = current_line();
    std::size_t length = std::strlen(input);
    std::size_t skip = 0;
    while (input[skip] == ' ') ++skip;
    if (input[skip] != '\0') ++skip;
    while (input[skip] == ' ') ++skip;
    if (skip < length) {
      std::memmove(input, input + skip, length - skip + 1);
      host_parse_input();
      return current_line();
    }
    *ahead = false;
  }
  return wait_for_line();
}

// The text buffer of the whole send; without memory for it the sender is told and
// nothing is sent.
Made make_bulk_text_buffer() {
  if (make_text_buffer(current_form_state()) == Made::kMade) return Made::kMade;
  host_print_text(kNotDeliveredLine);
  return Made::kNoMemory;
}

// The blanks asked once for all recipients: a new table holding the sender's own
// predefined macros first, so that they are not taken for blanks. kGiven when every blank
// has a value; kCancelled when the sender abandoned, or the table cannot be made or the
// sender's account cannot be read (the sender is told). The send's holder releases the table.
Answer fill_in_blanks_once() {
  ChannelFormState* state = current_form_state();
  if (make_message_table(state) != Made::kMade) {
    host_print_text(kNotDeliveredLine);
    return Answer::kCancelled;
  }
  char sender[kUserIdSize];
  std::memcpy(sender, host_current_account()->user_id, kUserIdSize);
  sender[kUserIdSize - 1] = '\0';
  if (set_recipient_macros(sender, state->macros) == AccountRead::kVanished) {
    host_print_text(kSenderUnreadableLine);
    return Answer::kCancelled;
  }
  return fill_in_blanks(state->macros, working_record(), nullptr);
}

// What a recipient's message means for the rest of a bulk send.
enum class Next : int16_t {
  kStop = 0,     // the expansion failed, memory ran out, or the sender abandoned the blanks
  kGoOn = 1,     // delivered (counted in sent), or skipped: vanished (message 60) or refused
};

// Send the working record's form to one recipient, with a table of its own and the blanks
// asked when per recipient.
[[nodiscard]] Next send_to_recipient(const char* user_id, bool per_recipient, uint16_t* sent) {
  ChannelFormState* state = current_form_state();
  const FormRecord* form = working_record();
  SendResult result = SendResult::kNoMemory;
  if (!per_recipient || make_message_table(state) == Made::kMade) {
    result = send_form_message(state, form, user_id, form->description, per_recipient);
  }
  report_not_sent(result, state);
  if (result == SendResult::kDelivered) ++*sent;
  if (result == SendResult::kVanished) host_print_message(MSG_SKIPPED_NO_USER, user_id);
  return result == SendResult::kDelivered || result == SendResult::kVanished ||
                 result == SendResult::kRefused
             ? Next::kGoOn
             : Next::kStop;
}

// Case folding as the accounts file orders its keys.
int compare_keys(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = std::tolower(static_cast<unsigned char>(*a));
    int cb = std::tolower(static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

// Stand on the account after the one with this user-ID. 1 when there is one.
int16_t next_account_after(const char* user_id) {
  host_select_file(host_accounts_file());
  int16_t found = host_acquire(nullptr, make_user_key(user_id), 0, kGetEqual);
  if (found != 0) {
    found = host_next_record(nullptr, 0, kNextKeyOnly);
  } else {
    // The account was deleted while the send yielded: the first user-ID after it.
    char key[kUserIdSize];
    std::memcpy(key, make_user_key(user_id), kUserIdSize);
    found = host_first_record(nullptr, 0, kFirstKeyOnly);
    while (found != 0 && compare_keys(make_user_key(host_accounts_file()->record_buffer), key) <= 0) {
      found = host_next_record(nullptr, 0, kNextKeyOnly);
    }
  }
  host_restore_file();
  return found;
}

// Read the account the accounts file stands on into record. 1 when read.
int16_t read_current_account(AccountRecord* record) {
  host_select_file(host_accounts_file());
  int16_t read = host_get_at(record, host_position(0), 0);
  host_restore_file();
  record->user_id[kUserIdSize - 1] = '\0';
  return read;
}

// Open a typed list name inside the lists folder; nullptr when it cannot be opened.
FILE* open_distribution_file(const char* name) {
  if (distribution_name_acceptable(name) == 0) {
    host_audit("DISTRIBUTION FILE REFUSED: PATH LEAVES THE LISTS FOLDER", name);
    return nullptr;
  }
  const char* folder = host_lists_folder();
  std::size_t folder_length = std::strlen(folder);
  if (folder_length + std::strlen(name) + 2 > sizeof g_list_path) return nullptr;
  std::memcpy(g_list_path, folder, folder_length);
  std::size_t at = folder_length;
  if (at > 0) g_list_path[at++] = '\\';
  std::strcpy(g_list_path + at, name);
  FILE* stream = host_open_data_file(g_list_path, "r", folder);
  if (stream == nullptr) {
    // Boards keep DOS names: a name typed in lower case also finds the upper-case file.
    for (char* p = g_list_path + at; *p != '\0'; ++p) {
      *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    stream = host_open_data_file(g_list_path, "r", folder);
  }
  return stream;
}

// Close the list.
void end_list_send() {
  ChannelFormState* state = current_form_state();
  std::fclose(state->distribution);
  state->distribution = nullptr;
}

// After a recipient: from the first delivery on, the whole charge is due.
void note_charge_due(uint16_t sent, int32_t charge) {
  if (sent > 0) host_charge_due(charge);
}

// Settle the send's held credits: the charge once for the whole send when something was
// sent, else nothing; and report the count.
void finish_send(uint16_t sent, int32_t charge) {
  host_charge(sent > 0 ? charge : 0, 1);
  host_print_message(MSG_SEND_SUMMARY, static_cast<int16_t>(sent));
}

}  // namespace

void send_menu(bool to_all_users) {
  bool ahead = true;   // host_input is the form menu's line, whose letter led here
  bool per_recipient = false;
  for (bool asked = false;; asked = true) {
    if (asked) ahead = false;
    host_print_message(MSG_BLANKS_HOW_PROMPT);
    char answer = upper_first(take_answer(&ahead));
    if (answer == '?') {
      host_print_message(MSG_BLANKS_HOW_HELP);
    } else if (answer == 'Y' || answer == 'N') {
      per_recipient = answer == 'Y';
      break;
    } else if (answer == 'X') {
      host_print_message(MSG_NOT_SENT);
      reset_attachment_state(current_form_state());
      return;
    }
  }

  FormRecord* form = working_record();
  if (form->default_file[0] != '\0') {
    host_print_message(MSG_HAS_DEFAULT_FILE, form->default_file);
    prompt_until_typed(MSG_REFERENCE_PROMPT);
    ahead = false;
    ChannelFormState* state = current_form_state();
    if (upper_first(current_line()) == 'Y') {
      state->attach = 1;
      state->from_default = 1;
      state->by_reference = 1;
    }
  } else {
    current_form_state()->attach = 0;
  }

  if (to_all_users) {
    send_to_all_users(per_recipient);
  } else {
    FILE* stream = nullptr;
    if (ask_distribution_file(&stream, ahead) == Answer::kCancelled) {
      host_print_message(MSG_NOT_SENT);
    } else {
      send_to_list(per_recipient, stream);
    }
  }
  reset_attachment_state(current_form_state());
}

Answer ask_distribution_file(FILE** stream, bool ahead) {
  host_print_message(MSG_DIST_INTRO);
  *stream = nullptr;
  for (bool asked = false;; asked = true) {
    if (asked) ahead = false;
    host_print_message(MSG_DIST_PROMPT);
    char* line = take_answer(&ahead);
    char answer = upper_first(line);
    if (answer == '\0') continue;
    if (answer == '?') {
      host_print_message(MSG_DIST_HELP);
      continue;
    }
    if (answer == 'X' && line[1] == '\0') return Answer::kCancelled;
    FILE* opened = nullptr;
    if (distribution_file_name(line, g_list_name, sizeof g_list_name) != 0) {
      opened = open_distribution_file(g_list_name);
    }
    if (opened == nullptr) {
      host_print_message(MSG_DIST_CANNOT_OPEN);
      continue;
    }
    for (char* p = g_list_name; *p != '\0'; ++p) {
      *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    host_print_message(MSG_DIST_OPEN, g_list_name);
    *stream = opened;
    return Answer::kGiven;
  }
}

void send_to_all_users(bool per_recipient) {
  if (host_can_afford(g_forms.bulk_charge) == 0) {
    host_print_message(MSG_CANNOT_AFFORD);
    return;
  }
  SendBuffersHeld buffers(current_form_state());
  if (per_recipient) {
    host_print_message(MSG_SENDING_PER_RECIPIENT);
  } else {
    if (fill_in_blanks_once() == Answer::kCancelled) {
      host_charge(0, 1);
      return;
    }
    host_print_message(MSG_SENDING_ONCE);
  }

  host_select_file(host_accounts_file());
  int16_t more = host_first_record(nullptr, 0, kFirstKeyOnly);
  host_restore_file();
  if (make_bulk_text_buffer() != Made::kMade) more = 0;

  uint16_t sent = 0;
  AccountRecord record;
  while (more != 0) {
    if (read_current_account(&record) == 0) break;
    host_print_message(MSG_PREPARING, record.user_id);
    if (send_to_recipient(record.user_id, per_recipient, &sent) == Next::kStop) break;
    note_charge_due(sent, g_forms.bulk_charge);
    dialogue_yield();
    more = next_account_after(record.user_id);
  }

  finish_send(sent, g_forms.bulk_charge);
}

void send_to_list(bool per_recipient, FILE* stream) {
  ChannelFormState* state = current_form_state();
  state->distribution = stream;
  SendBuffersHeld buffers(state);
  char line[kDistributionLineSize];

  bool usable = false;
  bool held = false;
  int32_t cost = 0;
  char* field = read_distribution_line(stream, line) != 0 ? distribution_field(line) : nullptr;
  if (field == nullptr) {
    host_print_message(MSG_DIST_NOT_A_LIST);
  } else if (field[0] != '\0' && host_has_key(field) == 0) {
    host_print_message(MSG_DIST_KEY_MISSING);
  } else if ((field = read_distribution_line(stream, line) != 0 ? distribution_field(line)
                                                                 : nullptr) == nullptr) {
    host_print_message(MSG_DIST_NOT_A_LIST);
  } else {
    cost = distribution_cost(field);
    if (cost < 0) {
      host_audit("DISTRIBUTION FILE WITH A NEGATIVE COST, CHARGED AS 0", field);
      cost = 0;
    }
    held = host_can_afford(cost) != 0;
    if (!held) {
      host_print_message(MSG_CANNOT_AFFORD);
    } else if (per_recipient) {
      host_print_message(MSG_SENDING_PER_RECIPIENT);
      usable = true;
    } else if (fill_in_blanks_once() == Answer::kGiven) {
      host_print_message(MSG_SENDING_ONCE);
      usable = true;
    }
  }
  if (!usable) {
    if (held) host_charge(0, 1);
    end_list_send();
    return;
  }

  uint16_t sent = 0;
  bool more = make_bulk_text_buffer() == Made::kMade;
  while (more) {
    line[0] = '\0';
    int16_t read = read_distribution_line(current_form_state()->distribution, line);
    trim_both(line);
    trim_non_alnum_tail(line);
    if (std::strlen(line) >= 2) {
      if (lookup_user_id(line) == Lookup::kFound) {
        host_print_message(MSG_PREPARING, line);
        if (send_to_recipient(line, per_recipient, &sent) == Next::kStop) break;
        note_charge_due(sent, cost);
      } else {
        host_print_message(MSG_SKIPPED_NO_USER, line);
      }
    }
    if (read == 0) break;
    dialogue_yield();
  }

  end_list_send();
  finish_send(sent, cost);
}
