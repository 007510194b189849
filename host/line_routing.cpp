// Line routing: starting and stopping the host, queueing lines and statuses, and
// routing each line to whoever should have it.
//
// Routing of a line, in this order:
//  1. Unless flags bit 0 is set (or the line is a module's first line, which the host's
//     menu already offered), the global commands in registration order; a handler that
//     returns 1 took the line. If the channel is inside a module, the module's input
//     routine then gets an empty line with flags bit 1 set, so that it prompts again;
//     bit 1 is cleared after that call.
//  2. The host's editor or upload while one of them holds the channel.
//  3. The module whose number is in the module-state word; a result of 0 takes the user
//     out of it (module-state 0, then the left-module handler). A status routine that
//     sets the module-state to 0 takes the user out the same way.
//  4. The top-level handler.
// After every line the interrupt bit is cleared, an upload the module asked for starts,
// and collected output is sent.
//
// Fairness: each round serves one line of every channel that has one, then the statuses
// that were queued before the round; a status injected during a round waits for the next,
// except that a channel whose step has just asked for a status of its own (a dialogue
// that yields) is served again at once while its steps of this turn stay within
// Settings::yield_budget_us, so a short yielding listing finishes in one turn and a long
// loop holds the others up by at most that budget and one step.
// A run that stops at its step limit is resumed by the next run where it stopped, so a
// bounded run never serves low-numbered channels again before the others had their turn.
// A channel's lines wait behind its own queued statuses, so a yielding dialogue is
// resumed by its status and each line reaches the dialogue once, in order; the editor
// and an upload take their lines regardless. Statuses for a channel held by the editor
// or an upload wait until it is given back; a paused channel's lines and statuses wait
// until it is resumed.
// The reads of one run share one read transaction per database (sql::ReadScope); the
// owner may keep them held between runs (keep_reads_between_runs). The messages a run
// stores are committed in batches (detail::MailBatchRun), the last when the run ends, and
// a channel that stored one sends nothing on until its batch is on disk.
// A round walks only the channels with a queued line (Core::with_lines) and the queued
// statuses, so its cost is that of the channels with work, not of the channel count.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>

#include "host/host_core_internal.h"
#include "host/record_file_internal.h"
#include "host/sqlite_util.h"
#include "host/storage.h"

