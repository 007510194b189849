// Sending to one user, the recipient prompt and the attachment dialogue.
//
// Invariants of send_to_one_user:
//  (1) The text buffer and macro table of the channel's ChannelFormState are set only
//      from their making to the end of the send; at every end they are freed and none.
//  (2) Every end of the send, by X, by abandoning, by a failed expansion, by a vanished
//      recipient or after delivery, resets the channel's attachment state.
//  (3) An X as the whole answer to a question of the send ends it with nothing sent and
//      nothing printed. A line the host marks as no answer (flags bit 15 or 1) is never
//      taken as the answer to a question, the last one (message 75) included.
//  (4) upload_event runs in the host's context, never stops, and touches only the current
//      channel's attach field, the host's upload path and the module-state word.
#include "forms/send_one.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "forms/form_file.h"
#include "forms/messages.h"
#include "forms/module.h"
#include "forms/send_pipeline.h"
#include "host/host_api.h"
#include "runtime/dialogue.h"

namespace {

inline constexpr uint16_t kFlagsNotAnAnswer = kFlagInterrupt | kFlagReprompt;
inline constexpr const char* kVanishedLine = "\rThat user no longer exists; nothing was sent.\r";

bool is_x(const char* line) { return strcasecmp(line, "X") == 0; }
char first_upper(const char* line) { return char(std::toupper(static_cast<unsigned char>(line[0]))); }

void begin_upload() { host_begin_upload("the file", "?", upload_event); }

// The end of an upload has printed message 75: wait for the sender's answer. A line the
// host marks as no answer (a global command took it) brings the question again.
void wait_for_receipt_answer() {
  dialogue_wait_line();
  if ((host_user_state()->flags & kFlagsNotAnAnswer) != 0) prompt_until_typed(MSG_RECEIPT_PROMPT);
}

}  // namespace

void send_to_one_user() {
  ChannelFormState* state = current_form_state();
  char recipient[kUserIdSize] = {};
  char topic[kTopicLength + 1] = {};

  if (ask_user_id(recipient, MSG_RECIPIENT_PROMPT, MSG_RECIPIENT_HELP) == Answer::kGiven) {
    prompt_until_typed(MSG_TOPIC_PROMPT);
    const char* line = host_input();
    bool go_on = true;
    if (line[0] == '\0') {
      std::memcpy(topic, working_record()->description,
                  strnlen(working_record()->description, kTopicLength));
    } else if (is_x(line)) {
      go_on = false;
    } else {
      std::memcpy(topic, line, strnlen(line, kTopicLength));
    }
    if (go_on) {
      prompt_until_typed(MSG_FILE_PROMPT);
      go_on = !is_x(host_input());
    }
    if (go_on) {
      if (first_upper(host_input()) == 'Y') {
        host_begin_commands();   // the Y is taken; the rest of the line answers the menu
        host_next_command_char();
        attachment_dialogue();
      } else {
        prompt_until_typed(MSG_RECEIPT_PROMPT);
      }
      go_on = !is_x(host_input());
    }
    if (go_on) {
      if (first_upper(host_input()) == 'Y') state->flag10 = 1;
      SendResult result = send_single_message(state, working_record(), recipient, topic, true);
      if (result == SendResult::kDelivered) host_print_message(MSG_SENT, recipient);
      if (result == SendResult::kVanished) host_print_text(kVanishedLine);
    }
  }
  reset_attachment_state(state);
}

Answer ask_user_id(char* result, MessageNumber prompt, MessageNumber help) {
  host_reset_lookup();
  bool print_prompt = true;
  for (;;) {
    if (print_prompt) host_print_message(prompt);
    print_prompt = true;
    dialogue_need_commands();
    const char* answer = host_rest_of_commands();
    if (answer == nullptr || answer[0] == '\0') continue;
    if (std::strcmp(answer, "?") == 0) {
      host_print_message(help);
      continue;
    }
    if (is_x(answer)) {
      host_reset_lookup();
      return Answer::kCancelled;
    }
    int16_t found = host_lookup_user(answer);
    if (found == -2) {
      print_prompt = false;
      continue;
    }
    if (found == -1) continue;
    const char* user_id = host_found_user()->user_id;
    std::size_t n = strnlen(user_id, kUserIdSize - 1);
    std::memcpy(result, user_id, n);
    std::memset(result + n, 0, kUserIdSize - n);
    return Answer::kGiven;
  }
}

void prompt_until_typed(MessageNumber message) {
  do {
    host_print_message(message);
    dialogue_wait_line();
  } while ((host_user_state()->flags & kFlagsNotAnAnswer) != 0);
}

void attachment_dialogue() {
  ChannelFormState* state = current_form_state();
  FormRecord* form = working_record();
  if (form->default_file[0] == '\0') {
    begin_upload();
    wait_for_receipt_answer();
    return;
  }
  bool ask_receipt = true;
  for (bool chosen = false; !chosen;) {
    host_print_message(MSG_ATTACH_MENU);
    dialogue_need_commands();
    chosen = true;
    switch (host_next_command_char()) {
      case 'C':
        host_print_message(MSG_ATTACH_COPY, form->default_file);
        state->attach = 1;
        state->from_default = 1;
        state->by_reference = 0;
        break;
      case 'R':
        host_print_message(MSG_ATTACH_REFERENCE, form->default_file);
        state->attach = 1;
        state->from_default = 1;
        state->by_reference = 1;
        break;
      case 'U':
        begin_upload();
        wait_for_receipt_answer();
        state->from_default = 0;
        ask_receipt = false;
        break;
      case 'X':
        host_print_message(MSG_NO_ATTACHMENT);
        break;
      default:
        chosen = false;
        break;
    }
  }
  if (ask_receipt) prompt_until_typed(MSG_RECEIPT_PROMPT);
  host_rest_of_commands();
}

int16_t upload_event(int16_t code) {
  host_select_messages(g_forms.messages);
  ChannelFormState* state = current_form_state();
  switch (code) {
    case kUploadStarting: {
      char* path = host_upload_path();
      std::strcpy(path, host_upload_name(host_channel()).text);
      host_remove_data_file(path);
      state->attach = 0;
      return 1;
    }
    case kUploadReceived:
      state->attach = 1;
      return 0;
    case kUploadOver:
      host_user_state()->module_state = g_forms.module_number;
      host_print_message(MSG_RECEIPT_PROMPT);
      return 1;
    default:
      return 0;
  }
}
