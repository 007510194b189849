// Mail delivery of a prepared text, with its attachment file.
//
// deliver_form_mail builds the MailHeader block for the text in a ChannelFormState's text
// buffer, makes the attachment file the state asks for, and hands both to the host's mail
// library. It says what became of the message in its result, never through module-wide
// state. A message the host refuses leaves no attachment file behind.
#pragma once

#include <cstdint>

#include "forms/module.h"

// What became of one message. deliver_form_mail answers the first three; the send
// pipeline (forms/send_pipeline.h) the others as well. Each sender turns it into its own
// message to the user.
enum SendResult : int16_t {
  kSendDelivered = 0,         // the mail base took the message
  kSendRefused = 1,           // the mail base refused it (account gone, storage failed)
  kSendNoMemory = 2,          // no memory for the buffer, table or mail block; audited
  kSendExpansionFailed = 3,   // the text buffer holds the expansion's error text
  kSendVanished = 4,          // the recipient's account cannot be read; audited
  kSendAbandoned = 5,         // the sender abandoned the blanks; message 46 was printed
};

// Deliver the text in state's text buffer to recipient, with the attachment that state's
// attach, from-default and by-reference fields ask for. Stops the dialogue: a copy of the
// default file yields every 8192 bytes, so a copying delivery runs only in a dialogue.
// kSendDelivered, kSendRefused (its attachment file is removed) or kSendNoMemory.
int16_t deliver_form_mail(const char* recipient, ChannelFormState* state, const char* topic,
                          const char* default_file);
// Make EMAIL\<number>.ATT for the message of header (its number set) as state says and set
// the header's attachment flags when the file was made whole. Yields when it copies.
void create_attachment(MailHeader* header, ChannelFormState* state, const char* default_file);
// Copy source (a default file: it opens only inside the files folder FILES/) to destination
// in 128-byte blocks, printing a dot and yielding every 64 blocks; only from a dialogue.
// 1 when copied whole, 0 otherwise (nothing is left behind).
int16_t copy_file_with_progress(const char* source, const char* destination);