namespace host::core {

namespace {

bool held(const Channel& ch) {
  return ch.editor || ch.upload || ch.external_editor || ch.external_upload;
}

bool externally_held(const Channel& ch) { return ch.external_editor || ch.external_upload; }

// The user leaves the module: back to the host's own menus.
void leave_module(int16_t channel) {
  channel_ptr(channel)->state.module_state = 0;
  detail::seal_mail_batch();   // the module's last words go before what the owner shows
  if (core().left_module) core().left_module(channel);
}

void after_module_input(int16_t channel, int16_t result) {
  Channel* ch = channel_ptr(channel);
  if (ch == nullptr || !ch->in_use || result != 0) return;
  leave_module(channel);
}

// Call the input routine of the module the channel is in, with line as its input.
void module_input(int16_t channel, Module& module, std::string_view line) {
  Channel& ch = *channel_ptr(channel);
  enter_channel(channel);
  set_input_line(ch, line);
  const int16_t result = module.registration.input ? module.registration.input() : 0;
  after_module_input(channel, result);
}

void finish_event(int16_t channel) {
  Channel* ch = channel_ptr(channel);
  if (ch == nullptr || !ch->in_use) return;
  if (ch->upload_request) start_requested_upload(channel);
  flush_output(channel);
}

void route_line(int16_t channel, const QueuedLine& q) {
  Core& c = core();
  Channel& ch = *channel_ptr(channel);
  if (!q.to_module && (ch.state.flags & kFlagLoggingIn) == 0) {
    const auto commands = c.global_commands;
    for (auto handler : commands) {
      enter_channel(channel);
      set_input_line(ch, q.text);
      if (handler() != 1) continue;
      flush_output(channel);
      Module* m = module_by_number(ch.state.module_state);
      if (ch.in_use && !held(ch) && m != nullptr) {
        ch.state.flags |= kFlagReprompt;
        module_input(channel, *m, "");
        ch.state.flags &= static_cast<uint16_t>(~kFlagReprompt);
      }
      return;
    }
  }
  enter_channel(channel);
  set_input_line(ch, q.text);
  if (ch.editor) {
    editor_line(channel, q.text);
  } else if (ch.upload) {
    upload_line(channel, q.text);
  } else if (Module* m = module_by_number(ch.state.module_state)) {
    module_input(channel, *m, q.text);
  } else {
    ch.state.module_state = 0;
    if (c.top_level) c.top_level(channel, q.text);
  }
}

void deliver_status(int16_t channel, int16_t status) {
  Core& c = core();
  Channel& ch = *channel_ptr(channel);
  enter_channel(channel);
  c.status = status;
  Module* m = module_by_number(ch.state.module_state);
  if (m != nullptr && m->registration.status) {
    m->registration.status();
  } else {
    host_default_status();
  }
  c.status = 0;
  // A module whose dialogue ended inside its status routine has no code to return: it
  // gives the channel up by setting the module-state to 0, and the user leaves it as
  // after a 0 from the input routine. The editor and an upload set it to 0 as well,
  // but they hold the channel.
  if (m != nullptr && ch.in_use && ch.state.module_state == 0 && !held(ch)) leave_module(channel);
  finish_event(channel);
}

// A channel's lines wait while a status of its own is queued: a dialogue that yielded
// is resumed by its status 240, never by a line, and reads its lines at its waits, each
// once and in the order typed. The editor and an upload, which keep the channel's
// statuses waiting, take their lines all the same.
bool line_ready(const Channel& ch) {
  return ch.in_use && !ch.paused && !ch.lines.empty() && !externally_held(ch) &&
         (ch.queued_statuses == 0 || held(ch));
}

bool status_ready(int16_t channel) {
  const Channel* ch = existing_channel(channel);
  return ch != nullptr && ch->in_use && !ch->paused && !held(*ch);
}

bool work_waiting() {
  const Core& c = core();
  for (std::size_t i = c.with_lines.next(0); i != ChannelSet::npos; i = c.with_lines.next(i + 1)) {
    if (line_ready(*existing_channel(static_cast<int16_t>(i)))) return true;
  }
  return std::any_of(c.statuses.begin(), c.statuses.end(),
                     [](const auto& s) { return status_ready(s.first); });
}

// Take the status at the queue's front (or back), keeping the channel's count.
std::pair<int16_t, int16_t> take_status(bool from_back) {
  Core& c = core();
  const auto s = from_back ? c.statuses.back() : c.statuses.front();
  if (from_back) c.statuses.pop_back();
  else c.statuses.pop_front();
  if (Channel* ch = channel_ptr(s.first); ch != nullptr && ch->queued_statuses > 0) --ch->queued_statuses;
  return s;
}

void queue_status(int16_t channel, int16_t status) {
  core().statuses.emplace_back(channel, status);
  if (Channel* ch = channel_ptr(channel)) ++ch->queued_statuses;
}

// A line as the host keeps it: control characters dropped (a tab is a space) and cut to
// the longest line a user may type. Spaces stay where they were typed: whoever reads the
// line trims it where its own prompt asks for that.
std::string clean_line(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (char ch : line) {
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '\t') out.push_back(' ');
    else if (u >= 0x20 && u != 0x7F) out.push_back(ch);
  }
  const auto limit = static_cast<std::size_t>(std::max(core().settings.input_length, 1));
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace

}  // namespace host::core

namespace host {

using core::Channel;

bool start_host(const Settings& settings, std::string* error) {
  auto& c = core::core();
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (c.started) return fail("the host is already started");
  if (settings.channel_count < 1 || settings.channel_count > 32767) {
    return fail("channel count " + std::to_string(settings.channel_count) + " is not from 1 to 32767");
  }
  if (settings.input_length < kInputLengthLow || settings.input_length > kInputLengthHigh) {
    return fail("input length " + std::to_string(settings.input_length) + " is not from " +
                std::to_string(kInputLengthLow) + " to " + std::to_string(kInputLengthHigh));
  }
  if (settings.text_size < kTextSizeLow || settings.text_size > kTextSizeHigh) {
    return fail("text size " + std::to_string(settings.text_size) + " is not from " +
                std::to_string(kTextSizeLow) + " to " + std::to_string(kTextSizeHigh));
  }
  std::string why;
  if (!open_storage(settings, &why)) return fail(why);
  c.settings = settings;
  const std::string source_name = settings.message_source.empty() ? "TORVA.MSG" : settings.message_source;
  const std::string source = source_name.front() == '/' ? source_name : resolve_data_path(source_name);
  const std::string target = resolve_data_path("TORVA.MCV");
  std::error_code ec;
  if (!source.empty() && !std::filesystem::exists(source, ec) && std::filesystem::exists(target, ec)) {
    if (!core::check_compiled_messages(target, &why)) {
      close_storage();
      c.settings = Settings{};
      return fail("the message source " + source_name + " is missing and the compiled message file "
                  "cannot stand in for it: " + why + ". Put " + source_name + " back; the board "
                  "compiles it at every start");
    }
    audit("message source missing; the compiled message file is used as it is", source_name);
  } else if (source.empty() || !core::compile_messages(source, target, &why)) {
    close_storage();
    c.settings = Settings{};
    return fail(source.empty() ? "the message source " + source_name + " lies outside the data directory"
                               : "the message file is refused: " + why);
  }
  c.channels.clear();
  c.scratch.release();
  c.channels.resize(static_cast<std::size_t>(settings.channel_count));
  c.with_lines.resize(c.channels.size());
  c.free_channels.resize(c.channels.size());
  for (std::size_t i = 0; i < c.channels.size(); ++i) c.free_channels.insert(i);
  c.current = 0;
  c.started = true;
  detail::start_mail_relay(settings, data_dir() + "/MAIL.DB");
  return true;
}

void stop_host() {
  auto& c = core::core();
  if (!c.started) return;
  sql::keep_reads_after_scopes(false);
  for (std::size_t i = 0; i < c.channels.size(); ++i) {
    if (c.channels[i] && c.channels[i]->in_use) hangup_channel(static_cast<int16_t>(i));
  }
  core::call_shutdown_slots();
  core::close_all_message_files();
  detail::stop_mail_relay();
  close_storage();
  c = core::Core{};
}

void enter_module(int16_t channel, int16_t module, std::string_view first_line) {
  Channel* ch = core::channel_ptr(channel);
  if (ch == nullptr || !ch->in_use) return;
  if (ch->state.user_class != kUserClassLoggedIn || core::module_by_number(module) == nullptr) {
    audit("module not entered", "channel " + std::to_string(channel) + ", module " + std::to_string(module));
    return;
  }
  ch->state.module_state = module;
  core::push_line(channel, {core::clean_line(first_line), true}, true);
}

void deliver_line(int16_t channel, std::string_view line) {
  Channel* ch = core::channel_ptr(channel);
  if (ch == nullptr || !ch->in_use) return;
  core::push_line(channel, {core::clean_line(line), false});
}

void interrupt_channel(int16_t channel) {
  Channel* ch = core::channel_ptr(channel);
  if (ch != nullptr && ch->in_use) ch->state.flags |= kFlagInterrupt;
}

bool run_until_idle(std::size_t max_steps) {
  using Clock = std::chrono::steady_clock;
  auto& c = core::core();
  // The run's reads share one snapshot per database; a write ends it first, and the
  // next run sees whatever another process wrote meanwhile.
  sql::ReadScope reads;
  // The run's messages commit in batches, the last one when the run ends.
  detail::MailBatchRun batches;
  std::size_t steps = 0;
  auto out_of_steps = [&] { return max_steps != 0 && steps >= max_steps; };
  const auto budget = std::chrono::microseconds(std::max(c.settings.yield_budget_us, 0));
  // After a step of channel: while that step asked for a status of its own channel (and
  // nothing else queued one behind it), serve it at once, within the budget of the turn.
  // The budget bounds the turn, so the step limit does not cut it short: a listing cut
  // there would wait for a whole pass over the other channels.
  auto serve_own_statuses = [&](int16_t channel, std::size_t queued_before, Clock::time_point turn_began) {
    while (budget.count() > 0 && c.statuses.size() > queued_before &&
           c.statuses.back().first == channel && core::status_ready(channel) &&
           Clock::now() - turn_began < budget) {
      const auto [ch, status] = core::take_status(true);
      queued_before = c.statuses.size();
      core::deliver_status(ch, status);
      ++steps;
    }
  };
  for (;;) {
    bool any = false;
    const std::size_t first = c.resume_at;
    c.resume_at = 0;
    for (std::size_t i = c.with_lines.next(first); i != core::ChannelSet::npos; i = c.with_lines.next(i + 1)) {
      const auto channel = static_cast<int16_t>(i);
      Channel& ch = *core::channel_ptr(channel);
      if (!core::line_ready(ch)) continue;
      const auto began = budget.count() > 0 ? Clock::now() : Clock::time_point{};
      const std::size_t queued_before = c.statuses.size();
      core::QueuedLine q = core::pop_line(channel);
      core::route_line(channel, q);
      if (ch.in_use) ch.state.flags &= static_cast<uint16_t>(~kFlagInterrupt);
      core::finish_event(channel);
      any = true;
      ++steps;
      serve_own_statuses(channel, queued_before, began);
      if (out_of_steps()) {
        c.resume_at = i + 1;
        return !core::work_waiting();
      }
    }
    const std::size_t queued = c.statuses.size();
    for (std::size_t k = 0; k < queued && !c.statuses.empty(); ++k) {
      const auto [channel, status] = core::take_status(false);
      const Channel* ch = core::existing_channel(channel);
      if (ch == nullptr || !ch->in_use) continue;
      if (!core::status_ready(channel)) {
        core::queue_status(channel, status);
        continue;
      }
      const auto began = budget.count() > 0 ? Clock::now() : Clock::time_point{};
      const std::size_t queued_before = c.statuses.size();
      core::deliver_status(channel, status);
      any = true;
      ++steps;
      serve_own_statuses(channel, queued_before, began);
      if (out_of_steps()) return !core::work_waiting();
    }
    if (!any && first == 0) return true;   // a resumed pass did not look at the channels before it
  }
}

void keep_reads_between_runs(bool keep) { sql::keep_reads_after_scopes(keep); }

bool reads_held() { return sql::reads_held(); }

void end_held_reads() { sql::end_held_reads(); }

bool wait_until_writes_seen(std::chrono::milliseconds limit) { return sql::wait_until_writes_seen(limit); }

bool channel_idle(int16_t channel) {
  const Channel* ch = core::existing_channel(channel);
  if (ch == nullptr) return true;
  if (core::line_ready(*ch)) return false;
  if (ch->in_use && ch->paused && !ch->lines.empty()) return false;   // its lines wait for the page
  // A paused channel's status only waits: it is still work of the channel.
  return !(ch->queued_statuses > 0 && ch->in_use && !core::held(*ch));
}

std::size_t waiting_lines(int16_t channel) {
  const Channel* ch = core::existing_channel(channel);
  return ch != nullptr && ch->in_use ? ch->lines.size() : 0;
}

void pause_channel(int16_t channel, bool paused) {
  Channel* ch = core::channel_ptr(channel);
  if (ch != nullptr && ch->in_use) ch->paused = paused;
}

void set_channel_colour(int16_t channel, bool on) {
  Channel* ch = core::channel_ptr(channel);
  if (ch != nullptr && ch->in_use) ch->colour = on;
}

void set_channel_width(int16_t channel, int width) {
  Channel* ch = core::channel_ptr(channel);
  if (ch != nullptr && ch->in_use) ch->columns = width;
}

void busy_channels(std::vector<char>* busy) {
  const auto& c = core::core();
  busy->assign(c.channels.size(), 0);
  for (std::size_t i = c.with_lines.next(0); i != core::ChannelSet::npos; i = c.with_lines.next(i + 1)) {
    if (core::line_ready(*core::existing_channel(static_cast<int16_t>(i)))) (*busy)[i] = 1;
  }
  for (const auto& [channel, status] : c.statuses) {
    if (core::status_ready(channel)) (*busy)[static_cast<std::size_t>(channel)] = 1;
  }
}

bool channel_held(int16_t channel) {
  const Channel* ch = core::existing_channel(channel);
  return ch != nullptr && core::held(*ch);
}

void set_top_level_handler(TopLevelHandler handler) { core::core().top_level = std::move(handler); }

void set_left_module_handler(LeftModuleHandler handler) { core::core().left_module = std::move(handler); }

}  // namespace host
