// The description prompt and the routines that run the host's editor on the working
// record's text. ask_description and run_editor are dialogue code; start_editor and
// editor_done run in the host's context and never stop.
#include <cctype>
#include <cstring>

#include "forms/form_file.h"
#include "forms/menus.h"
#include "forms/messages.h"
#include "forms/module.h"
#include "host/host_api.h"
#include "runtime/dialogue.h"

namespace {

inline constexpr std::size_t kMaxDescription = 50;

}  // namespace

// Loops until the user gives a description or cancels. It changes only the working record, so
// storing it is left to the caller.
Answer ask_description() {
  FormRecord* form = working_record();
  host_print_message(MSG_DESCRIPTION_OF, form->name);
  for (;;) {
    host_print_message(MSG_DESCRIPTION_PROMPT);
    char* line = wait_for_line();
    char first = char(std::toupper(static_cast<unsigned char>(line[0])));
    if (first == '\0') continue;
    if (first == '?') {
      host_print_message(MSG_DESCRIPTION_HELP);
      continue;
    }
    if (first == 'X') {
      host_print_message(MSG_CANCELLED);
      return Answer::kCancelled;
    }
    if (host_input_rating() > 1) {
      host_print_message(MSG_ANSWER_REFUSED);
      continue;
    }
    std::size_t length = strnlen(line, kMaxDescription);
    std::memcpy(form->description, line, length);
    // Clearing the rest of the 64-byte field terminates the text and removes what a longer old
    // description left; 50 characters leave 14 zero bytes.
    std::memset(form->description + length, 0, sizeof form->description - length);
    return Answer::kGiven;
  }
}

int16_t start_editor() {
  host_edit_text(g_forms.text_size, form_text(working_record()), 0, 0, 0, editor_done, 0);
  return 1;
}

// The dialogue stops in the call-out while the host edits the working record's text in place. By
// the time it resumes, editor_done has recorded the outcome in this channel's flags.
EditEnd run_editor() {
  dialogue_call_out(start_editor);
  const int16_t channel = host_channel();
  // Cleared on resuming, because from here the caller deals with the text: both callers save a
  // completed edit at once, without stopping in between.
  g_forms.edit_unstored[channel] = 0;
  return g_forms.editor_abandoned[channel] == 0 ? EditEnd::kCompleted : EditEnd::kAbandoned;
}

int16_t editor_done(int16_t abandoned) {
  host_user_state()->module_state = g_forms.module_number;
  g_forms.editor_abandoned[host_channel()] = abandoned != 0 ? 1 : 0;
  // Marks a completed text as not yet stored for the time between this callback and the dialogue's
  // resumption in run_editor.
  g_forms.edit_unstored[host_channel()] = abandoned != 0 ? 0 : 1;
  // The module's message file is selected only for this one print, and the previous selection is
  // restored before returning to the host.
  host_select_messages(g_forms.messages);
  host_print_message(abandoned != 0 ? MSG_EDITOR_ABANDONED : MSG_EDITOR_DONE);
  host_send_output(host_channel());
  host_restore_messages();
  return 1;
}
