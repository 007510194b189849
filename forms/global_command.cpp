// The global send command: "<command character>F NAME USER-ID" from anywhere on the board.
//
// NOTES ON THE DESIGN
//  (1) The command runs inside one call from the host, in the host's context: it never
//      waits, asks nothing, and calls no dialogue operation. Blanks expand as
//      "<Not defined>".
//  (2) It works on a ChannelFormState of its own, not the channel's: a send that the
//      same channel's dialogue has stopped in the middle of finds its buffer, table,
//      width and attachment state exactly as it left them.
//  (3) The form is read into the module's spare record buffer; the channel's scratch
//      area (its working record) is not touched.
//  (4) The form name is held in 18 bytes: a longer second word cannot name a form and
//      draws message 12; the recipient text runs to the end of the line.
//  (5) A default file goes only by reference: the command never copies, so never yields.
//      The channel's copy record (a copy its dialogue has stopped in) is left as it was.
//  (6) Every way out after the record and message files were selected selects the
//      previous ones again.
#include "forms/global_command.h"

#include <cctype>
#include <cstring>

#include "forms/form_file.h"
#include "forms/messages.h"
#include "forms/module.h"
#include "forms/recipients.h"
#include "forms/send_pipeline.h"
#include "host/host_api.h"

namespace {

inline constexpr std::size_t kFormNameBuffer = 18;

// The command's own send state; one suffices, as the command never stops.
ChannelFormState g_command_state;

// Copy the recipient text (the rest of the line) into a user-ID buffer, without spaces
// at its end. False when it is empty or longer than a user-ID can be.
[[nodiscard]] bool take_recipient_text(const char* text, char* recipient) {
  while (*text == ' ') ++text;
  std::size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == ' ') --length;
  if (length == 0 || length >= kUserIdSize) return false;
  std::memcpy(recipient, text, length);
  recipient[length] = '\0';
  return true;
}

// Prepare and deliver the form in the spare record buffer to recipient; message 47, 40,
// 70 or the plain line. A default file goes by reference.
void send_spare_form(const FormRecord* form, const char* recipient) {
  ChannelFormState* state = &g_command_state;
  *state = ChannelFormState{};
  if (form->default_file[0] != '\0') {
    state->attach = 1;
    state->from_default = 1;
    state->by_reference = 1;
  }
  SendResult result = send_single_message(state, form, recipient, form->description, false);
  if (result == SendResult::kDelivered) host_print_message(MSG_SENT, recipient);
  if (result == SendResult::kVanished) host_print_message(MSG_NO_SUCH_USER);
  reset_attachment_state(state);
}

}  // namespace

int16_t global_command_handler() {
  if (host_word_count() < 2) return 0;
  if (host_input_length() < 2) return 0;
  const char* first = host_words()[0];
  if (first[0] != g_forms.command_char) return 0;
  if ((host_user_state()->flags & kFlagLoggingIn) != 0) return 0;
  if (std::toupper(static_cast<unsigned char>(first[1])) != 'F') return 0;
  if (host_has_key(g_forms.command_key) == 0) return 0;

  host_select_messages(g_forms.messages);
  send_form_command();
  host_send_output(host_channel());
  host_restore_messages();
  return 1;
}

void send_form_command() {
  char name[kFormNameBuffer];
  const char* word = host_words()[1];
  std::size_t length = std::strlen(word);
  bool fits = length < kFormNameBuffer;
  std::memcpy(name, word, fits ? length + 1 : kFormNameBuffer - 1);
  name[kFormNameBuffer - 1] = '\0';

  if (name[0] == '?' || host_word_count() < 3) {
    host_print_message(MSG_COMMAND_USAGE, MessageArg::character(g_forms.command_char),
                       MessageArg::character(g_forms.command_char));
    return;
  }

  host_select_file(g_forms.forms);
  host_select_messages(g_forms.messages);

  FormRecord* form = reinterpret_cast<FormRecord*>(g_forms.spare_record);
  std::memset(g_forms.spare_record, 0, g_forms.record_length);
  char key[sizeof form->key];
  bool found = fits && host_acquire(g_forms.spare_record, name, 0, kGetEqual) != 0;
  if (found) {
    std::memcpy(key, form->key, sizeof key);
    key[sizeof key - 1] = '\0';
    found = host_has_key(key) != 0;
  }
  if (!found) {
    host_print_message(MSG_NO_SUCH_FORM);
  } else {
    host_restore_input();
    char recipient[kUserIdSize];
    if (!take_recipient_text(host_words()[2], recipient) ||
        lookup_user_id(recipient) == Lookup::kNoAccount) {
      host_print_message(MSG_NO_SUCH_USER);
    } else {
      send_spare_form(form, recipient);
    }
  }

  host_restore_file();
  host_restore_messages();
}
