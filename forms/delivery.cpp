// Mail delivery of a prepared text, with its attachment file.
//
// Invariants:
//  (1) Every message takes its number from the host's counter exactly once, before its
//      attachment is made, so the attachment's name carries the number; the counter moves
//      once also for a message whose attachment fails.
//  (2) A message carries the attachment flags only when its attachment file was made
//      whole; otherwise it goes out without them and the condition is in the audit log,
//      and a copy the sender was promised that cannot be made is told in one plain line.
//  (3) While a copy may yield, its two open files, the destination path and the mail
//      block are held in the channel's ChannelCopyState, so that a hang-up can release
//      them (release_copy_state); outside a copying delivery that record is empty, and a
//      delivery that does not copy (the global command's) never touches it.
//  (4) A message the host refuses leaves no attachment file behind, and its sender can
//      tell from the result.
//  (5) A default file is copied or referred to only when it lies in the files folder
//      FILES/ (the host refuses any other path, and the board's own files, and logs why);
//      the reference keeps the name as the form stores it.
//  (6) Every field of the MailHeader block that is not written is 0; user-IDs and the
//      topic are cut to fit their fields with a terminator.
#include "forms/delivery.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "forms/copy_state.h"
#include "host/host_api.h"
#include "runtime/dialogue.h"

