// Channels: the per-channel user state, account, scratch area and their lifecycle
// (connect, login, hang-up). A channel's record and buffers are made when the channel is
// first used, so a host of many thousand channels costs one pointer for each that is idle.
#include <cstring>

#include "host/host_core_internal.h"
#include "host/record_file_internal.h"
#include "host/storage.h"

namespace host::core {

// The instance is built on the first call, so code that runs before main may call this too.
Core& core() {
  static Core instance;
  return instance;
}

// Null means only that the number is out of range: a valid channel gets its record here on first
// use. The range test comes first because a negative number cast to size_t would become a huge
// index.
Channel* channel_ptr(int16_t channel) {
  Core& c = core();
  if (channel < 0 || static_cast<std::size_t>(channel) >= c.channels.size()) return nullptr;
  auto& slot = c.channels[static_cast<std::size_t>(channel)];
  if (!slot) slot = std::make_unique<Channel>();
  return slot.get();
}

// Unlike channel_ptr this makes nothing, so null also covers a valid channel that has not been
// used yet.
const Channel* existing_channel(int16_t channel) {
  const Core& c = core();
  if (channel < 0 || static_cast<std::size_t>(channel) >= c.channels.size()) return nullptr;
  return c.channels[static_cast<std::size_t>(channel)].get();
}

// With no channels configured, callers still get a writable record, one shared by all such calls.
// Otherwise c.current must be a valid index; enter_channel stores only numbers that channel_ptr
// accepted.
Channel& current_channel() {
  Core& c = core();
  if (c.channels.empty()) {
    static Channel none;
    return none;
  }
  return *channel_ptr(c.current);
}

// with_lines names the channels whose queue holds something. This function, pop_line and
// clear_lines keep it in step, so a change to a queue made elsewhere must update it too.
void push_line(int16_t channel, QueuedLine line, bool at_front) {
  Channel* ch = channel_ptr(channel);
  if (ch == nullptr) return;
  if (at_front) ch->lines.push_front(std::move(line));
  else ch->lines.push_back(std::move(line));
  core().with_lines.insert(static_cast<std::size_t>(channel));
}

// The channel must be valid and its queue not empty, since front() is taken without a test.
QueuedLine pop_line(int16_t channel) {
  Channel& ch = *channel_ptr(channel);
  QueuedLine q = std::move(ch.lines.front());
  ch.lines.pop_front();
  if (ch.lines.empty()) core().with_lines.erase(static_cast<std::size_t>(channel));
  return q;
}

void clear_lines(int16_t channel) {
  Channel* ch = channel_ptr(channel);
  if (ch != nullptr) ch->lines.clear();
  core().with_lines.erase(static_cast<std::size_t>(channel));
}

// Switching drops the message stack and the record selections, so nothing one channel selected is
// seen by the next. That happens even when the channel is already current; an out-of-range number
// changes nothing.
void enter_channel(int16_t channel) {
  Core& c = core();
  if (channel_ptr(channel) == nullptr) return;
  c.current = channel;
  c.message_stack.clear();
  host::detail::clear_record_selection_stack();
}

namespace {

char* scratch_of(int16_t channel) {
  Core& c = core();
  Channel* ch = channel_ptr(channel);
  if (ch == nullptr) return nullptr;
  // hangup_channel zeroes the area only when this is set, so it must be set whenever the area is
  // handed out.
  ch->scratch_used = true;
  return c.scratch.area(static_cast<std::size_t>(channel), c.channels.size(), c.scratch_size);
}

// Every module's routine in the given slot, with the channel current.
void call_slot_for_channel(int16_t channel, int slot) {
  Core& c = core();
  for (std::size_t i = 0; i < c.modules.size(); ++i) {
    const ModuleRegistration& r = c.modules[i].registration;
    // Entered again for each module, because the routine before may have switched channels or left
    // entries on the stacks.
    enter_channel(channel);
    if (slot == 1 && r.channel_reset) r.channel_reset();
    if (slot == 6 && r.hangup) r.hangup();
  }
}

}  // namespace

}  // namespace host::core

using host::core::Channel;
using host::core::core;
using host::core::current_channel;

int16_t host_channel() { return core().current; }

