// Who is online: the list, and where each connection's mode puts its caller.
#include "server/who_is_on.h"

#include "host/colour_markup.h"
#include "server/board.h"

namespace server {

// Whole minutes count and left-over seconds are dropped: 59 seconds gives "under a minute", and
// 3959 seconds is 65 minutes, so "1:05". Hours are not padded and have no upper limit.
std::string time_on_text(std::chrono::seconds on_for) {
  const long minutes = static_cast<long>(on_for.count() / 60);
  if (minutes < 1) return "under a minute";
  if (minutes < 60) return std::to_string(minutes) + " min";
  const long m = minutes % 60;
  return std::to_string(minutes / 60) + ":" + (m < 10 ? "0" : "") + std::to_string(m);
}

// Each line is 2 blanks, 31 columns of user-ID and 27 of place, so the time starts after column 60
// and has 19 columns left within the 79.
std::string who_is_on_text(const std::vector<Caller>& callers) {
  std::string out = "\n{title}Who is online{/}\n  User-ID                        Where                      On for\n";
  std::size_t logging_in = 0;
  for (const Caller& c : callers) {
    if (c.user_id.empty()) {
      ++logging_in;
      continue;
    }
    // The cuts to 29 and 26 leave at least two blanks and one blank after the columns, and keep
    // the unsigned subtractions in the padding from wrapping round.
    std::string id = c.user_id.substr(0, 29);
    std::string where = c.where.substr(0, 26);
    id.append(31 - id.size(), ' ');
    where.append(27 - where.size(), ' ');
    // Escaping comes after cutting and padding, so the widths count the data's own characters and
    // no escape is cut in half.
    out += "  " + host::escape_markup(id) + host::escape_markup(where) + time_on_text(c.on_for) + "\n";
  }
  if (logging_in > 0) {
    out += "  and " + std::to_string(logging_in) + (logging_in == 1 ? " caller" : " callers") + " logging in\n";
  }
  return out;
}

namespace {

std::string where_text(const Connection& c, const std::string& module_name) {
  switch (c.mode) {
    case Mode::kTopMenu:
    case Mode::kWidth:
    case Mode::kPageLength: return "at the top menu";
    case Mode::kMail:
    case Mode::kMailFileChoice:
    case Mode::kMailDelete: return "reading mail";
    case Mode::kMailWrite: return "writing mail";
    case Mode::kEditor: return c.mail_draft ? "writing mail" : "editing a form";
    case Mode::kUploadChoice:
    case Mode::kAsciiCapture:
    case Mode::kTransfer: return "sending or getting a file";
    case Mode::kModule: return "in the " + module_name;
    default: return "logging in";
  }
}

}  // namespace

void Board::show_who_is_on(Connection& c) {
  std::vector<Caller> callers;
  const auto now = EventLoop::Clock::now();
  for (const auto& conn : connections_) {
    if (!conn || conn->hanging_up) continue;
    Caller caller;
    if (logged_in_now(*conn)) {
      caller.user_id = conn->user_id;
      caller.where = where_text(*conn, module_name_.empty() ? "forms module" : module_name_);
      caller.on_for = std::chrono::duration_cast<std::chrono::seconds>(now - conn->on_since);
    }
    // A caller not yet logged in goes in with an empty user_id, which who_is_on_text counts
    // instead of listing.
    callers.push_back(std::move(caller));
  }
  say(c, who_is_on_text(callers));
}

}  // namespace server
