// Who is online: the list, with where each caller's screen puts them.
#include "server/screens/who_is_on.h"

#include "host/colour_markup.h"
#include "server/board.h"

namespace server {

std::string time_on_text(std::chrono::seconds on_for) {
  const long minutes = static_cast<long>(on_for.count() / 60);
  if (minutes < 1) return "under a minute";
  if (minutes < 60) return std::to_string(minutes) + " min";
  const long m = minutes % 60;
  return std::to_string(minutes / 60) + ":" + (m < 10 ? "0" : "") + std::to_string(m);
}

std::string who_is_on_text(const std::vector<Caller>& callers) {
  std::string out = "\n{title}Who is online{/}\n  User-ID                        Where                      On for\n";
  std::size_t logging_in = 0;
  for (const Caller& c : callers) {
    if (c.user_id.empty()) {
      ++logging_in;
      continue;
    }
    std::string id = c.user_id.substr(0, 29);
    std::string where = c.where.substr(0, 26);
    id.append(31 - id.size(), ' ');
    where.append(27 - where.size(), ' ');
    out += "  " + host::escape_markup(id) + host::escape_markup(where) + time_on_text(c.on_for) + "\n";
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
  say(c, who_is_on_text(callers));
}

}  // namespace server
