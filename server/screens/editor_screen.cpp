// The full-screen editor as a screen: opened over the screen whose edit it is (the module
// or a message being written), it takes the caller's keystrokes until the text is sent
// or abandoned, stores the text in the host's buffer and ends the host's edit.
#include <cstring>

#include "host/storage.h"
#include "host/host_driver.h"
#include "server/board.h"
#include "server/terminal/screen_editor.h"
#include "server/screens/screens.h"

namespace server {

namespace {

class EditorScreen final : public Screen {
 public:
  EditorScreen(Board& board, Connection& c, uint16_t capacity, char* text, bool for_mail)
      : Screen(board, c),
        editor_(std::string_view(text, strnlen(text, capacity)), capacity, board.session_width(c), c.height),
        text_(text),
        capacity_(capacity),
        for_mail_(for_mail) {}

  Input input() const override { return Input::kKeys; }
  std::string where() const override { return for_mail_ ? "writing mail" : "editing a form"; }
  void after_notice() override { c_.transport->send(editor_.redraw()); }
  void line(std::string_view) override {}

  void open() {
    if (editor_.cut()) {
      host::audit("editor text cut", "channel " + std::to_string(c_.channel) + ": the text had no end within its " +
                                         std::to_string(capacity_) + " bytes and was cut to fit");
    }
    board_.release_pager(c_);
    c_.transport->send(editor_.redraw());
  }

  void keys(std::string_view keys) override {
    std::string screen;
    const bool overlong_before = editor_.overlong_escape();
    const ScreenEditor::Outcome outcome = editor_.feed(keys, &screen);
    c_.transport->send(screen);
    if (!overlong_before && editor_.overlong_escape()) {
      host::audit("editor input", "channel " + std::to_string(c_.channel) + ": an escape sequence longer than " +
                                      std::to_string(EscapeSequence::kMaxParameters) + " bytes was dropped");
    }
    if (outcome == ScreenEditor::Outcome::kEditing) return;
    const bool abandoned = outcome == ScreenEditor::Outcome::kAbandoned;
    if (!abandoned) editor_.store({text_, capacity_});
    Board& board = board_;
    Connection& c = c_;
    board.back(c);   // this screen is left
    // A message being written: its done routine sends it.
    if (!for_mail_) board.say(c, abandoned ? "Edit abandoned.\n" : "Editing done: press Enter to store the text.\n");
    host::finish_edit(c.channel, abandoned);
  }

 private:
  ScreenEditor editor_;
  char* text_;          // the host's buffer
  uint16_t capacity_;
  bool for_mail_;
};

}  // namespace

void open_editor(Board& board, Connection& c, uint16_t capacity, char* text, bool for_mail) {
  auto screen = std::make_unique<EditorScreen>(board, c, capacity, text, for_mail);
  EditorScreen& editor = *screen;
  board.open_over(c, std::move(screen));
  editor.open();
}

}  // namespace server
