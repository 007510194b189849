// The form menu: view and send the form in the working record; edit-key holders also
// change or delete it.
//
// Invariants:
//  (1) The channel's marker is 1 while the menu waits for a command, 2 while F, K, M or
//      T changes the form, and 0 when the menu returns (after X, or after E deleted).
//  (2) F, K, M and T change nothing while another channel holds a form of this name
//      (its marker above 0): they print message 20 instead. E and the send commands
//      consult no marker.
//  (3) Every change is made to the working record and written at once by name; the
//      stored record is located again right before each read, write or delete.
#include <cctype>
#include <cstring>
#include <strings.h>

#include "forms/form_file.h"
#include "forms/menus.h"
#include "forms/messages.h"
#include "forms/module.h"
#include "forms/send_bulk.h"
#include "forms/send_one.h"
#include "host/host_api.h"
#include "runtime/dialogue.h"

namespace {

inline constexpr std::size_t kMaxDefaultFile = 63;
inline constexpr std::size_t kMaxKeyName = 15;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool holds_edit_key() { return host_has_key(g_forms.edit_key) != 0; }

// An answer that leaves a field as it is: an empty line or X.
bool keeps_field(const char* line) { return line[0] == '\0' || strcasecmp(line, "X") == 0; }

// Copy at most limit characters of line, upper-cased, into a field of limit + 1 bytes.
void store_upper(char* field, const char* line, std::size_t limit) {
  std::size_t length = strnlen(line, limit);
  for (std::size_t i = 0; i < length; ++i) {
    field[i] = char(std::toupper(static_cast<unsigned char>(line[i])));
  }
  std::memset(field + length, 0, limit + 1 - length);
}

void show_summary() {
  FormRecord* form = working_record();
  host_print_message(MSG_FORM_SUMMARY, form->name, form->description, default_file_text());
  if (holds_edit_key()) host_print_message(MSG_FORM_KEY, form->key);
}

// True when another channel holds the form, after telling the user so.
bool refused() {
  if (highest_use_by_others(working_record()->name, host_channel()) == 0) return false;
  host_print_message(MSG_FORM_IN_USE);
  return true;
}

void view_text() {
  host_print_message(MSG_FORM_TEXT_HEADING);
  host_print_text(form_text(working_record()));
  host_print_text("\r");
}

// E: true when the user confirmed and the form is gone from the file.
bool delete_form() {
  host_print_message(MSG_DELETE_PROMPT);
  char* line = wait_for_line();
  if (std::toupper(static_cast<unsigned char>(line[0])) != 'Y') return false;
  if (host_acquire(nullptr, working_record()->name, 0, kGetEqual) != 0) host_delete_record();
  mark_channel(0);
  host_print_message(MSG_DELETED);
  return true;
}

void set_default_file() {
  host_print_message(MSG_DEFAULT_FILE_PROMPT);
  char* line = wait_for_line();
  if (keeps_field(line)) return;
  FormRecord* form = working_record();
  if (is_letter(line[0])) {
    store_upper(form->default_file, line, kMaxDefaultFile);
    save_current_form();
  } else if (std::strcmp(line, "-") == 0) {
    form->default_file[0] = '\0';
    save_current_form();
  }
}

void set_key() {
  host_print_message(MSG_KEY_PROMPT);
  char* line = wait_for_line();
  if (keeps_field(line) || !is_letter(line[0])) return;
  store_upper(working_record()->key, line, kMaxKeyName);
  save_current_form();
}

// Put the stored text back into the working record after an abandoned edit.
void undo_edit() {
  FormRecord* form = working_record();
  if (host_acquire(nullptr, form->name, 0, kGetEqual) == 0) {
    report_condition("MAJOR INTERNAL FILE CONFUSION");
    return;
  }
  std::size_t length = host_record_length();
  std::size_t stored = length > kFormFixedPart ? length - kFormFixedPart : 0;
  if (stored > g_forms.text_size) stored = g_forms.text_size;
  char* text = form_text(form);
  std::memcpy(text, g_forms.forms->record_buffer + kFormFixedPart, stored);
  if (stored == 0) {
    text[0] = '\0';
  } else {
    text[stored - 1] = '\0';
  }
}

void edit_text() {
  if (run_editor() == EditEnd::kCompleted) {
    save_current_form();
  } else {
    undo_edit();
  }
}

void change_description() {
  if (ask_description() == Answer::kCancelled) return;
  host_print_message(MSG_DESCRIPTION_STORED);
  save_current_form();
}

// Run a change command: refused while another channel holds the form, marker 2 during.
void run_change(void (*change)()) {
  if (refused()) return;
  mark_channel(2);
  change();
  mark_channel(1);
}

}  // namespace

void form_menu() {
  mark_channel(1);
  show_summary();
  for (;;) {
    bool editor = holds_edit_key();
    host_print_message(editor ? MSG_FORM_MENU_EDIT : MSG_FORM_MENU);
    dialogue_wait_line();
    host_begin_commands();
    char command = host_next_command_char();
    switch (command) {
      case '?': show_summary(); break;
      case 'A': send_menu(true); break;
      case 'D': send_menu(false); break;
      case 'W': send_to_one_user(); break;
      case 'V': view_text(); break;
      case 'X': mark_channel(0); return;
      case 'E':
        if (editor && delete_form()) return;
        break;
      case 'F':
        if (editor) run_change(set_default_file);
        break;
      case 'K':
        if (editor) run_change(set_key);
        break;
      case 'M':
        if (editor) run_change(edit_text);
        break;
      case 'T':
        if (editor) {
          host_print_message(MSG_DESCRIPTION_NOW, working_record()->description);
          run_change(change_description);
        }
        break;
      default: break;
    }
  }
}
