// The top menu's settings prompts: the screen width (stored in the account) and the
// lines per page (stored with the terminal options); Enter alone goes back unchanged.
#include <cctype>

#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/screens/screens.h"

namespace server {

std::string page_length_text(const Connection& c, const AccountRecord& a) {
  if (a.terminal_options & kTerminalHeightSet) {
    return a.screen_height == 0 ? "no pause" : std::to_string(a.screen_height) + " lines";
  }
  return c.height_reported ? std::to_string(c.height) + " lines, by your terminal" : "no pause, by your terminal";
}

bool store_terminal_options(Board& board, Connection& c, uint8_t height, uint8_t options) {
  AccountRecord& account = host::account_of(c.channel);
  AccountRecord stored = account;
  stored.screen_height = height;
  stored.terminal_options = options;
  if (!host::write_account(stored)) return false;
  account = stored;
  board.apply_terminal(c);
  return true;
}

namespace {

class WidthPrompt final : public Screen {
 public:
  using Screen::Screen;

  bool repeats_prompt() const override { return true; }
  void prompt_again() override { board_.say(c_, "Screen width, 20 to 255: "); }
  std::string where() const override { return "at the top menu"; }

  void line(std::string_view line) override {
    if (line.empty()) {
      show_top_menu(board_, c_);
      return;
    }
    int width = 0;
    for (char ch : line) {
      if (!std::isdigit(static_cast<unsigned char>(ch)) || width > 1000) {
        width = -1;
        break;
      }
      width = width * 10 + (ch - '0');
    }
    if (width < 20 || width > 255) {
      board_.say(c_, "A width from 20 to 255, please: ");
      return;
    }
    if (host::update_account(c_.user_id, [width](AccountRecord& a) { a.screen_width = static_cast<uint8_t>(width); },
                             &host::account_of(c_.channel))) {
      board_.say(c_, "Your screen width is now " + std::to_string(width) + ".\n");
    } else {
      board_.say(c_, "Sorry, the width could not be stored.\n");
    }
    show_top_menu(board_, c_);
  }
};

class PageLengthPrompt final : public Screen {
 public:
  using Screen::Screen;

  bool repeats_prompt() const override { return true; }
  void prompt_again() override { board_.say(c_, kPrompt); }
  std::string where() const override { return "at the top menu"; }
  static constexpr const char* kPrompt = "Lines per page, 5 to 255 (0: no pause, T: your terminal's): ";

  void line(std::string_view line) override {
    const AccountRecord& account = host::account_of(c_.channel);
    const uint8_t others = account.terminal_options & static_cast<uint8_t>(~kTerminalHeightSet);
    int rows = -1;
    if (line.empty()) {
      show_top_menu(board_, c_);
      return;
    }
    if (line == "T" || line == "t") {
      rows = 0;
    } else {
      rows = 0;
      for (char ch : line) {
        if (!std::isdigit(static_cast<unsigned char>(ch)) || rows > 1000) {
          rows = -1;
          break;
        }
        rows = rows * 10 + (ch - '0');
      }
      if (rows != 0 && (rows < 5 || rows > 255)) rows = -1;
    }
    if (rows < 0) {
      board_.say(c_, "{error}Lines per page from 5 to 255, 0 for no pause, or T for your terminal's:{/} ");
      return;
    }
    const bool by_terminal = line == "T" || line == "t";
    if (!store_terminal_options(board_, c_, by_terminal ? 0 : static_cast<uint8_t>(rows),
                                by_terminal ? others : static_cast<uint8_t>(others | kTerminalHeightSet))) {
      board_.say(c_, "{error}Sorry, the page length could not be stored.{/}\n");
    } else {
      board_.say(c_, "Page length: " + page_length_text(c_, host::account_of(c_.channel)) + ".\n");
    }
    show_top_menu(board_, c_);
  }
};

}  // namespace

void enter_width_prompt(Board& board, Connection& c) {
  board.enter(c, std::make_unique<WidthPrompt>(board, c));
  board.say(c, "Screen width, 20 to 255 (now " + std::to_string(board.session_width(c)) + "): ");
}

void enter_page_length_prompt(Board& board, Connection& c) {
  board.enter(c, std::make_unique<PageLengthPrompt>(board, c));
  board.say(c, PageLengthPrompt::kPrompt);
}

}  // namespace server
