// The forms module's spine: initialisation, registration, per-channel state and the
// routines the host and the runtime call for the module's lifecycle.
//
// Invariants:
//  (1) g_forms is filled once by _INIT__QX, in the fixed order of its steps, and lives
//      until forms_shutdown; every per-channel array has host_channel_count entries.
//  (2) A channel's ChannelFormState is all zero when its dialogue starts (the main
//      routine zeroes it); a send sets the references it makes and sets them back to
//      none at every end.
//  (3) A send always runs with the channel's in-use marker at 1, so the hang-up routine
//      frees the send's leftovers only when the marker is above 0; afterwards every
//      reference it freed is none and the marker is 0.
//  (4) A completed edit is in the working record from the editor's end until the
//      dialogue stores it at the channel's next line; a hang-up in between stores it.
#include "forms/module.h"

#include <cstdlib>
#include <cstring>

#include "forms/copy_state.h"
#include "forms/form_file.h"
#include "forms/global_command.h"
#include "forms/menus.h"
#include "forms/send_pipeline.h"
#include "runtime/dialogue.h"

FormsModule g_forms{};

namespace {

inline constexpr const char* kDescriptionFile = "TORVA.MDF";
inline constexpr const char* kMessageFile = "TORVA.MCV";
inline constexpr const char* kFormFile = "TORVA.DAT";
inline constexpr int32_t kMaxBulkCharge = 1000000;

void do_nothing() {}
void select_form_file() { host_select_file(g_forms.forms); }

// Memory for a per-channel array or a buffer at set-up; a failure stops the host.
void* allocate_zeroed(std::size_t count, std::size_t size) {
  void* block = std::calloc(count == 0 ? 1 : count, size);
  if (block == nullptr) host_fatal("TORVA: OUT OF MEMORY AT SET-UP (%u BYTES)", unsigned(count * size));
  return block;
}

}  // namespace

// Free what a send left in the channel's records: the macro table, the distribution
// stream, the text buffer and a copy in progress. Every reference is none afterwards.
void release_send_resources(int16_t channel) {
  ChannelFormState* state = &g_forms.states[channel];
  release_send_buffers(state);
  if (state->distribution != nullptr) std::fclose(state->distribution);
  state->distribution = nullptr;
  release_copy_state(channel);
}

extern "C" void _INIT__QX() {
  dialogue_setup(forms_context_restore, forms_main_routine, nullptr, nullptr);

  g_forms.text_size = host_text_size();
  g_forms.record_length = uint16_t(g_forms.text_size + kFormFixedPart);

  std::memset(&g_forms.registration, 0, sizeof g_forms.registration);
  const char* name = host_module_name(kDescriptionFile);
  if (name != nullptr) {   // all 25 bytes are the name's: the host reads no terminator there
    char* field = g_forms.registration.description;
    std::memcpy(field, name, strnlen(name, sizeof g_forms.registration.description));
  }

  g_forms.messages = host_open_messages(kMessageFile);
  g_forms.forms = host_open_file(kFormFile, g_forms.record_length);
  host_select_messages(g_forms.messages);

  g_forms.edit_key = host_option_text(3);
  g_forms.command_key = host_option_text(4);
  g_forms.command_char = host_option_char(2);
  if (g_forms.command_char != '0') host_add_global_command(global_command_handler);

  g_forms.bulk_charge = host_option_long(5, 0, kMaxBulkCharge);

  std::size_t channels = std::size_t(host_channel_count());
  g_forms.in_use = static_cast<int16_t*>(allocate_zeroed(channels, sizeof(int16_t)));
  g_forms.editor_abandoned = static_cast<int16_t*>(allocate_zeroed(channels, sizeof(int16_t)));
  g_forms.edit_unstored = static_cast<int16_t*>(allocate_zeroed(channels, sizeof(int16_t)));

  host_declare_scratch(g_forms.record_length);

  ModuleRegistration& r = g_forms.registration;
  r.channel_reset = forms_channel_reset;
  r.input = dialogue_input_routine;
  r.status = dialogue_status_routine;
  r.slot4 = nullptr;
  r.slot5 = nullptr;
  r.hangup = forms_hangup;
  r.daily = do_nothing;
  r.account_deleted = select_form_file;
  r.shutdown = forms_shutdown;
  g_forms.module_number = host_register_module(&g_forms.registration);

  g_forms.states = static_cast<ChannelFormState*>(allocate_zeroed(channels, sizeof(ChannelFormState)));
  g_forms.spare_record = static_cast<char*>(allocate_zeroed(g_forms.record_length, 1));
}

ChannelFormState* current_form_state() { return &g_forms.states[host_channel()]; }

void reset_attachment_state(ChannelFormState* state) {
  state->attach = 0;
  state->from_default = 0;
  state->by_reference = 0;
  state->flag10 = 0;
}

void forms_context_restore() {
  host_select_file(g_forms.forms);
  host_select_messages(g_forms.messages);
}

void forms_main_routine() {
  std::memset(current_form_state(), 0, sizeof(ChannelFormState));
  main_menu();
  dialogue_end();
}

int16_t forms_channel_reset() {
  reset_attachment_state(current_form_state());
  return 0;
}

void forms_hangup() {
  int16_t channel = host_channel();
  host_select_file(g_forms.forms);
  if (g_forms.edit_unstored[channel] != 0) {   // the user was told Enter stores it
    g_forms.edit_unstored[channel] = 0;
    save_current_form();
  }
  if (g_forms.in_use[channel] > 0) release_send_resources(channel);
  g_forms.in_use[channel] = 0;
  dialogue_release(channel);
}

void forms_shutdown() {
  host_close_file(g_forms.forms);
  host_close_messages(g_forms.messages);
  std::free(g_forms.in_use);
  std::free(g_forms.editor_abandoned);
  std::free(g_forms.edit_unstored);
  std::free(g_forms.states);
  std::free(g_forms.spare_record);
  g_forms.in_use = nullptr;
  g_forms.editor_abandoned = nullptr;
  g_forms.edit_unstored = nullptr;
  g_forms.states = nullptr;
  g_forms.spare_record = nullptr;
  g_forms.forms = nullptr;
  g_forms.messages = nullptr;
}
