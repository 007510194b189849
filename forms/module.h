// The forms module's registration, configuration and per-channel state.
//
// _INIT__QX sets up the dialogue runtime, reads options 2 to 5 of TORVA.MCV, opens
// TORVA.DAT, registers the global command and the module with the host, and allocates
// the per-channel arrays. Everything here lives until the host stops.
//
// ChannelFormState holds what a send makes and must release: the distribution stream,
// the text buffer and the macro table (none = nullptr), the wrap width and the
// attachment state. The references are 64-bit on this host, so the record is wider than
// the 22 bytes of a 16-bit build; the field order is the same. The wrap width records the
// width of the message being prepared in that state; nothing else writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "host/host_api.h"
#include "macro/macro_table.h"

struct ChannelFormState {
  FILE* distribution;       // open distribution file while a list is sent
  char* text_buffer;        // text size + 1024 bytes while a message is prepared
  MacroTable* macros;       // the message's macro table
  int16_t wrap_width;       // recipient's screen width minus 6
  int16_t attach;           // 1 = the next message gets an attachment
  int16_t from_default;     // 1 = the attachment is the form's default file; 0 = the upload
  int16_t by_reference;     // 1 = the attachment names the default file
  int16_t flag10;           // 1 = the mail header gets flag 0x10
};
static_assert(std::is_trivially_copyable_v<ChannelFormState>);
static_assert(offsetof(ChannelFormState, distribution) == 0);
static_assert(offsetof(ChannelFormState, text_buffer) == 8);
static_assert(offsetof(ChannelFormState, macros) == 16);
static_assert(offsetof(ChannelFormState, wrap_width) == 24);
static_assert(offsetof(ChannelFormState, attach) == 26);
static_assert(offsetof(ChannelFormState, from_default) == 28);
static_assert(offsetof(ChannelFormState, by_reference) == 30);
static_assert(offsetof(ChannelFormState, flag10) == 32);

inline constexpr std::size_t kTextBufferExtra = 1024;   // text buffer = text size + this
inline constexpr const char* kVersionText = "1.10";

// Module-wide state, one instance, filled by _INIT__QX.
struct FormsModule {
  uint16_t text_size;
  uint16_t record_length;           // text size + 157
  const char* edit_key;             // option 3
  const char* command_key;          // option 4
  int32_t bulk_charge;              // option 5, 0 to 1 000 000
  char command_char;                // option 2; '0' = no global command
  MessageFile* messages;
  RecordFile* forms;                // TORVA.DAT
  int16_t module_number;
  int16_t* editor_abandoned;        // per channel
  int16_t* edit_unstored;           // per channel: 1 from a completed edit until its dialogue goes on
  int16_t* in_use;                  // per channel: in-use markers
  ChannelFormState* states;         // per channel
  char* spare_record;               // record length bytes, for the global command
  ModuleRegistration registration;
};
extern FormsModule g_forms;

// The module's one export: sets everything up and registers the module with the host.
extern "C" __attribute__((visibility("default"))) void _INIT__QX();

// The current channel's send state.
ChannelFormState* current_form_state();
// Attach, from default file, by reference and flag 0x10 back to 0.
void reset_attachment_state(ChannelFormState* state);
// Select TORVA.DAT and TORVA.MCV before every start or resumption of a dialogue.
void forms_context_restore();
// A channel's dialogue: zero its send state and run the main menu; ends the dialogue.
void forms_main_routine();
// The host resets a channel (a login): only the attachment state is cleared. Never stops.
int16_t forms_channel_reset();
// The channel hung up: free what its abandoned send held and release its dialogue.
void forms_hangup();
// Free what a send left in the channel's records (macro table, distribution stream, text
// buffer, a copy in progress) and set each reference to none. Called by the hang-up routine.
void release_send_resources(int16_t channel);
// Close TORVA.DAT and TORVA.MCV and free the module-wide arrays. Never stops.
void forms_shutdown();
