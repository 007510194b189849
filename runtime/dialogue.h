// The dialogue runtime: every channel's dialogue runs on a stack of its own.
//
// The host calls the module's input and status routines; the runtime turns each call
// into a fresh start of the class-6 routine (for a channel without an active dialogue)
// or a resumption of the channel's dialogue where it stopped. A dialogue stops only
// through dialogue_wait_line, dialogue_call_out, dialogue_yield or dialogue_end; the
// entry routine then dispatches on the resume code and returns to the host.
//
// Guarantees:
//  - All memory is taken by dialogue_setup: one context and one stack per channel, each
//    stack with a guard page below it. Starting, stopping, resuming and releasing a
//    dialogue allocate nothing and copy no stack.
//  - Host hooks are called in the documented order: a stop shows begin, end, begin; a
//    resumption shows begin (entry routine), end (in the dialogue).
//  - The operations of a dialogue are valid only on a dialogue stack during an entry
//    routine's call; code in the host's context (call-out routines, editor and upload
//    callbacks, global commands) never calls them.
#pragma once

#include <cstddef>
#include <cstdint>

// Resume codes.
inline constexpr int16_t kResumeEnded = 0;
inline constexpr int16_t kResumeWaitLine = 1;
inline constexpr int16_t kResumeCallOut = 2;
inline constexpr int16_t kResumeYield = 200;
inline constexpr int16_t kStatusYield = 240;

using DialogueRoutine = void (*)();
using CallOutRoutine = int16_t (*)();

// Set up the runtime, once, before either entry routine is called: store the routines,
// allocate one context and one stack per channel (host_channel_count), each stack with
// a guard page below it, and install the handler that reports a stack overflow by
// channel. A stack that cannot be allocated is fatal ("DOSALLOCSEG ERROR %u!", errno).
// A routine may be nullptr: a fresh start for that class is refused (the entry is
// audited as "NO ROUTINE FOR CLASS" and the input routine returns 0).
void dialogue_setup(DialogueRoutine context_restore, DialogueRoutine class6,
                    DialogueRoutine class4, DialogueRoutine class5);
// The module's input routine (registration slot 2): starts or resumes the current
// channel's dialogue; returns 1 while it goes on, 0 when it has ended, or a call-out
// routine's result (200 handed over as 1).
int16_t dialogue_input_routine();
// The module's status routine (slot 3): status 240 resumes the channel's dialogue,
// every other status, and 240 without a dialogue, goes to host_default_status. A
// dialogue that ends here sets the module-state of host_user_state to 0, so that the
// host takes the user out of the module as after a 0 from the input routine.
void dialogue_status_routine();
// Abandon the channel's dialogue (hang-up); its next line starts afresh on the same stack.
void dialogue_release(int16_t channel);

// The stops; each returns when the channel's dialogue is next resumed.
void dialogue_wait_line();                       // until the next line (or status 240)
void dialogue_call_out(CallOutRoutine routine);  // routine runs on the host's stack
void dialogue_yield();                           // host gets 1 and one status 240 is injected
[[noreturn]] void dialogue_end();                // input routine returns 0; output stays unsent
// On return there are command characters to read: when none remained, the output was
// sent and the next line awaited. host_begin_commands is called in every case.
void dialogue_need_commands();

// Size of every dialogue stack, rounded up to whole pages; takes effect at the next
// dialogue_setup. Without a size set here, set-up takes the host's setting
// (host_dialogue_stack_size); 0 from both keeps the default, 64 KiB.
void dialogue_set_stack_size(std::size_t bytes);
std::size_t dialogue_stack_size();   // the size in use (or to be used by set-up)
// Deepest stack use any dialogue on the channel has reached, in bytes from the top of
// its stack: the deepest byte that no longer holds the untouched stack's zero fill.
// 0 for a channel out of range or before set-up.
std::size_t dialogue_stack_high_water(int16_t channel);
