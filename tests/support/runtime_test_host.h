// A recording host for the dialogue runtime's tests and benchmarks.
//
// Implements exactly the host services the runtime calls, for a set of channels made
// by reset(), and records every call that matters to the runtime's contract (switch
// hooks, input restored or discarded, output sent, statuses injected or defaulted,
// command input begun, audits) in order, with the channel it was made on. Recording
// can be switched off, which turns it into a null host for benchmarks. host_fatal
// prints its message to stderr and aborts, for death tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_records.h"

namespace test_host {

enum class Call {
  kSwitchBegin,
  kSwitchEnd,
  kRestoreInput,
  kDiscardInput,
  kSendOutput,     // text: what was sent
  kInjectStatus,   // value: the status
  kDefaultStatus,  // value: the status
  kBeginCommands,
  kAudit,          // text: "condition|detail"
  kNote,           // text: what a test routine noted
};

struct Event {
  Call call;
  int16_t channel;
  int16_t value = 0;
  std::string text;
  bool operator==(const Event&) const = default;
};

// Make `channels` channels with scratch areas of scratch_size bytes; all users class 6.
void reset(int16_t channels, uint16_t scratch_size = 64);
void set_recording(bool on);

void select_channel(int16_t channel);        // the current channel
void set_line(std::string_view line);        // the current channel's input, split into words
// Select the channel, give it the line and call dialogue_input_routine.
int16_t type_line(int16_t channel, std::string_view line);
// Select the channel, set host_status and call dialogue_status_routine.
void deliver_status(int16_t channel, int16_t status);

UserState& user(int16_t channel);
uint8_t* scratch(int16_t channel);
void print(std::string_view text);           // collect output on the current channel
void note(std::string_view text);            // record a kNote event on the current channel
std::string pending_output(int16_t channel);
std::string sent_output(int16_t channel);

const std::vector<Event>& events();
void clear_events();
// The recorded events of the given kinds, in order.
std::vector<Event> events_of(std::initializer_list<Call> kinds);

}  // namespace test_host
