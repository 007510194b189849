// Per-channel records of what a delivery holds across the yields of a copy.
#include "forms/copy_state.h"

#include <cstdlib>
#include <cstring>

#include "host/host_api.h"

namespace {

ChannelCopyState* g_states = nullptr;
int16_t g_state_count = 0;

}  // namespace

// Grows the table to the host's whole channel count at once, so later calls seldom move it. A move
// invalidates record pointers handed out earlier.
ChannelCopyState* copy_state(int16_t channel) {
  if (channel < 0) return nullptr;
  if (channel >= g_state_count) {
    int16_t count = host_channel_count();
    if (count <= channel) count = int16_t(channel + 1);
    auto* grown = static_cast<ChannelCopyState*>(
        std::realloc(g_states, sizeof(ChannelCopyState) * std::size_t(count)));
    if (grown == nullptr) return nullptr;
    // realloc leaves the added records with arbitrary bytes; zeroing makes them the empty records
    // release_copy_state can test.
    std::memset(grown + g_state_count, 0,
                sizeof(ChannelCopyState) * std::size_t(count - g_state_count));
    g_states = grown;
    g_state_count = count;
  }
  return &g_states[channel];
}

void release_copy_state(int16_t channel) {
  if (channel < 0 || channel >= g_state_count) return;
  ChannelCopyState& state = g_states[channel];
  if (state.source != nullptr) std::fclose(state.source);
  // A destination still open marks an unfinished copy. It is closed before removal, and its path
  // must survive until then.
  if (state.destination != nullptr) {
    std::fclose(state.destination);
    host_remove_data_file(state.destination_path);
  }
  std::free(state.mail_block);
  std::memset(&state, 0, sizeof state);
}
