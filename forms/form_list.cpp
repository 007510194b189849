// The form list: every form whose key the user holds, in name order.
//
// The listing yields after every record, so other channels run between records and may
// move the form file's position, create forms or delete them. After each yield it
// positions the file again by the name of the form just read; when that form has been
// deleted meanwhile, it goes on from the first stored name greater than it. Every step
// moves strictly forward in name order, so the listing neither repeats nor loops.
#include <strings.h>

#include "forms/form_file.h"
#include "forms/menus.h"
#include "forms/messages.h"
#include "forms/module.h"
#include "host/host_api.h"
#include "runtime/dialogue.h"

namespace {

// Position the form file on the first form whose name is greater than name; false when
// there is none.
bool position_after(const char* name) {
  const auto* current = reinterpret_cast<const FormRecord*>(g_forms.forms->record_buffer);
  int16_t found = host_first_record(nullptr, 0, kFirstKeyOnly);
  while (found != 0 && strncasecmp(current->name, name, sizeof current->name) <= 0) {
    found = host_next_record(nullptr, 0, kNextKeyOnly);
  }
  return found != 0;
}

}  // namespace

void list_forms() {
  host_print_message(MSG_LIST_HEADING);
  bool shown = false;
  FormRecord* form = working_record();
  bool more = host_first_record(nullptr, 0, kFirstKeyOnly) != 0;
  while (more) {
    host_get_at(form, host_position(0), 0);
    if (host_has_key(form->key)) {
      host_print_message(MSG_LIST_LINE, form->name, form->description);
      shown = true;
    }
    dialogue_yield();
    if (host_acquire(nullptr, form->name, 0, kGetEqual) != 0) {
      more = host_next_record(nullptr, 0, kNextKeyOnly) != 0;
    } else {
      more = position_after(form->name);
    }
  }
  if (!shown) host_print_message(MSG_LIST_EMPTY);
}
