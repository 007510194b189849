// Output: each channel collects what it prints in its own buffer (grown on demand);
// host_send_output hands the buffer to the owner's sink, or keeps it for take_output,
// and empties it. Lines end with CR; the server turns CR into CR LF. The host's own texts
// are fitted to the user's screen width; a module's texts are printed as they are.
// Progress (a module's text of dots alone, as a copy prints one a block) stays on the row it
// began on: dots past the row's last column are dropped, so progress never wraps and
// never fills a page (the board's pager would stop the copy at "More").
#include "host/host_core_internal.h"
#include "host/screen_text.h"

namespace host::core {

namespace {
constexpr std::size_t kKeptOutputCapacity = 4096;
}  // namespace

void flush_output(int16_t channel) {
  Channel* ch = channel_ptr(channel);
  if (ch == nullptr || ch->output.empty() || ch->output_held) return;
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

void hold_output(int16_t channel) {
  if (Channel* ch = channel_ptr(channel)) ch->output_held = true;
}

void release_output(int16_t channel) {
  Channel* ch = channel_ptr(channel);
  if (ch == nullptr || !ch->output_held) return;
  ch->output_held = false;
  if (ch->in_use) flush_output(channel);
}

void print_host_text(Channel& ch, std::string_view text) {
  // The column the text starts at: after the last line end still collected (or the start).
  const std::size_t end = ch.output.find_last_of("\r\n");
  std::size_t column = column_after(std::string_view(ch.output).substr(end == std::string::npos ? 0 : end), 0);
  const int width = ch.columns > 0 ? ch.columns : ch.account.screen_width;
  const std::string fitted = fit_to_screen(text, usable_columns(width ? width : 80), &column, "\r");
  ch.column = column_after(fitted, ch.column);
  ch.output += fitted;
}

void print_module_text(Channel& ch, std::string_view text) {
  if (!text.empty() && text.find_first_not_of('.') == std::string_view::npos) {
    const int width = ch.columns > 0 ? ch.columns : ch.account.screen_width;
    const std::size_t columns = usable_columns(width ? width : 80);
    text = text.substr(0, columns > ch.column ? columns - ch.column : 0);
  }
  ch.output.append(text);
  ch.column = column_after(text, ch.column);
}

}  // namespace host::core

void host_print_text(const char* text) {
  if (text == nullptr) return;
  host::core::print_module_text(host::core::current_channel(), text);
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
