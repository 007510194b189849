// The top menu's settings prompts: the screen width (stored in the account; T follows the
// terminal again) and the lines per page (stored with the terminal options); Enter or X
// goes back unchanged.
#include <cctype>

#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/screens/screens.h"
#include "server/screens/typed_choice.h"

namespace server {

// The kTerminalHeightSet bit decides whose number counts: with it the stored height, where 0 means
// no pause, and without it the height the terminal reported, if it reported one. A stored 24 with
// the bit reads "24 lines"; a reported 24 without it reads "24 lines, by your terminal".
// show_top_menu matches that ending to shorten it, so the two wordings must change together.
std::string page_length_text(const Connection& c, const AccountRecord& a) {
  if (a.terminal_options & kTerminalHeightSet) {
    return a.screen_height == 0 ? "no pause" : std::to_string(a.screen_height) + " lines";
  }
  return c.height_reported ? std::to_string(c.height) + " lines, by your terminal" : "no pause, by your terminal";
}

// The change is made on a copy, and the online account takes it only once the write has succeeded,
// so a failure leaves the caller's settings as they were. Both height and options replace the
// stored values whole: a caller of this function must pass along the bits and the height it does
// not mean to change.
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

std::string width_prompt(const Board& board, const Connection& c) {
  const bool pinned = (host::account_of(c.channel).terminal_options & kTerminalWidthSet) != 0;
  return "Screen width (now " + std::to_string(board.session_width(c)) + (pinned ? "" : ", by your terminal") +
         "; Enter or X keeps it): ";
}

std::string page_length_prompt(const Connection& c) {
  return "Lines per page (now " + page_length_text(c, host::account_of(c.channel)) + "; Enter or X keeps it): ";
}

class WidthPrompt final : public Screen {
 public:
  using Screen::Screen;

  bool repeats_prompt() const override { return true; }
  void prompt_again() override { board_.say(c_, width_prompt(board_, c_)); }
  std::string where() const override { return "top menu"; }

  void line(std::string_view line) override {
    if (goes_back(line)) {
      show_top_menu(board_, c_);
      return;
    }
    const bool by_terminal = line == "T" || line == "t";
    const int width = by_terminal ? 0 : whole_number(line);
    // whole_number's -1 for a bad line falls below 20 and is refused here too. 255 is the most
    // that fits the uint8_t the width is stored in: 300 would wrap to 44.
    if (!by_terminal && (width < 20 || width > 255)) {
      board_.say(c_, "{error}There is no such choice;{/} type a width from 20 to 255, or T for your terminal's.\n" +
                         width_prompt(board_, c_));
      return;
    }
    // A width typed is pinned and is also what mail to the caller is re-flowed to; T
    // lets the terminal's width rule the screens again and keeps the stored one for mail.
    const bool stored = host::update_account(
        c_.user_id,
        [width, by_terminal](AccountRecord& a) {
          if (by_terminal) {
            // Only the pin is cleared; the height and colour bits in the same byte keep their
            // values.
            a.terminal_options &= static_cast<uint8_t>(~kTerminalWidthSet);
          } else {
            a.screen_width = static_cast<uint8_t>(width);
            a.terminal_options |= kTerminalWidthSet;
          }
        },
        &host::account_of(c_.channel));
    board_.apply_terminal(c_);
    if (!stored) {
      board_.say(c_, "{error}Sorry, the width could not be stored.{/}\n");
    } else if (by_terminal) {
      // With the pin cleared, session_width gives the width the terminal reports, else the stored
      // one, else 80, so the number told here may equal the old one.
      board_.say(c_, "Your screen width now follows your terminal (" + std::to_string(board_.session_width(c_)) +
                         ").\n");
    } else {
      board_.say(c_, "Your screen width is now " + std::to_string(width) + ".\n");
    }
    show_top_menu(board_, c_);
  }

 private:
  // The digits of line as a number, -1 when it holds anything else or is too long.
  static int whole_number(std::string_view line) {
    // Four digits at most keep n at 9999 or below, so the sum cannot overflow. An empty line would
    // give 0, which the range check in line() refuses.
    if (line.size() > 4) return -1;
    int n = 0;
    for (char ch : line) {
      if (!std::isdigit(static_cast<unsigned char>(ch))) return -1;
      n = n * 10 + (ch - '0');
    }
    return n;
  }
};

class PageLengthPrompt final : public Screen {
 public:
  using Screen::Screen;

  bool repeats_prompt() const override { return true; }
  void prompt_again() override { board_.say(c_, page_length_prompt(c_)); }
  std::string where() const override { return "top menu"; }

  void line(std::string_view line) override {
    const AccountRecord& account = host::account_of(c_.channel);
    // store_terminal_options overwrites the whole options byte, so the other bits are carried
    // along here; without them, a new page length would drop the pinned width and the colour
    // choice.
    const uint8_t others = account.terminal_options & static_cast<uint8_t>(~kTerminalHeightSet);
    int rows = -1;
    if (goes_back(line)) {
      show_top_menu(board_, c_);
      return;
    }
    if (line == "T" || line == "t") {
      // T and a typed 0 both leave rows at 0; by_terminal tells them apart when the options are
      // stored.
      rows = 0;
    } else {
      rows = 0;
      for (char ch : line) {
        // The size is tested before the next digit is added, which keeps rows far from overflow:
        // "99999" reaches 9999 after four digits, and the fifth finds it above 1000 and refuses
        // the line.
        if (!std::isdigit(static_cast<unsigned char>(ch)) || rows > 1000) {
          rows = -1;
          break;
        }
        rows = rows * 10 + (ch - '0');
      }
      // 0 passes as "no pause", while 1 to 4 are refused. 255 is the largest value the uint8_t
      // height can hold.
      if (rows != 0 && (rows < 5 || rows > 255)) rows = -1;
    }
    if (rows < 0) {
      board_.say(c_, "{error}There is no such choice;{/} lines per page are 5 to 255, 0 for no pause, or T.\n" +
                         page_length_prompt(c_));
      return;
    }
    const bool by_terminal = line == "T" || line == "t";
    // T stores height 0 with the bit cleared, "0" stores height 0 with the bit set (no pause), and
    // "24" stores 24 with the bit set.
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

// The screen is entered before its prompt is written, so the caller's next line comes to
// WidthPrompt and not to the menu.
void enter_width_prompt(Board& board, Connection& c) {
  board.enter(c, std::make_unique<WidthPrompt>(board, c));
  board.say(c, "Screen width, 20 to 255, or T for your terminal's.\n" + width_prompt(board, c));
}

void enter_page_length_prompt(Board& board, Connection& c) {
  board.enter(c, std::make_unique<PageLengthPrompt>(board, c));
  board.say(c, "Lines per page, 5 to 255, 0 for no pause, or T for your terminal's.\n" + page_length_prompt(c));
}

}  // namespace server
