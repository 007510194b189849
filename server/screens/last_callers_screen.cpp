// The last callers: who called, when, and over which transport, the newest first.
#include <algorithm>

#include "host/colour_markup.h"
#include "host/screen_text.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/screens/list_columns.h"
#include "server/screens/screens.h"

namespace server {

// The time and transport columns are fixed and the user-ID takes what is left. With 40 usable
// columns, fixed is 16 + 1 + 7 = 24 and the user-ID gets at most 40 - 2 - 24 - 1 = 13, so a full
// row is 2 + 14 + 17 + 7 = 40.
std::string last_callers_text(int width, std::size_t limit) {
  constexpr std::size_t kWhen = 16, kBy = 7;   // "2024-05-01 14:03", "browser"
  const auto calls = host::last_callers(limit);
  const std::size_t id_w = list_id_width(host::usable_columns(width), kWhen + 1 + kBy,
                                         list_column_width("User-ID", calls, [](const auto& c) { return c.user_id; }, kListMaxId));
  const std::string indent(kListIndent, ' ');
  std::string out = "\n{title}Last callers{/}\n";
  if (!calls.empty()) out += indent + list_cell("User-ID", id_w) + list_cell("Called", kWhen) + "By\n";
  for (const host::CallRecord& call : calls) {
    // Cells are cut and padded before escaping, so characters added by the escape do not count
    // towards a column's width. The transport comes last and is cut but not padded.
    out += indent + host::escape_markup(list_cell(call.user_id, id_w) + list_cell(call_time_text(call.at), kWhen) +
                                        call.transport.substr(0, kBy)) +
           "\n";
  }
  if (calls.empty()) out += "No calls yet.\n";
  return out;
}

namespace {

constexpr const char* kPrompt = "Enter to go back: ";

class LastCallersScreen final : public Screen {
 public:
  using Screen::Screen;

  bool repeats_prompt() const override { return true; }
  bool shows_notes() const override { return true; }
  void prompt_again() override { board_.say(c_, kPrompt); }
  std::string where() const override { return "last callers"; }
  // Whatever is typed goes back, not only Enter.
  void line(std::string_view) override { show_top_menu(board_, c_); }
};

}  // namespace

void enter_last_callers(Board& board, Connection& c) {
  // The screen is entered first, then the list is sent once; prompt_again() later repeats the
  // prompt alone.
  board.enter(c, std::make_unique<LastCallersScreen>(board, c));
  board.say(c, last_callers_text(board.session_width(c), static_cast<std::size_t>(board.settings().last_callers)) +
                   kPrompt);
}

}  // namespace server
