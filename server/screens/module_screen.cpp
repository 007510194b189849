// The forms module's screen: the caller's lines go to the module through the host, and
// Ctrl-X or a break interrupts it. The module hands the channel back through the host's
// left-module handler (the top menu then).
#include "host/host_driver.h"
#include "server/board.h"
#include "server/screens/screens.h"

namespace server {

namespace {

class ModuleScreen final : public Screen {
 public:
  using Screen::Screen;

  bool in_module() const override { return true; }
  std::string where() const override {
    return board_.module_name().empty() ? std::string("forms module") : board_.module_name();
  }
  // A line at the top level here: the module let go without saying so.
  void line(std::string_view) override { show_top_menu(board_, c_); }
};

}  // namespace

void enter_module(Board& board, Connection& c, std::string_view typed) {
  board.enter(c, std::make_unique<ModuleScreen>(board, c));
  c.lines_for_top_level = 0;   // lines typed ahead of it are the module's now
  host::enter_module(c.channel, board.module_number(), typed);
}

}  // namespace server