int16_t host_channel_count() { return static_cast<int16_t>(core().channels.size()); }

UserState* host_user_state() { return &current_channel().state; }

AccountRecord* host_current_account() { return &current_channel().account; }

void* host_scratch() { return host::core::scratch_of(core().current); }

uint16_t host_scratch_size() { return core().scratch_size; }

void* host_scratch_of(int16_t channel) { return host::core::scratch_of(channel); }

void host_clear_scratch() {
  host::core::Core& c = core();
  if (host::core::channel_ptr(c.current) == nullptr) return;
  c.scratch.zero(static_cast<std::size_t>(c.current));
}

void host_declare_scratch(uint16_t size) {
  auto& c = core();
  // Declaring the size already in force keeps the contents; any other size drops the areas of all
  // channels.
  if (size == c.scratch_size) return;
  c.scratch_size = size;
  c.scratch.release();   // made again, zeroed, at first use
}

namespace host {

int16_t connect_channel() {
  auto& c = core::core();
  const std::size_t i = c.free_channels.next(0);   // the lowest free channel
  if (i == core::ChannelSet::npos) return -1;
  const auto channel = static_cast<int16_t>(i);
  Channel& ch = *core::channel_ptr(channel);
  // in_use and free_channels change together here, and hangup_channel reverts both.
  ch.in_use = true;
  c.free_channels.erase(i);
  core::prepare_input(ch);
  return channel;
}

bool login_channel(int16_t channel, std::string_view user_id, std::string_view from) {
  Channel* ch = core::channel_ptr(channel);
  if (ch == nullptr || !ch->in_use) return false;
  // Read into a local record first, so a refused login leaves the channel's account and state as
  // they were.
  AccountRecord account{};
  if (!read_account(user_id, &account)) {
    audit("login refused: no such account", user_id);
    return false;
  }
  if (account_damaged(account)) {
    audit("login refused: damaged account record", user_id);
    return false;
  }
  ch->account = account;
  ch->state = UserState{};
  ch->state.user_class = kUserClassLoggedIn;
  const std::string id = field_text(account.user_id);
  // The channel tells two sessions of one user apart; the logoff line names it too.
  const std::string on = id + " on channel " + std::to_string(channel);
  audit("login", from.empty() ? on : on + " from " + std::string(from));
  // Last, so that each channel_reset routine already finds the new account and a fresh state.
  core::call_slot_for_channel(channel, 1);
  return true;
}

void hangup_channel(int16_t channel) {
  auto& c = core::core();
  Channel* ch = core::channel_ptr(channel);
  // A second hang-up of the same channel stops here, since the first one cleared in_use.
  if (ch == nullptr || !ch->in_use) return;
  detail::seal_mail_batch();   // what the channel stored is on disk before it goes
  core::end_editor(channel);
  core::end_upload(channel);
  // The hangup routines run while the account and any credit hold are still there. A charge they
  // make settles the hold, and settle_credit_hold then finds nothing left to do.
  core::call_slot_for_channel(channel, 6);
  core::settle_credit_hold(channel);
  ch = core::channel_ptr(channel);
  if (ch->queued_statuses > 0) {
    std::erase_if(c.statuses, [channel](const auto& s) { return s.first == channel; });
  }
  core::clear_lines(channel);
  c.free_channels.insert(static_cast<std::size_t>(channel));
  // Replacing the whole record resets every field at once, in_use included; a field that must
  // outlive the call has to be moved over as kept is.
  Channel fresh;
  fresh.kept = std::move(ch->kept);   // what was sent stays for take_output
  // scratch_used has to be read before the record is overwritten below. Zeroing keeps the next
  // caller on this channel from seeing this one's data.
  if (ch->scratch_used) c.scratch.zero(static_cast<std::size_t>(channel));
  *ch = std::move(fresh);
}

// An out-of-range number yields the current channel's state, so a write through the reference
// lands there.
UserState& user_state_of(int16_t channel) {
  Channel* ch = core::channel_ptr(channel);
  return ch ? ch->state : current_channel().state;
}

AccountRecord& account_of(int16_t channel) {
  Channel* ch = core::channel_ptr(channel);
  return ch ? ch->account : current_channel().account;
}

}  // namespace host
