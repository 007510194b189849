// What a delivery holds across the yields of an attachment copy, per channel.
//
// copy_file_with_progress keeps its two open files and the destination path here, and
// deliver_form_mail the mail block it is building, for as long as the copy may yield.
// When the channel hangs up in the middle, its dialogue never runs again; the hang-up
// clean-up calls release_copy_state, which closes both files, removes the partial
// attachment file and frees the block, so nothing is left behind.
//
// Guarantees: outside a delivery every field of a channel's record is empty (nullptr,
// ""); release_copy_state leaves the record empty and may be called at any time.
#pragma once

#include <cstdint>
#include <cstdio>

struct ChannelCopyState {
  FILE* source;                 // the file being copied
  FILE* destination;            // the attachment file being written
  char destination_path[96];    // its DOS-style path, removed when the copy is abandoned
  void* mail_block;             // the MailHeader block of the message being delivered
};

// The channel's record, made on first use; nullptr only when no memory is left.
ChannelCopyState* copy_state(int16_t channel);
void release_copy_state(int16_t channel);        // close, remove the partial file, free
