// One message of a form: address, fill in, copy, expand, wrap, deliver; and the one
// making and release of a send's text buffer and macro table.
#include "forms/send_pipeline.h"

#include <cstdlib>
#include <cstring>

#include "forms/messages.h"
#include "forms/recipients.h"
#include "forms/text_wrap.h"
#include "host/host_api.h"
#include "macro/macro_table.h"

int16_t make_message_table(ChannelFormState* state) {
  // A table left from an earlier call is freed first, so repeated calls on one state hold a single
  // table.
  if (state->macros != nullptr) free_macro_table(state->macros);
  state->macros = create_macro_table();
  if (state->macros == nullptr) {
    host_audit("SEND: NO MEMORY FOR THE MACRO TABLE", "");
    return 0;
  }
  return 1;
}

int16_t make_text_buffer(ChannelFormState* state) {
  // Zero-filled, so the buffer reads as an empty string until a form's text is copied in. A buffer
  // already held is not freed here: release it first.
  state->text_buffer = static_cast<char*>(std::calloc(1, g_forms.text_size + kTextBufferExtra));
  if (state->text_buffer == nullptr) {
    host_audit("SEND: NO MEMORY FOR THE TEXT BUFFER", "");
    return 0;
  }
  return 1;
}

// Clearing both pointers makes a second call harmless and makes send_form_message answer
// kSendNoMemory until new ones are made.
void release_send_buffers(ChannelFormState* state) {
  if (state->macros != nullptr) free_macro_table(state->macros);
  std::free(state->text_buffer);
  state->macros = nullptr;
  state->text_buffer = nullptr;
}

int16_t send_form_message(ChannelFormState* state, const FormRecord* form, const char* recipient,
                          const char* topic, bool ask_blanks) {
  if (state->macros == nullptr || state->text_buffer == nullptr) return kSendNoMemory;
  int16_t wrap_width = 0;
  // Looked up before the blanks, so nobody fills in answers for a recipient who is gone.
  if (set_recipient_macros(recipient, state->macros, &wrap_width) == 0) return kSendVanished;
  state->wrap_width = wrap_width;
  if (ask_blanks && fill_in_blanks(recipient) != 0) return kSendAbandoned;
  return send_prepared(state, form, recipient, topic, wrap_width);
}

int16_t send_prepared(ChannelFormState* state, const FormRecord* form, const char* recipient,
                      const char* topic, int16_t wrap_width) {
  // Expansion and wrapping rewrite the buffer in place; copying afresh keeps the form intact and
  // starts each recipient from the unexpanded text.
  std::memcpy(state->text_buffer, form_text(form), g_forms.text_size);
  if (expand_text(state->macros, state->text_buffer, g_forms.text_size) == 0) {
    return kSendExpansionFailed;
  }
  // Must follow expansion: it clears the bit 7 marks that expansion leaves on inserted values,
  // which would otherwise be delivered.
  wrap_text(state->text_buffer, static_cast<uint16_t>(wrap_width));
  return deliver_form_mail(recipient, state, topic, form->default_file);
}

int16_t send_single_message(ChannelFormState* state, const FormRecord* form, const char* recipient,
                            const char* topic, bool ask_blanks) {
  // Both results can be ignored, since send_form_message checks the two pointers itself.
  make_message_table(state);
  make_text_buffer(state);
  int16_t result = send_form_message(state, form, recipient, topic, ask_blanks);
  // Comes before the release because a failed expansion leaves its error text in the buffer.
  report_not_sent(result, state);
  release_send_buffers(state);
  return result;
}

void report_not_sent(int16_t result, const ChannelFormState* state) {
  if (result == kSendExpansionFailed) {
    host_print_message(MSG_EXPANSION_FAILED, state->text_buffer);
  } else if (result == kSendRefused || result == kSendNoMemory) {
    host_print_text(kNotDeliveredLine);
  }
}
