// Who is online: the list, with where each caller's screen puts them.
#include "server/screens/who_is_on.h"

#include <algorithm>

#include "host/colour_markup.h"
#include "host/screen_text.h"
#include "server/board.h"

namespace server {

std::string time_on_text(std::chrono::seconds on_for) {
  const long minutes = static_cast<long>(on_for.count() / 60);
  if (minutes < 1) return "under a minute";
  if (minutes < 60) return std::to_string(minutes) + " min";
  const long m = minutes % 60;
  return std::to_string(minutes / 60) + ":" + (m < 10 ? "0" : "") + std::to_string(m);
}

std::string who_is_on_text(const std::vector<Caller>& callers, std::size_t columns) {
  // The user-ID column as wide as the longest user-ID (at most a whole one), the time
  // at the end, where each caller is what is left; too narrow for that, the user-ID
  // gives way first, then the where column goes.
  constexpr std::size_t kTime = 14, kMinId = 7, kMinWhere = 12, kMaxWhere = 30;
  std::size_t id_width = kMinId;
  for (const Caller& c : callers) id_width = std::max(id_width, std::min<std::size_t>(c.user_id.size(), 29));
  auto where_room = [&] { return columns > 2 + id_width + 2 + kTime ? columns - 2 - id_width - 2 - kTime : 0; };
  if (where_room() < kMinWhere) id_width = std::max(kMinId, id_width - std::min(id_width, kMinWhere - where_room()));
  std::size_t where_width = std::min(where_room(), kMaxWhere);
  if (where_width < kMinWhere) where_width = 0;
  auto column = [](std::string s, std::size_t width) {
    if (s.size() > width) s.resize(width);
    s.append(width - s.size(), ' ');
    return s + " ";
  };
  std::string out = "\n{title}Who is online{/}\n  " + column("User-ID", id_width) +
                    (where_width ? column("Where", where_width) : "") + "On for\n";
  std::size_t logging_in = 0;
  for (const Caller& c : callers) {
    if (c.user_id.empty()) {
      ++logging_in;
      continue;
    }
    out += "  " + host::escape_markup(column(c.user_id, id_width)) +
           (where_width ? host::escape_markup(column(c.where, where_width)) : "") + time_on_text(c.on_for) + "\n";
  }
  if (logging_in > 0) {
    out += "  and " + std::to_string(logging_in) + (logging_in == 1 ? " caller" : " callers") + " logging in\n";
  }
  return out;
}

void Board::show_who_is_on(Connection& c) {
  std::vector<Caller> callers;
  const auto now = EventLoop::Clock::now();
  for (const auto& conn : connections_) {
    if (!conn || conn->hanging_up) continue;
    Caller caller;
    if (logged_in_now(*conn)) {
      caller.user_id = conn->user_id;
      caller.where = conn->screen().where();
      caller.on_for = std::chrono::duration_cast<std::chrono::seconds>(now - conn->on_since);
    }
    callers.push_back(std::move(caller));
  }
  say(c, who_is_on_text(callers, host::usable_columns(session_width(c))));
}

}  // namespace server
