// Mail delivery of a prepared text, with its attachment file.
//
// deliver_form_mail builds the MailHeader block for the text in a ChannelFormState's text
// buffer, makes the attachment file the state asks for, and hands both to the host's mail
// library. It says what became of the message in its result, never through module-wide
// state. A message the host refuses leaves no attachment file behind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "forms/module.h"

// The single send cuts a typed topic to kTopicLength (host/host_records.h), and the mail
// block cuts every topic to it.

// What became of one message. deliver_form_mail answers the first three; the send
// pipeline (forms/send_pipeline.h) the others as well. Each sender turns it into its own
// message to the user.
enum class SendResult : int16_t {
  kDelivered = 0,         // the mail base took the message
  kRefused = 1,           // the mail base refused it (account gone, storage failed)
  kNoMemory = 2,          // no memory for the buffer, table or mail block; audited
  kExpansionFailed = 3,   // the text buffer holds the expansion's error text
  kVanished = 4,          // the recipient's account cannot be read; audited
  kAbandoned = 5,         // the sender abandoned the blanks; message 46 was printed
};

// Whether copy_file_with_progress made the destination whole.
enum class Copied : int16_t {
  kNotCopied = 0,   // a file did not open or a read or write failed; nothing is left behind
  kWhole = 1,
};

// The MailHeader block of one message, owned for the length of its delivery. The block is
// the header, the text with its terminator and one more zero byte, every byte not written
// 0; user-IDs and the topic are cut to fit their fields with a terminator. While a copy
// may yield, the channel's ChannelCopyState refers to the block too, so that a hang-up
// frees it (release_copy_state): the dialogue's stack, and this owner on it, is then
// dropped without running its destructor, so the block is freed exactly once either way.
class MailBlock {
 public:
  // A block for text to recipient with topic, from the current user, numbered from the
  // host's counter; empty (audited) when there is no memory for it.
  MailBlock(const char* recipient, const char* topic, const char* text) noexcept;
  ~MailBlock();
  MailBlock(const MailBlock&) = delete;
  MailBlock& operator=(const MailBlock&) = delete;

  [[nodiscard]] bool made() const noexcept { return block_ != nullptr; }
  [[nodiscard]] MailHeader* header() const noexcept { return reinterpret_cast<MailHeader*>(block_); }
  [[nodiscard]] const char* bytes() const noexcept { return block_; }
  // Let channel's copy record refer to the block for the yields of a copy; the record is
  // looked up again at the end, as it may have moved while the dialogue was stopped.
  void hold_for_hangup(int16_t channel) noexcept;

 private:
  char* block_ = nullptr;
  int16_t held_by_ = -1;   // the channel whose copy record refers to the block, or -1
};

// Deliver the text in state's text buffer to recipient, with the attachment that state's
// attach, from-default and by-reference fields ask for. Stops the dialogue: a copy of the
// default file yields every 8192 bytes, so a copying delivery runs only in a dialogue.
// kDelivered, kRefused (its attachment file is removed) or kNoMemory.
[[nodiscard]] SendResult deliver_form_mail(const char* recipient, ChannelFormState* state,
                                           const char* topic, const char* default_file);
// Make EMAIL\<number>.ATT for the message of header (its number set) as state says and set
// the header's attachment flags when the file was made whole. Yields when it copies.
void create_attachment(MailHeader* header, ChannelFormState* state, const char* default_file);
// Copy source (a default file: it opens only inside the files folder FILES/) to destination
// in 128-byte blocks, printing a dot and yielding every 64 blocks; only from a dialogue.
[[nodiscard]] Copied copy_file_with_progress(const char* source, const char* destination);
