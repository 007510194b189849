// Creation of a new form: name, description, then its text in the host's editor.
//
// From the moment a name is accepted until creation ends, the channel's marker is 2 with
// that name in its working record, so no other channel can accept the same name; once
// the form is stored, the file itself refuses it. A new form starts with an empty
// default file and an empty key (a form every user may see), and is stored before its
// text is written, so an abandoned editor leaves it stored with an empty text. When the
// file refuses the new record, creation says so and ends before the editor, so that no
// text is written for a form that is not stored. The editor starts at the line typed after
// message 29, never at one the host marks as no answer (a global command took the line).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "forms/form_file.h"
#include "forms/menus.h"
#include "forms/messages.h"
#include "forms/module.h"
#include "forms/send_one.h"
#include "host/host_api.h"
#include "runtime/dialogue.h"

namespace {

inline constexpr uint16_t kNewFormLength = kFormFixedPart + 1;

// Ask for the new form's name until one is accepted (true, the name is in the working
// record and the marker is 2) or the user cancels (false).
bool ask_new_name() {
  for (;;) {
    host_print_message(MSG_NEW_NAME_PROMPT);
    char* line = wait_for_line();
    if (line[0] == '\0') continue;
    if (line[0] == '?') {
      host_print_message(MSG_NEW_NAME_HELP);
      continue;
    }
    if (strcasecmp(line, "X") == 0) return false;
    if (strcasecmp(line, "LIST") == 0 || strcasecmp(line, "NEW") == 0) {
      host_print_message(MSG_NAME_IS_MENU_WORD);
      continue;
    }
    if (host_acquire(nullptr, line, 0, kGetEqual) != 0) {
      host_print_message(MSG_NAME_TAKEN);
      continue;
    }
    if (highest_use_by_others(line, kSkipNone) > 0) {
      host_print_message(MSG_FORM_IN_USE);
      continue;
    }
    if (name_unacceptable(line)) {
      host_print_message(MSG_NAME_UNACCEPTABLE);
      continue;
    }
    FormRecord* form = working_record();
    std::memset(form->name, 0, sizeof form->name);
    for (std::size_t i = 0; line[i] != '\0'; ++i) {
      form->name[i] = char(std::toupper(static_cast<unsigned char>(line[i])));
    }
    mark_channel(2);
    return true;
  }
}

}  // namespace

void create_form() {
  host_print_message(MSG_CREATING);
  if (!ask_new_name()) {
    host_print_message(MSG_CANCELLED);
    mark_channel(0);
    return;
  }
  if (ask_description() == Answer::kCancelled) {   // it has said "Cancelled" itself
    mark_channel(0);
    return;
  }
  FormRecord* form = working_record();
  std::memset(form->default_file, 0, sizeof form->default_file);
  std::memset(form->key, 0, sizeof form->key);
  form_text(form)[0] = '\0';
  if (host_insert_record(form, kNewFormLength) == 0) {
    char condition[64];
    std::snprintf(condition, sizeof condition, "UNABLE TO STORE NEW FORM: %.12s", form->name);
    report_condition(condition);
    mark_channel(0);
    return;
  }

  prompt_until_typed(MSG_TEXT_INTRO);   // a global command's line does not start the editor
  if (run_editor() == EditEnd::kCompleted) save_current_form();
  host_print_message(MSG_FORM_STORED);
  mark_channel(0);
}
