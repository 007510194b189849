// Sending to one user (the W command), the recipient prompt and the attachment dialogue.
//
// Everything here except upload_event runs on the channel's dialogue stack with the form
// in the working record, and stops the dialogue where it says so.
#pragma once

#include <cstdint>

#include "forms/answer.h"
#include "forms/messages.h"

// Ask for the recipient, topic, attachment and flag 0x10, fill in the blanks and send.
// Waits for answers; a copy of the default file yields. Always resets the attachment state.
void send_to_one_user();
// Ask for a user-ID through the host's lookup until one is found. kGiven when one was
// chosen (result, 30 bytes, holds it), kCancelled on X. Waits for commands.
[[nodiscard]] Answer ask_user_id(char* result, MessageNumber prompt, MessageNumber help);
// Print message and wait for a line, again while the host marks the line as no answer.
void prompt_until_typed(MessageNumber message);
// Ask how the default file goes along, or upload one, and set the attachment state; on
// return host_input holds the answer to message 75. Waits; the host's transfer runs between.
void attachment_dialogue();
// The host's file-transfer events of an upload; runs in the host's context, never stops.
int16_t upload_event(int16_t code);
