// The main menu: what a user meets on entering the module and comes back to after a form.
//
// The line that brought the user into the module is the first answer when it holds more
// than its selection character (type-ahead); every later answer is waited for. The loop
// ends only on X.
#include <cstring>
#include <strings.h>

#include "forms/form_file.h"
#include "forms/menus.h"
#include "forms/messages.h"
#include "forms/module.h"
#include "host/host_api.h"
#include "runtime/dialogue.h"

namespace {

// The rest of the entering line after its first character, when there is any.
char* type_ahead() {
  host_restore_input();
  char* line = host_input();
  if (line[0] == '\0' || line[1] == '\0') return nullptr;
  std::memmove(line, line + 1, std::strlen(line + 1) + 1);
  host_parse_input();
  host_restore_input();
  return line;
}

// Read the named form into the working record and open its menu when the user may see it.
bool pick_form(const char* name) {
  FormRecord* form = working_record();
  if (host_acquire(form, name, 0, kGetEqual) == 0) return false;
  if (host_has_key(form->key) == 0) return false;
  form_menu();
  return true;
}

}  // namespace

void main_menu() {
  host_print_message(MSG_VERSION_BANNER, kVersionText);
  if (host_has_key(g_forms.edit_key)) host_print_message(MSG_EDIT_KEY_NOTE);
  bool first_pass = true;
  for (;;) {
    host_print_message(MSG_MAIN_PROMPT);
    char* line = first_pass ? type_ahead() : nullptr;
    first_pass = false;
    if (line == nullptr) line = wait_for_line();
    trim_both(line);

    bool editor = host_has_key(g_forms.edit_key) != 0;
    if (strcasecmp(line, "X") == 0) {
      host_print_message(MSG_LEAVING);
      return;
    }
    if (line[0] == '\0') continue;
    if (line[0] == '?') {
      host_print_message(MSG_MAIN_HELP);
      if (editor) host_print_message(MSG_MAIN_HELP_NEW);
      continue;
    }
    if (strcasecmp(line, "LIST") == 0) {
      list_forms();
      continue;
    }
    if (editor && strcasecmp(line, "NEW") == 0) {
      create_form();
      continue;
    }
    if (!pick_form(line)) host_print_message(editor ? MSG_MAIN_NO_FORM : MSG_NO_SUCH_FORM);
  }
}
