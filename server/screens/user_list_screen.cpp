// The user list: every user, or those whose user-ID (or real name, when the board shows
// names) holds what the caller typed, with when each last called; the user_list setting
// chooses what it shows ("names", "ids") or closes it ("off").
#include <algorithm>
#include <cctype>

#include "host/colour_markup.h"
#include "host/storage.h"
#include "server/board.h"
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

std::string fitted(std::string text, std::size_t width) {
  if (text.size() > width) text.resize(width);
  text.append(width - text.size(), ' ');
  return text;
}

// One line per user, fitted to width: the user-ID, the real name (when shown) and the last call.
std::string user_list_text(std::string_view search, bool names, int width) {
  const std::string wanted = upper(search);
  const std::size_t w = static_cast<std::size_t>(std::max(width, 20)) - 1;
  const std::size_t when_w = 16;   // "2024-05-01 14:03"
  const std::size_t rest = w > when_w + 2 ? w - when_w - 2 : 1;
  const std::size_t id_w = names ? std::min<std::size_t>(30, rest / 2) : std::min<std::size_t>(30, rest);
  const std::size_t name_w = names ? rest - id_w : 0;
  std::string out = "\n{title}Users{/}\n";
  std::size_t shown = 0;
  for (const host::UserListing& u : host::list_users()) {
    if (!wanted.empty() && upper(u.user_id).find(wanted) == std::string::npos &&
        !(names && upper(u.real_name).find(wanted) != std::string::npos)) {
      continue;
    }
    std::string row = fitted(u.user_id, id_w) + " ";
    if (names) row += fitted(u.real_name, name_w) + " ";
    row += u.last_call > 0 ? call_time_text(u.last_call) : "never";
    out += host::escape_markup(row) + "\n";
    ++shown;
  }
  out += shown == 0 ? "No user matches.\n" : std::to_string(shown) + (shown == 1 ? " user\n" : " users\n");
  return out;
}

class UserListScreen final : public Screen {
 public:
  using Screen::Screen;

  bool repeats_prompt() const override { return true; }
  bool shows_notes() const override { return true; }
  void prompt_again() override { board_.say(c_, kPrompt); }
  std::string where() const override { return "at the user list"; }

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
