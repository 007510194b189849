// Who is online: the list, with where each caller's screen puts them.
#include "server/screens/who_is_on.h"

#include <algorithm>

#include "host/colour_markup.h"
#include "host/screen_text.h"
#include "server/board.h"
#include "server/screens/list_columns.h"

namespace server {

std::string time_on_text(std::chrono::seconds on_for) {
  const long minutes = static_cast<long>(on_for.count() / 60);
  if (minutes < 1) return "under a minute";
  if (minutes < 60) return std::to_string(minutes) + " min";
  const long m = minutes % 60;
  return std::to_string(minutes / 60) + ":" + (m < 10 ? "0" : "") + std::to_string(m);
}

std::string who_is_on_text(const std::vector<Caller>& callers, std::size_t columns) {
  // Where each caller is, as wide as the longest (the board's own are short enough for
  // 40 columns), the time at the end, and the user-ID in what is left; too narrow for
  // a whole where, the user-ID gives way first, then the where column goes.
  constexpr std::size_t kTime = 14, kMinWhere = 12, kMaxWhere = 30;
  std::vector<Caller> on;
  std::size_t logging_in = 0;
  for (const Caller& c : callers) {
    if (c.user_id.empty()) ++logging_in;
    else on.push_back(c);
  }
  const auto id_of = [](const Caller& c) { return c.user_id; };
  const auto where_of = [](const Caller& c) { return c.where; };
  const std::size_t wanted_id = list_column_width("User-ID", on, id_of, kListMaxId);
  const std::size_t wanted_where = list_column_width("Where", on, where_of, kMaxWhere);
  std::size_t id_width = list_id_width(columns, wanted_where + 1 + kTime, wanted_id);
  const std::size_t room = columns > kListIndent + id_width + 1 + kTime + 1 ? columns - kListIndent - id_width - 1 - kTime - 1 : 0;
  std::size_t where_width = std::min(wanted_where, room);
  if (where_width < std::min(wanted_where, kMinWhere)) {
    where_width = 0;
    id_width = list_id_width(columns, kTime, wanted_id);
  }
  const std::string indent(kListIndent, ' ');
  std::string out = "\n{title}Who is online{/}\n" + indent + list_cell("User-ID", id_width) +
                    (where_width ? list_cell("Where", where_width) : "") + "On for\n";
  for (const Caller& c : on) {
    out += indent + host::escape_markup(list_cell(c.user_id, id_width)) +
           (where_width ? host::escape_markup(list_cell(c.where, where_width)) : "") + time_on_text(c.on_for) + "\n";
  }
  if (logging_in > 0) {
    out += indent + "and " + std::to_string(logging_in) + (logging_in == 1 ? " caller" : " callers") + " logging in\n";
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
