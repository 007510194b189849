// The recording host: the host services the dialogue runtime calls, and nothing else.
#include "tests/support/runtime_test_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/host_api.h"
#include "runtime/dialogue.h"

namespace test_host {
namespace {

// Stands in for the host in one process-wide Host record. A test calls reset() first, since
// channel lookups index the vector unchecked, then selects a channel, gives it a line or status
// and enters the runtime. The runtime calls back through the host_ functions, which read the same
// channel data and append events in call order. Output gathers in a channel's pending text and
// leaves it when host_send_output runs.
constexpr std::size_t kLineSize = 256;
constexpr int kMaxWords = 32;

// The word pointers and the cursor point into the channel's own arrays, so a copied Channel would
// still point into the original.
struct Channel {
  UserState user{};
  char input[kLineSize] = {};
  // Splitting writes NULs over the spaces, so it works on this copy and leaves input whole for the
  // cursor.
  char word_text[kLineSize] = {};   // the words, each NUL-terminated
  char* words[kMaxWords] = {};
  int16_t word_count = 0;
  char* cursor = nullptr;
  std::string pending;
  std::string sent;
};

struct Host {
  std::vector<Channel> channels;
  uint8_t* scratch = nullptr;       // channel_count areas, zero pages until touched
  uint16_t scratch_size = 0;
  int16_t current = 0;
  int16_t status = 0;
  bool recording = true;
  std::vector<Event> events;
};

Host& host() {
  static Host instance;
  return instance;
}

// The reference lasts until the next reset(), which replaces the vector.
Channel& current() { return host().channels[std::size_t(host().current)]; }

void record(Call call, int16_t channel, int16_t value = 0, std::string text = {}) {
  if (host().recording) host().events.push_back(Event{call, channel, value, std::move(text)});
}

}  // namespace

// Status and the recording switch are not touched here and carry over from the test before.
void reset(int16_t channels, uint16_t scratch_size) {
  Host& h = host();
  h.channels = std::vector<Channel>(std::size_t(channels));
  for (Channel& channel : h.channels) {
    channel.user.user_class = kUserClassLoggedIn;
    channel.cursor = channel.input;
    // Even before a line is set, words[0] points at an empty string and not at null.
    channel.words[0] = channel.input;
  }
  std::free(h.scratch);
  // Each area is one byte longer than scratch_size: 4 channels of 64 bytes take 4 * 65 = 260
  // bytes. At least one area is allocated when there are no channels.
  h.scratch = static_cast<uint8_t*>(std::calloc(std::size_t(channels) ? std::size_t(channels) : 1,
                                                std::size_t(scratch_size) + 1));
  h.scratch_size = scratch_size;
  h.current = 0;
  h.events.clear();
}

void set_recording(bool on) { host().recording = on; }

void select_channel(int16_t channel) { host().current = channel; }

// Cuts the line to 255 characters and splits it at spaces. " GO  NORTH" gives word_count 2 with
// words "GO" and "NORTH", while input keeps its spaces. Pointers past word_count may still be
// those of an earlier line.
void set_line(std::string_view line) {
  Channel& c = current();
  const std::size_t length = std::min(line.size(), kLineSize - 1);
  std::memcpy(c.input, line.data(), length);
  c.input[length] = '\0';
  std::memcpy(c.word_text, c.input, length + 1);
  c.word_count = 0;
  char* p = c.word_text;
  while (*p != '\0' && c.word_count < kMaxWords) {
    while (*p == ' ') *p++ = '\0';
    if (*p == '\0') break;
    c.words[c.word_count++] = p;
    while (*p != '\0' && *p != ' ') ++p;
  }
  // A blank line has no words, so words[0] falls back to the raw input.
  if (c.word_count == 0) c.words[0] = c.input;
  c.cursor = c.input;
}

int16_t type_line(int16_t channel, std::string_view line) {
  select_channel(channel);
  set_line(line);
  return dialogue_input_routine();
}

void deliver_status(int16_t channel, int16_t status) {
  select_channel(channel);
  // One status is shared by all channels and stays readable through host_status until the next
  // delivery.
  host().status = status;
  dialogue_status_routine();
}

UserState& user(int16_t channel) { return host().channels[std::size_t(channel)].user; }

uint8_t* scratch(int16_t channel) {
  // The step must match the area size used in reset(), hence the extra byte.
  return host().scratch + std::size_t(channel) * (std::size_t(host().scratch_size) + 1);
}

void print(std::string_view text) { current().pending.append(text); }

void note(std::string_view text) { record(Call::kNote, host().current, 0, std::string(text)); }

std::string pending_output(int16_t channel) { return host().channels[std::size_t(channel)].pending; }
std::string sent_output(int16_t channel) { return host().channels[std::size_t(channel)].sent; }

const std::vector<Event>& events() { return host().events; }
void clear_events() { host().events.clear(); }

// Returns copies, so the result survives a later clear_events() or reset().
std::vector<Event> events_of(std::initializer_list<Call> kinds) {
  std::vector<Event> selected;
  for (const Event& event : host().events) {
    if (std::find(kinds.begin(), kinds.end(), event.call) != kinds.end()) selected.push_back(event);
  }
  return selected;
}

}  // namespace test_host

using test_host::Call;
using test_host::current;
using test_host::host;
using test_host::record;

int16_t host_channel() { return host().current; }
int16_t host_channel_count() { return int16_t(host().channels.size()); }
UserState* host_user_state() { return &current().user; }
void* host_scratch() { return test_host::scratch(host().current); }
uint16_t host_scratch_size() { return host().scratch_size; }
void host_clear_scratch() { std::memset(test_host::scratch(host().current), 0, host().scratch_size); }

char* host_input() { return current().input; }
int16_t& host_word_count() { return current().word_count; }
char** host_words() { return current().words; }
char*& host_command_cursor() { return current().cursor; }
// Only the call is noted; the channel's input and words stay as they are.
void host_restore_input() { record(Call::kRestoreInput, host().current); }
void host_begin_commands() { record(Call::kBeginCommands, host().current); }
std::size_t host_dialogue_stack_size() { return 0; }
// Looks ahead from the cursor without moving it: "  " left over counts as done, " X" does not.
int16_t host_commands_done() {
  const char* p = current().cursor;
  while (*p == ' ') ++p;
  return *p == '\0' ? 1 : 0;
}
void host_discard_input(int16_t channel) { record(Call::kDiscardInput, channel); }

// Works on the channel it is given, which need not be the current one. With recording off the
// pending text is dropped, so sent does not grow during a long benchmark.
void host_send_output(int16_t channel) {
  test_host::Channel& c = host().channels[std::size_t(channel)];
  if (host().recording) {
    record(Call::kSendOutput, channel, 0, c.pending);
    c.sent += c.pending;
  }
  c.pending.clear();
}
int16_t host_output_pending() { return current().pending.empty() ? 0 : 1; }

int16_t host_status() { return host().status; }
void host_default_status() { record(Call::kDefaultStatus, host().current, host().status); }
void host_inject_status(int16_t channel, int16_t status) {
  record(Call::kInjectStatus, channel, status);
}
void host_switch_begin() { record(Call::kSwitchBegin, host().current); }
void host_switch_end() { record(Call::kSwitchEnd, host().current); }

// The format must take exactly one unsigned value. Stderr is flushed first because abort() need
// not flush streams.
void host_fatal(const char* format, unsigned value) {
  std::fprintf(stderr, format, value);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

void host_audit(const char* condition, const char* detail) {
  record(Call::kAudit, host().current, 0, std::string(condition) + "|" + detail);
}
