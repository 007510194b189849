// Set-up, the two entry routines, the dispatcher and release.
//
// An entry routine saves its own context as it switches into the channel's dialogue
// (torva_switch into the fresh or saved context); the dialogue's next stop switches
// back, and the routine dispatches on the resume code and returns to the host.
#include <cstdio>
#include <cstring>

#include "host/host_api.h"
#include "runtime/dialogue.h"
#include "runtime/dialogue_stacks.h"
#include "runtime/dialogue_state.h"
#include "runtime/fiber_sanitizer.h"

namespace runtime {

Runtime g_runtime{};

namespace {

std::size_t g_requested_stack_size = 0;

// The first frame's entry on a fresh stack: run the chosen main routine. Should it
// return, the trampoline calls dialogue_end.
void first_frame(void*) {
  Runtime& rt = g_runtime;
  fiber_switch_finish(nullptr, &rt.host_stack_bottom, &rt.host_stack_size);
  rt.starting();
}

void end_returned_routine() { dialogue_end(); }

// Switch from the entry routine into the channel's dialogue; returns at its next stop.
void enter(DialogueContext* dialogue) {
  Runtime& rt = g_runtime;
  rt.running = dialogue;
  fiber_switch_start(&rt.entry_fake_stack, dialogue->stack, rt.stack_size);
  torva_switch(&rt.entry, &dialogue->saved, nullptr);
  fiber_switch_finish(rt.entry_fake_stack, nullptr, nullptr);
  rt.running = nullptr;
}

// The main routine for a user class, or nullptr when none is registered for it.
DialogueRoutine routine_for_class(uint16_t user_class) {
  const Runtime& rt = g_runtime;
  switch (user_class) {
    case 4: return rt.class4;
    case 5: return rt.class5;
    case 6: return rt.class6;
    default: host_fatal("UNKNOWN CLASS: %u", user_class);
  }
}

}  // namespace

void dialogue_dispatch() {
  Runtime& rt = g_runtime;
  const int16_t channel = host_channel();
  switch (rt.resume_code) {
    case kResumeEnded:
      dialogue_release(channel);
      break;
    case kResumeWaitLine:
      if (host_output_pending()) host_send_output(channel);
      break;
    case kResumeCallOut:
      if (host_output_pending()) host_send_output(channel);
      rt.resume_code = rt.call_out();
      break;
    case kResumeYield:
      if (host_output_pending()) host_send_output(channel);
      host_inject_status(channel, kStatusYield);
      break;
    default:
      break;
  }
  if (rt.resume_code == kResumeYield) rt.resume_code = kResumeWaitLine;
}

}  // namespace runtime

using runtime::g_runtime;

void dialogue_set_stack_size(std::size_t bytes) { runtime::g_requested_stack_size = bytes; }

std::size_t dialogue_stack_size() {
  return g_runtime.contexts != nullptr ? g_runtime.stack_size
                                       : runtime::stack_size_for(runtime::g_requested_stack_size);
}

std::size_t dialogue_stack_high_water(int16_t channel) {
  const runtime::Runtime& rt = g_runtime;
  if (rt.contexts == nullptr || channel < 0 || channel >= rt.channel_count) return 0;
  return runtime::stack_high_water(rt.contexts[channel].stack, rt.stack_size);
}

void dialogue_setup(DialogueRoutine context_restore, DialogueRoutine class6,
                    DialogueRoutine class4, DialogueRoutine class5) {
  runtime::Runtime& rt = g_runtime;
  rt.context_restore = context_restore;
  rt.class6 = class6;
  rt.class4 = class4;
  rt.class5 = class5;
  const int16_t count = host_channel_count();
  rt.channel_count = count < 0 ? 0 : count;
  rt.stack_size = runtime::stack_size_for(runtime::g_requested_stack_size != 0
                                               ? runtime::g_requested_stack_size
                                               : host_dialogue_stack_size());
  auto* contexts = static_cast<runtime::DialogueContext*>(
      runtime::map_zeroed(sizeof(runtime::DialogueContext) * std::size_t(rt.channel_count)));
  for (int16_t channel = 0; channel < rt.channel_count; ++channel) {
    contexts[channel].stack = runtime::map_stack(rt.stack_size);
  }
  rt.contexts = contexts;
  runtime::install_overflow_handler();
}

int16_t dialogue_input_routine() {
  runtime::Runtime& rt = g_runtime;
  const int16_t channel = host_channel();
  runtime::DialogueContext* dialogue = &rt.contexts[channel];
  host_restore_input();
  if (!dialogue->active) {
    dialogue->active = 1;
    host_clear_scratch();
    rt.context_restore();
    const uint16_t user_class = host_user_state()->user_class;
    rt.starting = runtime::routine_for_class(user_class);
    if (rt.starting == nullptr) {
      // A class this module serves no routine for: refuse the entry, keep the host up.
      dialogue_release(channel);
      char detail[8];
      std::snprintf(detail, sizeof detail, "%u", unsigned(user_class));
      host_audit("NO ROUTINE FOR CLASS", detail);
      rt.resume_code = kResumeEnded;
      return kResumeEnded;
    }
    runtime::fiber_stack_reset(dialogue->stack, rt.stack_size);
    runtime::switch_prepare(&dialogue->saved, dialogue->stack + rt.stack_size,
                            runtime::first_frame, runtime::end_returned_routine);
    runtime::enter(dialogue);
  } else {
    UserState* user = host_user_state();
    if (user->flags & kFlagInterrupt) {
      host_discard_input(channel);
      char* line = host_input();
      line[0] = '\0';
      host_word_count() = 0;
      host_command_cursor() = line;
      host_words()[0] = line;
    }
    rt.context_restore();
    host_switch_begin();
    runtime::enter(dialogue);
  }
  runtime::dialogue_dispatch();
  return rt.resume_code;
}

void dialogue_status_routine() {
  runtime::Runtime& rt = g_runtime;
  if (host_status() != kStatusYield) {
    host_default_status();
    return;
  }
  host_restore_input();
  runtime::DialogueContext* dialogue = &rt.contexts[host_channel()];
  if (!dialogue->active) {
    host_default_status();
    return;
  }
  rt.context_restore();
  host_switch_begin();
  runtime::enter(dialogue);
  runtime::dialogue_dispatch();
  // The status routine returns no code: a dialogue that ended here hands the channel
  // back to the host through its module-state, so the user leaves the module.
  if (!dialogue->active) host_user_state()->module_state = 0;
}

void dialogue_release(int16_t channel) {
  runtime::Runtime& rt = g_runtime;
  if (rt.contexts == nullptr || channel < 0 || channel >= rt.channel_count) return;
  rt.contexts[channel].active = 0;
}
