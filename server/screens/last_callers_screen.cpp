// The last callers: who called, when, and over which transport, the newest first.
#include <algorithm>

#include "host/colour_markup.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/screens/screens.h"

namespace server {

std::string last_callers_text(int width, std::size_t limit) {
  const std::size_t w = static_cast<std::size_t>(std::max(width, 20)) - 1;
  const std::size_t fixed = 16 + 1 + 7;   // the time, a space, the transport
  const std::size_t id_w = std::min<std::size_t>(30, w > fixed + 1 ? w - fixed - 1 : 1);
  std::string out = "\n{title}Last callers{/}\n";
  const auto calls = host::last_callers(limit);
  for (const host::CallRecord& call : calls) {
    std::string id = call.user_id.substr(0, id_w);
    id.append(id_w - id.size(), ' ');
    out += host::escape_markup(id + " " + call_time_text(call.at) + " " + call.transport.substr(0, 7)) + "\n";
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
  std::string where() const override { return "at the last callers"; }
  void line(std::string_view) override { show_top_menu(board_, c_); }
};

}  // namespace

void enter_last_callers(Board& board, Connection& c) {
  board.enter(c, std::make_unique<LastCallersScreen>(board, c));
  board.say(c, last_callers_text(board.session_width(c), static_cast<std::size_t>(board.settings().last_callers)) +
                   kPrompt);
}

}  // namespace server
