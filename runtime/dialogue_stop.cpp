// The operations with which a dialogue gives control back to the host.
//
// A stop shows the host begin, end, begin and then switches to the entry context in
// one move (the dialogue's save and the entry's resumption are a single torva_switch);
// when an entry routine resumes the channel the switch returns, end is called, and
// the operation returns to the dialogue code.
#include "host/host_api.h"
#include "runtime/dialogue.h"
#include "runtime/dialogue_state.h"
#include "runtime/fiber_sanitizer.h"

namespace runtime {
namespace {

// The running dialogue; the operations are valid only on a dialogue's own stack.
DialogueContext* running_dialogue() {
  DialogueContext* dialogue = g_runtime.running;
  if (dialogue == nullptr) host_fatal("DIALOGUE OPERATION OUTSIDE A DIALOGUE ON CHANNEL %u", unsigned(host_channel()));
  return dialogue;
}

void stop(int16_t code) {
  Runtime& rt = g_runtime;
  DialogueContext* dialogue = running_dialogue();
  host_switch_begin();
  host_switch_end();
  rt.resume_code = code;
  host_switch_begin();
  fiber_switch_start(&dialogue->fake_stack, rt.host_stack_bottom, rt.host_stack_size);
  torva_switch(&dialogue->saved, &rt.entry, nullptr);
  fiber_switch_finish(dialogue->fake_stack, &rt.host_stack_bottom, &rt.host_stack_size);
  host_switch_end();
}

}  // namespace
}  // namespace runtime

void dialogue_wait_line() { runtime::stop(kResumeWaitLine); }

void dialogue_call_out(CallOutRoutine routine) {
  runtime::running_dialogue();
  runtime::g_runtime.call_out = routine;
  runtime::stop(kResumeCallOut);
}

void dialogue_yield() { runtime::stop(kResumeYield); }

void dialogue_end() {
  runtime::Runtime& rt = runtime::g_runtime;
  runtime::running_dialogue();
  rt.resume_code = kResumeEnded;
  runtime::fiber_switch_start(nullptr, rt.host_stack_bottom, rt.host_stack_size);
  runtime::torva_resume(&rt.entry, nullptr);
}

void dialogue_need_commands() {
  if (host_commands_done()) {
    host_send_output(host_channel());
    dialogue_wait_line();
  }
  host_begin_commands();
}
