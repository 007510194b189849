// Output: each channel collects what it prints in its own buffer (grown on demand);
// host_send_output hands the buffer to the owner's sink, or keeps it for take_output,
// and empties it. Lines end with CR; the server turns CR into CR LF.
#include "host/host_core_internal.h"

namespace host::core {

namespace {
constexpr std::size_t kKeptOutputCapacity = 4096;
}  // namespace

void flush_output(int16_t channel) {
  Channel* ch = channel_ptr(channel);
  if (ch == nullptr || ch->output.empty()) return;
  std::string bytes;
  bytes.swap(ch->output);
  Core& c = core();
  if (c.sink) {
    c.sink(channel, bytes);
  } else {
    ch->kept += bytes;
  }
  // The buffer goes back to the channel for its next output, unless the sink printed
  // again meanwhile or it has grown large (a long listing need not stay in memory).
  ch = channel_ptr(channel);
  if (ch != nullptr && ch->output.empty() && bytes.capacity() <= kKeptOutputCapacity) {
    bytes.clear();
    ch->output.swap(bytes);
  }
}

void print_host_text(Channel& ch, std::string_view text) { ch.output.append(text); }

}  // namespace host::core

void host_print_text(const char* text) {
  if (text == nullptr) return;
  host::core::current_channel().output.append(text);
}

void host_send_output(int16_t channel) { host::core::flush_output(channel); }

int16_t host_output_pending() { return host::core::current_channel().output.empty() ? 0 : 1; }

namespace host {

void set_output_sink(OutputSink sink) { core::core().sink = std::move(sink); }

std::string take_output(int16_t channel) {
  core::Channel* ch = core::channel_ptr(channel);
  if (ch == nullptr) return {};
  std::string out;
  out.swap(ch->kept);
  return out;
}

}  // namespace host
