// Messages between callers who are on, the sysop's broadcasts, and where they wait until
// their reader is at a prompt.
#include <algorithm>
#include <cctype>

#include "host/colour_markup.h"
#include "host/host_driver.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/board_init.h"
#include "server/screens/screens.h"

namespace server {

namespace {

bool same_id(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::vector<Connection*> Board::callers_on() {
  std::vector<Connection*> out;
  for (const auto& conn : connections_) {
    if (conn && !conn->hanging_up && logged_in_now(*conn)) out.push_back(conn.get());
  }
  return out;
}

namespace {

std::string upper_id(std::string_view id) {
  std::string out(id);
  for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

}  // namespace

void Board::note_online(const Connection& c, bool on) {
  const std::string key = upper_id(c.user_id);
  if (on) {
    std::vector<int16_t>& channels = online_[key];
    channels.insert(std::lower_bound(channels.begin(), channels.end(), c.channel), c.channel);
    return;
  }
  const auto found = online_.find(key);
  if (found == online_.end()) return;
  std::vector<int16_t>& channels = found->second;
  const auto at = std::lower_bound(channels.begin(), channels.end(), c.channel);
  if (at != channels.end() && *at == c.channel) channels.erase(at);
  if (channels.empty()) online_.erase(found);
}

// The user's connection on the lowest channel, when one is logged in.
Connection* Board::caller_on(std::string_view user_id) {
  const auto found = online_.find(upper_id(user_id));
  if (found == online_.end()) return nullptr;
  for (int16_t channel : found->second) {
    Connection* c = connection(channel);
    if (c != nullptr && !c->hanging_up && logged_in_now(*c)) return c;
  }
  return nullptr;
}

bool Board::is_sysop(const Connection& c) const {
  if (c.channel < 0 || c.user_id.empty()) return false;
  if (same_id(c.user_id, kSysopId)) return true;
  const std::string cls = host::field_text(host::account_of(c.channel).class_name);
  return std::any_of(settings_.sysop_classes.begin(), settings_.sysop_classes.end(),
                     [&](const std::string& s) { return same_id(s, cls); });
}

Board::MessageResult Board::send_message(Connection& from, std::string_view to, std::string_view text) {
  if (text.empty()) return MessageResult::kEmpty;
  if (text.size() > static_cast<std::size_t>(settings_.message_length)) return MessageResult::kTooLong;
  const auto now = EventLoop::Clock::now();
  while (!from.messages_sent.empty() && now - from.messages_sent.front() >= std::chrono::minutes(1)) {
    from.messages_sent.pop_front();
  }
  if (from.messages_sent.size() >= static_cast<std::size_t>(settings_.messages_per_minute)) {
    host::audit("message refused", from.user_id + " sent " + std::to_string(from.messages_sent.size()) +
                                       " in a minute (messages_per_minute)");
    return MessageResult::kTooMany;
  }
  Connection* target = caller_on(to);
  if (target == nullptr) return MessageResult::kNotOn;
  if (host::caller_options(target->user_id).refuses_messages) {
    host::audit("message refused", from.user_id + " to " + target->user_id + " (refuses messages)");
    return MessageResult::kRefused;
  }
  from.messages_sent.push_back(now);
  target->notes.push_back("{title}Message from " + host::escape_markup(from.user_id) + ":{/} " +
                          host::escape_markup(text));
  host::audit("message", from.user_id + " to " + target->user_id + " (" + std::to_string(text.size()) + " characters)");
  offer_notes(*target);
  return MessageResult::kSent;
}

std::size_t Board::broadcast(Connection& from, std::string_view text) {
  std::size_t reached = 0;
  for (Connection* c : callers_on()) {
    if (c == &from) continue;
    c->notes.push_back("{title}From the sysop to everyone:{/} " + host::escape_markup(text));
    offer_notes(*c);
    ++reached;
  }
  host::audit("sysop menu: broadcast", from.user_id + " to " + std::to_string(reached) + " callers (" +
                                           std::to_string(text.size()) + " characters)");
  return reached;
}

void Board::offer_notes(Connection& c) {
  if (c.notes.empty() || c.hanging_up) return;
  const bool at_rest = c.screen().shows_notes() && c.lines.pending().empty() && !c.pager.paused() &&
                       c.lines_for_top_level == 0 && host::channel_idle(c.channel);
  if (at_rest) {
    show_notes(c);
    c.screen().prompt_again();
    return;
  }
  const auto at = static_cast<std::size_t>(c.channel);
  if (at >= in_noted_.size()) in_noted_.resize(at + 1);
  if (in_noted_[at]) return;
  in_noted_[at] = true;
  noted_.push_back(c.channel);
}

void Board::show_notes(Connection& c) {
  std::string text = "\n";
  for (const std::string& note : c.notes) text += note + "\n";
  c.notes.clear();
  say(c, text);
}

// A caller comes to rest at a prompt, and a prompt is output: so after a round only the
// waiting callers with output in it are looked at again, and every waiting caller once per
// kNotesSweep, for a rest reached without a word. A look at thousands of waiting callers
// every round would cost more than their lines.
void Board::offer_waiting_notes() {
  if (noted_.empty()) return;
  const auto now = EventLoop::Clock::now();
  if (now - notes_swept_ < kNotesSweep) {
    std::vector<int16_t>& ready = notes_ready_;
    ready.clear();
    for (int16_t ch : dirty_) {
      const auto at = static_cast<std::size_t>(ch);
      if (at < in_noted_.size() && in_noted_[at]) ready.push_back(ch);
    }
    for (int16_t ch : ready) {
      if (Connection* c = connection(ch)) offer_notes(*c);   // still in noted_, so never added twice
    }
    return;   // the sweep drops those with nothing left
  }
  notes_swept_ = now;
  std::vector<int16_t> waiting;
  waiting.swap(noted_);
  for (int16_t ch : waiting) {
    in_noted_[static_cast<std::size_t>(ch)] = false;
    if (Connection* c = connection(ch)) offer_notes(*c);
  }
}

// Asked at every top-menu prompt: only the mail numbered above the last announcement is
// counted, on the mailbox's index, so a prompt costs the same whatever the mailbox holds.
void announce_new_mail(Board& board, Connection& c) {
  const host::MailCount above = host::count_mail(c.user_id, c.mail_announced);
  c.mail_announced = std::max(c.mail_announced, above.newest);
  const int32_t arrived = above.unseen;
  if (arrived == 0) return;
  board.say(c, "\n{title}New mail has arrived:{/} " + std::to_string(arrived) +
                   (arrived == 1 ? " message" : " messages") + ". Type {key}M{/} to read.\n");
}

}  // namespace server
