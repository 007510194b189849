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

Made make_message_table(ChannelFormState* state) {
  // The old table goes before the new one is made, so a failed creation leaves the reference null
  // and never pointing at freed memory.
  free_macro_table(state->macros);
  state->macros = create_macro_table();
  if (state->macros == nullptr) {
    host_audit("SEND: NO MEMORY FOR THE MACRO TABLE", "");
    return Made::kNoMemory;
  }
  return Made::kMade;
}

Made make_text_buffer(ChannelFormState* state) {
  std::free(state->text_buffer);
  // The zeroed extra bytes terminate the first message's text even when the form fills all
  // text_size bytes.
  state->text_buffer = static_cast<char*>(std::calloc(1, g_forms.text_size + kTextBufferExtra));
  if (state->text_buffer == nullptr) {
    host_audit("SEND: NO MEMORY FOR THE TEXT BUFFER", "");
    return Made::kNoMemory;
  }
  return Made::kMade;
}

void release_send_buffers(ChannelFormState* state) {
  free_macro_table(state->macros);
  std::free(state->text_buffer);
  state->macros = nullptr;
  state->text_buffer = nullptr;
}

SendResult send_form_message(ChannelFormState* state, const FormRecord* form, const char* recipient,
                             const char* topic, bool ask_blanks) {
  if (state->macros == nullptr || state->text_buffer == nullptr) return SendResult::kNoMemory;
  int16_t wrap_width = 0;
  // The account is read before any question, so a vanished recipient costs the sender no answers.
  if (set_recipient_macros(recipient, state->macros, &wrap_width) == AccountRead::kVanished) {
    return SendResult::kVanished;
  }
  state->wrap_width = wrap_width;
  // With ask_blanks false the dialogue is skipped and the blanks expand from whatever answers the
  // table already holds.
  if (ask_blanks && fill_in_blanks(state->macros, form, recipient) == Answer::kCancelled) {
    return SendResult::kAbandoned;
  }
  return send_prepared(state, form, recipient, topic, wrap_width);
}

SendResult send_prepared(ChannelFormState* state, const FormRecord* form, const char* recipient,
                         const char* topic, int16_t wrap_width) {
  // Expansion and wrapping rewrite the buffer in place, so each message must start from a new copy
  // of the form's text.
  std::memcpy(state->text_buffer, form_text(form), g_forms.text_size);
  if (expand_text(state->macros, state->text_buffer, g_forms.text_size) == 0) {
    return SendResult::kExpansionFailed;
  }
  // Wrapping must follow expansion, whose bit 7 marks it clears and uses to find what to re-flow.
  // At width 80, re-flowing joins lines under 78 bytes, leaves 78 to 80 alone and breaks longer
  // ones at a space.
  wrap_text(state->text_buffer, static_cast<uint16_t>(wrap_width));
  return deliver_form_mail(recipient, state, topic, form->default_file);
}

SendResult send_single_message(ChannelFormState* state, const FormRecord* form, const char* recipient,
                               const char* topic, bool ask_blanks) {
  // Declared first so that its destructor runs last, after report_not_sent has read the text
  // buffer.
  SendBuffersHeld held(state);
  SendResult result = SendResult::kNoMemory;
  if (make_message_table(state) == Made::kMade && make_text_buffer(state) == Made::kMade) {
    result = send_form_message(state, form, recipient, topic, ask_blanks);
  }
  report_not_sent(result, state);
  return result;
}

void report_not_sent(SendResult result, const ChannelFormState* state) {
  // Only this result reads text_buffer, which then holds the error text; after kNoMemory it may be
  // null.
  if (result == SendResult::kExpansionFailed) {
    host_print_message(MSG_EXPANSION_FAILED, state->text_buffer);
  } else if (result == SendResult::kRefused || result == SendResult::kNoMemory) {
    host_print_text(kNotDeliveredLine);
  }
}
