// The login: the user-ID, then the password, checked on a password worker while the
// caller's input is held; a failure is slowed down by a second (input held again) and
// the connection is hung up after login_attempts of them. NEW goes to the registration.
#include <cctype>

#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/board_init.h"
#include "server/screens/screens.h"

namespace server {

namespace {

bool equals_word(std::string_view line, std::string_view word) {
  if (line.size() != word.size()) return false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(line[i])) != word[i]) return false;
  }
  return true;
}

class LoginScreen final : public Screen {
 public:
  LoginScreen(Board& board, Connection& c, int failures) : Screen(board, c), failures_(failures) {}

  Input input() const override { return step_ == kWaiting ? Input::kHeld : Input::kLines; }
  bool logging_in() const override { return true; }
  std::string where() const override { return "logging in"; }
  uint64_t ticket() const override { return ticket_; }

  void line(std::string_view line) override {
    if (step_ == kUserId) user_id_line(line);
    else if (step_ == kPassword) password_line(line);
  }

 private:
  enum Step { kUserId, kPassword, kWaiting };

  void user_id_line(std::string_view line) {
    if (line.empty()) {
      board_.say(c_, "User-ID (or NEW to register): ");
      return;
    }
    if (equals_word(line, "NEW")) {
      enter_registration(board_, c_, failures_);
      return;
    }
    c_.user_id = line;
    step_ = kPassword;
    c_.lines.set_masked(true);
    board_.say(c_, "Password: ");
  }

  void password_line(std::string_view line) {
    c_.lines.set_masked(false);
    // The check runs on a password worker; input is held until its answer.
    step_ = kWaiting;
    board_.update_input(c_);
    Board& board = board_;
    const int16_t ch = c_.channel;
    const uint64_t ticket = ticket_ = board.new_ticket();
    board.check_password(
        static_cast<uint64_t>(ch), c_.user_id, line,
        [&board, ch, ticket, this](bool matches) {
          // This screen, if its connection still waits for the ticket.
          if (board.awaiting(ch, ticket) != nullptr) checked(matches);
        },
        c_.transport->peer());
  }

  void checked(bool matches) {
    ticket_ = 0;
    board_.drop_typeahead(c_);
    if (c_.hanging_up) return;
    AccountRecord account{};
    if (matches && host::read_account(c_.user_id, &account)) {
      // The stored spelling of the user-ID; a damaged record keeps the one typed, and the
      // host refuses the login.
      if (!host::account_damaged(account)) c_.user_id = host::field_text(account.user_id);
      Connection& c = c_;
      Board& board = board_;
      board.logged_in(c);   // this screen is left
      if (!c.hanging_up) board.update_input(c);
      board.flush(c);
      return;
    }
    failed();
    if (!c_.hanging_up) board_.update_input(c_);
    board_.flush(c_);
  }

  void failed() {
    ++failures_;
    // What was typed as an unknown user-ID is not logged: it is often a password.
    const bool known = valid_user_id(c_.user_id) && !host::password_hash(c_.user_id).empty();
    host::audit("failed login", (known ? "user-ID \"" + c_.user_id + "\"" : std::string("unknown user-ID")) +
                                    " on channel " + std::to_string(c_.channel) + " from " + c_.transport->peer() +
                                    ", attempt " + std::to_string(failures_));
    board_.say(c_, "Login incorrect.\n");
    if (failures_ >= board_.settings().login_attempts) {
      board_.say(c_, "Too many failed logins. Goodbye.\n");
      board_.hang_up(c_, "too many failed logins");
      return;
    }
    // Slow the next try down without holding up anyone else.
    step_ = kWaiting;
    board_.update_input(c_);
    Board& board = board_;
    const int16_t ch = c_.channel;
    const uint64_t ticket = ticket_ = board.new_ticket();
    c_.delay_timer = board.loop().add_timer(std::chrono::seconds(1), [&board, ch, ticket, this] {
      if (board.awaiting(ch, ticket) != nullptr) delay_over();
    });
  }

  void delay_over() {
    c_.delay_timer = 0;
    ticket_ = 0;
    board_.drop_typeahead(c_);
    if (c_.hanging_up) return;
    step_ = kUserId;
    board_.update_input(c_);
    c_.lines.clear();
    board_.say(c_, "\nUser-ID (or NEW to register): ");
    board_.flush(c_);
  }

  Step step_ = kUserId;
  int failures_;
  uint64_t ticket_ = 0;   // the password check or the pause this screen waits for
};

}  // namespace

void enter_login(Board& board, Connection& c, int failures) {
  board.enter(c, std::make_unique<LoginScreen>(board, c, failures));
}

void greet(Board& board, Connection& c) {
  const std::string& name = board.module_name();
  board.say(c, "\nWelcome to TORVA" + (name.empty() ? std::string() : ", home of the " + name) +
                   ".\n\nUser-ID (or NEW to register): ");
}

}  // namespace server
