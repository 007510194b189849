// The dialogue runtime's records, shared by the entry routines and the stop operations.
//
// Invariants, holding whenever the host is not inside an entry routine:
//  (1) contexts[c].active is 1 exactly when channel c has a suspended dialogue, whose
//      point of continuation is contexts[c].saved.
//  (2) running is nullptr. Inside an entry routine it is the DialogueContext of
//      host_channel() from the switch into the dialogue until the dialogue stops.
//  (3) resume_code and call_out are meaningful only from a stop until the dispatcher
//      has acted on them, within the same entry routine call.
//  (4) entry holds the entry routine's context while a dialogue runs; a stopping
//      dialogue resumes it exactly once.
//
// Per channel:   idle --input--> running            [dialogue_input_routine, fresh start]
//                running --wait/call-out/yield--> suspended   [dialogue_wait_line, ...]
//                suspended --input or status 240--> running   [entry routines]
//                running --end--> idle              [dialogue_end, dialogue_dispatch]
//                suspended --hang-up--> idle        [dialogue_release]
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/dialogue.h"
#include "runtime/switch_context.h"

namespace runtime {

// x86-64: 0 active (16 bits) | 2..7 padding | 8 stack | 16 fake stack | 24..63 padding
//         | 64 saved context (one cache line) | size 128.
// AArch64: the same up to 64; the saved context is 176 bytes, size 256.
struct DialogueContext {
  int16_t active;          // 1 while the channel has a dialogue
  uint8_t* stack;          // lowest byte of the channel's stack, above its guard page
  void* fake_stack;        // the sanitizer's record of the stopped dialogue's frames
  alignas(64) SwitchContext saved;   // where the dialogue stopped last
};
static_assert(offsetof(DialogueContext, active) == 0);
static_assert(offsetof(DialogueContext, stack) == 8);
static_assert(offsetof(DialogueContext, fake_stack) == 16);
static_assert(offsetof(DialogueContext, saved) == 64);

struct Runtime {
  int16_t resume_code;
  SwitchContext entry;
  CallOutRoutine call_out;
  DialogueRoutine context_restore;
  DialogueRoutine class6;
  DialogueRoutine class4;
  DialogueRoutine class5;
  DialogueContext* contexts;       // channel_count records
  int16_t channel_count;
  std::size_t stack_size;          // every stack; fixed at set-up
  DialogueContext* running;        // see invariant (2)
  DialogueRoutine starting;        // the main routine a fresh start is about to run
  // The sanitized build's view of the host's stack and the entry side's fake stack.
  void* entry_fake_stack;
  const void* host_stack_bottom;
  std::size_t host_stack_size;
};

extern Runtime g_runtime;

void dialogue_dispatch();

}  // namespace runtime
