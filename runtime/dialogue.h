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

// Set up the runtime: store the routines, allocate one context and one stack per channel.
// A stack that cannot be allocated is fatal ("DOSALLOCSEG ERROR %u!").
void dialogue_setup(DialogueRoutine context_restore, DialogueRoutine class6,
                    DialogueRoutine class4, DialogueRoutine class5);
int16_t dialogue_input_routine();   // the module's input routine (registration slot 2)
void dialogue_status_routine();     // the module's status routine (slot 3)
void dialogue_release(int16_t channel);

void dialogue_wait_line();
void dialogue_call_out(CallOutRoutine routine);
void dialogue_yield();
[[noreturn]] void dialogue_end();
void dialogue_need_commands();

// Size of every dialogue stack; set before dialogue_setup (0 keeps the default).
void dialogue_set_stack_size(std::size_t bytes);
std::size_t dialogue_stack_size();
// Deepest stack use any dialogue on the channel has reached (from the painted stack).
std::size_t dialogue_stack_high_water(int16_t channel);
