// The user list: every user, or those whose user-ID (or real name, when the board shows
// names) holds what the caller typed, with when each last called; the user_list setting
// chooses what it shows ("names", "ids") or closes it ("off").
#include <algorithm>
#include <cctype>
#include <vector>

#include "host/colour_markup.h"
#include "host/screen_text.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/screens/list_columns.h"
#include "server/screens/screens.h"
#include "server/terminal/text_trim.h"

namespace server {

namespace {

constexpr const char* kPrompt = "Search (Enter = all, X = back): ";

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

// One line per user, laid out as the other lists of callers: the user-ID, the real name
// (when shown) in what is left, and the last call.
std::string user_list_text(std::string_view search, bool names, int width) {
  const std::string wanted = upper(search);
  std::vector<host::UserListing> users;
  for (host::UserListing& u : host::list_users()) {
    if (!wanted.empty() && upper(u.user_id).find(wanted) == std::string::npos &&
        !(names && upper(u.real_name).find(wanted) != std::string::npos)) {
      continue;
    }
    users.push_back(std::move(u));
  }
  constexpr std::size_t kWhen = 16;   // "2024-05-01 14:03"
  const std::size_t columns = host::usable_columns(width);
  const std::size_t id_w = list_id_width(
      columns, names ? 9 + 1 + kWhen : kWhen, list_column_width("User-ID", users, [](const auto& u) { return u.user_id; }, kListMaxId));
  const std::size_t fixed = kListIndent + id_w + 1 + kWhen;
  const std::size_t name_w =
      std::min(list_column_width("Real name", users, [](const auto& u) { return u.real_name; }, 30),
               columns > fixed + 1 ? columns - fixed - 1 : 0);
  const std::string indent(kListIndent, ' ');
  std::string out = "\n{title}Users{/}\n";
  if (!users.empty()) {
    out += indent + list_cell("User-ID", id_w) + (names ? list_cell("Real name", name_w) : "") + "Last call\n";
  }
  for (const host::UserListing& u : users) {
    std::string row = list_cell(u.user_id, id_w);
    if (names) row += list_cell(u.real_name, name_w);
    row += u.last_call > 0 ? call_time_text(u.last_call) : "never";
    out += indent + host::escape_markup(row) + "\n";
  }
  out += users.empty() ? "No user matches.\n" : std::to_string(users.size()) + (users.size() == 1 ? " user\n" : " users\n");
  return out;
}

class UserListScreen final : public Screen {
 public:
  using Screen::Screen;

  bool repeats_prompt() const override { return true; }
  bool shows_notes() const override { return true; }
  void prompt_again() override { board_.say(c_, kPrompt); }
  std::string where() const override { return "user list"; }

  void line(std::string_view line) override {
    if (line == "X" || line == "x") return show_top_menu(board_, c_);
    show(line);
  }

  void show(std::string_view search) {
    board_.say(c_, user_list_text(search, board_.settings().user_list == "names", board_.session_width(c_)));
    board_.say(c_, kPrompt);
  }
};

}  // namespace

void enter_user_list(Board& board, Connection& c, std::string_view typed) {
  if (board.settings().user_list == "off") {
    board.say(c, "{error}This board keeps its user list private.{/}\nYour choice: ");
    return;
  }
  auto screen = std::make_unique<UserListScreen>(board, c);
  UserListScreen& list = *screen;
  typed = trim_blanks(typed);
  board.enter(c, std::move(screen));
  if (!typed.empty()) {
    list.show(typed);
  } else {
    board.say(c, kPrompt);
  }
}

}  // namespace server