namespace {

inline constexpr std::size_t kCopyBlock = 128;
inline constexpr int kBlocksPerDot = 64;
inline constexpr const char* kDefaultFileFolder = "FILES";
// The sender was told a copy goes with the message (message 81): when it cannot be made,
// the sender is told too, not only the audit log.
inline constexpr const char* kCopyNotMadeLine =
    "\rThe copy of the default file could not be made: the message goes without it.\r";

// Copy text into a fixed field, cut to leave room for the terminator; the rest is zero.
void copy_field(char* field, std::size_t size, const char* text) {
  std::memset(field, 0, size);
  std::memcpy(field, text, strnlen(text, size - 1));
}

void report_no_attachment(const MailHeader* header, const char* why) {
  char detail[160];
  std::snprintf(detail, sizeof detail, "message %ld: %s", long(header->number), why);
  host_audit("ATTACHMENT NOT MADE", detail);
}

// The form's default file exists and lies inside the files folder.
bool default_file_opens(const char* default_file) {
  if (default_file == nullptr || default_file[0] == '\0') return false;
  FILE* file = host_open_data_file(default_file, "rb", kDefaultFileFolder);
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// Write the AttachmentReference naming default_file; the file is removed if incomplete.
bool write_reference(const char* default_file, const char* attachment) {
  char reference[kAttachmentReferenceSize] = {};
  std::memcpy(reference, default_file, strnlen(default_file, sizeof reference));
  FILE* file = host_open_data_file(attachment, "wb");
  if (file == nullptr) return false;
  bool whole = std::fwrite(reference, 1, sizeof reference, file) == sizeof reference;
  whole = std::fclose(file) == 0 && whole;
  if (!whole) host_remove_data_file(attachment);
  return whole;
}

}  // namespace

MailBlock::MailBlock(const char* recipient, const char* topic, const char* text) noexcept {
  std::size_t length = std::strlen(text);
  block_ = static_cast<char*>(std::calloc(1, sizeof(MailHeader) + length + 2));
  if (block_ == nullptr) {
    host_audit("MAIL BLOCK ALLOCATION ERROR", recipient);
    return;
  }
  MailHeader* h = header();
  h->number = host_mail_counter();
  copy_field(h->sender, sizeof h->sender, host_current_account()->user_id);
  copy_field(h->recipient2, sizeof h->recipient2, recipient);
  copy_field(h->recipient, sizeof h->recipient, recipient);
  copy_field(h->topic, sizeof h->topic, topic);
  h->date = host_today();
  h->time = host_now();
  std::memcpy(block_ + sizeof(MailHeader), text, length + 1);
}

MailBlock::~MailBlock() {
  if (held_by_ >= 0) {
    if (ChannelCopyState* held = copy_state(held_by_); held != nullptr) held->mail_block = nullptr;
  }
  std::free(block_);
}

void MailBlock::hold_for_hangup(int16_t channel) noexcept {
  ChannelCopyState* held = copy_state(channel);
  if (held == nullptr) return;
  held->mail_block = block_;
  held_by_ = channel;
}

SendResult deliver_form_mail(const char* recipient, ChannelFormState* state, const char* topic,
                             const char* default_file) {
  MailBlock block(recipient, topic, state->text_buffer);
  if (!block.made()) return SendResult::kNoMemory;
  // Only a copy yields: only then must a hang-up find the block.
  bool copies = state->attach != 0 && state->from_default != 0 && state->by_reference == 0;
  if (copies) block.hold_for_hangup(host_channel());

  MailHeader* header = block.header();
  if (state->attach != 0) create_attachment(header, state, default_file);
  if (state->flag10 != 0) header->flags |= kMailFlag10;

  bool delivered = host_write_mail(block.bytes(), header->recipient2) != 0;
  if (!delivered && (header->flags & kMailAttachment) != 0) {
    host_remove_data_file(host_attachment_name(header->number).text);
    report_no_attachment(header, "the message was not delivered; its attachment was removed");
  }
  return delivered ? SendResult::kDelivered : SendResult::kRefused;
}

void create_attachment(MailHeader* header, ChannelFormState* state, const char* default_file) {
  const MailFileName name = host_attachment_name(header->number);
  const char* attachment = name.text;

  if (state->from_default == 0) {
    if (host_rename_data_file(host_upload_name(host_channel()).text, attachment) == 0) {
      report_no_attachment(header, "the uploaded file could not be moved to its place");
      return;
    }
    header->flags = kMailAttachment;
  } else if (state->by_reference != 0) {
    if (!default_file_opens(default_file)) {
      report_no_attachment(header, "the default file to refer to cannot be opened");
      return;
    }
    if (!write_reference(default_file, attachment)) {
      report_no_attachment(header, "the reference file could not be written");
      return;
    }
    header->flags = kMailAttachment | kMailReference;
  } else {
    if (copy_file_with_progress(default_file, attachment) != Copied::kWhole) {
      report_no_attachment(header, "the default file could not be copied");
      host_print_text(kCopyNotMadeLine);
      return;
    }
    header->flags = kMailAttachment;
  }
}

Copied copy_file_with_progress(const char* source, const char* destination) {
  ChannelCopyState* held = copy_state(host_channel());
  if (held == nullptr || source == nullptr || source[0] == '\0' ||
      std::strlen(destination) >= sizeof held->destination_path) {
    return Copied::kNotCopied;
  }
  FILE* in = host_open_data_file(source, "rb", kDefaultFileFolder);
  if (in == nullptr) return Copied::kNotCopied;
  FILE* out = host_open_data_file(destination, "wb");
  host_print_text("\rCopying file: ");
  if (out == nullptr) {
    std::fclose(in);
    return Copied::kNotCopied;
  }
  held->source = in;
  held->destination = out;
  std::strcpy(held->destination_path, destination);

  char buffer[kCopyBlock];
  int counter = kBlocksPerDot;
  bool whole = true;
  for (;;) {
    std::size_t got = std::fread(buffer, 1, sizeof buffer, in);
    if (got == 0) {
      whole = std::ferror(in) == 0;
      break;
    }
    if (std::fwrite(buffer, 1, got, out) != got) {
      whole = false;
      break;
    }
    if (--counter == 0) {
      host_print_text(".");
      dialogue_yield();
      counter = kBlocksPerDot;
    }
  }
  host_print_text("\r");

  held->source = nullptr;
  held->destination = nullptr;
  held->destination_path[0] = '\0';
  std::fclose(in);
  whole = std::fclose(out) == 0 && whole;
  if (!whole) {
    host_remove_data_file(destination);
    return Copied::kNotCopied;
  }
  return Copied::kWhole;
}
