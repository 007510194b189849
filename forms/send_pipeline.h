// One message of a form, from the form's text to the recipient's mailbox: the one sequence
// every sender (the single send, the bulk sends, the global command) goes through.
//
// A sender makes the text buffer and macro table of its send into a ChannelFormState
// (make_text_buffer, make_message_table), sends each message with send_form_message, turns
// the SendResult into its own message to the user, and holds both with a SendBuffersHeld,
// which releases them at every end of the send. Nothing here prints, apart from the
// prompts of the blanks and a copy's progress; running out of memory is audited where it
// happens.
//
// Guarantees: the recipient's wrap width goes from its account to the wrapping as a value;
// the given state's wrap_width field records it and no other channel's state is written.
// release_send_buffers leaves both references none and may be called on any state.
#pragma once

#include <cstdint>

#include "forms/delivery.h"
#include "forms/form_file.h"
#include "forms/module.h"

// The plain line a sender shows when the mail base refused a message or memory ran out.
inline constexpr const char* kNotDeliveredLine = "\rThe message could not be delivered.\r";

// Whether a send's buffer or table was made.
enum class Made : int16_t {
  kNoMemory = 0,   // audited; the reference stays none
  kMade = 1,
};

// A fresh macro table in state, the one it held freed first.
[[nodiscard]] Made make_message_table(ChannelFormState* state);
// A text buffer of text size + 1024 bytes in state, the one it held freed first.
[[nodiscard]] Made make_text_buffer(ChannelFormState* state);
// Free state's text buffer and macro table and set both to none.
void release_send_buffers(ChannelFormState* state);

// The sender's hold on a send's text buffer and macro table: whatever the send made into
// state is released when the holder's scope ends, on every way out. The references live
// in state, never in the holder, because a hang-up while the dialogue is stopped drops the
// dialogue's stack, this holder with it, without running its destructor: the hang-up
// routine then releases them from state (release_send_resources). Both releases set the
// references to none, so whichever runs, or both, each block is freed once.
class SendBuffersHeld {
 public:
  explicit SendBuffersHeld(ChannelFormState* state) noexcept : state_(state) {}
  ~SendBuffersHeld() { release_send_buffers(state_); }
  SendBuffersHeld(const SendBuffersHeld&) = delete;
  SendBuffersHeld& operator=(const SendBuffersHeld&) = delete;

 private:
  ChannelFormState* state_;
};

// Send form to recipient with topic: the predefined macros of the recipient into state's
// table, the blanks when ask_blanks (the dialogue waits for every answer), then
// send_prepared. A copying delivery yields. Any SendResult; kNoMemory also when state lacks
// its buffer or table.
[[nodiscard]] SendResult send_form_message(ChannelFormState* state, const FormRecord* form,
                                           const char* recipient, const char* topic, bool ask_blanks);
// The form's text into state's text buffer, expanded with state's table (which holds the
// recipient's macros and the blank answers), wrapped to wrap_width and delivered.
// kDelivered, kExpansionFailed, kRefused or kNoMemory; may yield.
[[nodiscard]] SendResult send_prepared(ChannelFormState* state, const FormRecord* form,
                                       const char* recipient, const char* topic, int16_t wrap_width);
// One message with a buffer and table of its own, for a sender of one message: both made
// into state, send_form_message, report_not_sent, both released. kNoMemory, without a
// question asked, when either cannot be made. The sender answers kDelivered and kVanished
// itself.
[[nodiscard]] SendResult send_single_message(ChannelFormState* state, const FormRecord* form,
                                             const char* recipient, const char* topic, bool ask_blanks);
// The answer every sender gives to a message that was not sent: message 70 with the error
// text for a failed expansion, the plain line for a refusal or no memory. Other results: nothing.
void report_not_sent(SendResult result, const ChannelFormState* state);
