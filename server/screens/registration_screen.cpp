// Registration of a new user: the fields of the account record with their limits, the
// password twice, the screen width. A new user-ID may not equal a taken one, or NEW,
// once spaces are ignored; the password is hashed on a password worker (input held
// meanwhile) and the account, its password hash and its keys are stored in one
// transaction (host::create_account). X cancels, back to the login.
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>

#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/board_init.h"
#include "server/screens/screens.h"

namespace server {

namespace {

// The registration's questions, in order, with each answer's limit.
struct Question {
  const char* prompt;
  std::size_t max;      // longest answer
  bool required;
};
enum Step {
  kId, kPassword, kPasswordAgain, kRealName, kAddress1, kAddress2, kAddress3, kAddress4,
  kPhone, kBirthday, kWidth, kSteps
};
const Question kQuestions[kSteps] = {
    {"Choose a user-ID (2 to 29 letters, digits and spaces): ", kUserIdSize - 1, true},
    {"Choose a password (at least 6 characters): ", 128, true},
    {"Type the password again: ", 128, true},
    {"Your real name: ", 29, true},
    {"Address, line 1: ", 29, false},
    {"Address, line 2: ", 29, false},
    {"Address, line 3: ", 29, false},
    {"Address, line 4: ", 29, false},
    {"Phone number: ", 18, false},
    {"Your birthday as YYYY-MM-DD (such as 1984-07-21), or Enter to skip.\nBirthday: ", 45, false},
    {"Screen width (20 to 255, Enter for your terminal's): ", 3, false},
};

// A birthday as the question asks for it: a real date YYYY-MM-DD from 1900 to today.
bool birthday_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int parts[3] = {};
  const std::string_view fields[3] = {text.substr(0, 4), text.substr(5, 2), text.substr(8, 2)};
  for (int i = 0; i < 3; ++i) {
    const auto [end, ec] = std::from_chars(fields[i].data(), fields[i].data() + fields[i].size(), parts[i]);
    if (ec != std::errc() || end != fields[i].data() + fields[i].size()) return false;
  }
  using namespace std::chrono;
  const year_month_day date{year{parts[0]}, month{static_cast<unsigned>(parts[1])}, day{static_cast<unsigned>(parts[2])}};
  const year_month_day today{floor<days>(system_clock::now())};
  return date.ok() && date.year() >= year{1900} && sys_days{date} <= sys_days{today};
}

// Overwrite a password copy before it is let go.
void wipe(std::string& secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

class RegistrationScreen final : public Screen {
 public:
  RegistrationScreen(Board& board, Connection& c, int failures) : Screen(board, c), failures_(failures) {}
  ~RegistrationScreen() override { wipe(password_); }

  Input input() const override { return ticket_ != 0 ? Input::kHeld : Input::kLines; }
  bool logging_in() const override { return true; }
  std::string where() const override { return "logging in"; }
  uint64_t ticket() const override { return ticket_; }

  void prompt() {
    c_.lines.set_masked(step_ == kPassword || step_ == kPasswordAgain);
    board_.say(c_, kQuestions[step_].prompt);
  }

  void line(std::string_view line) override {
    if (ticket_ != 0) return;   // typed while the password is hashed
    const Question& q = kQuestions[step_];
    const bool secret = step_ == kPassword || step_ == kPasswordAgain;
    if (!secret && (line == "X" || line == "x")) {
      c_.lines.set_masked(false);
      wipe(password_);
      board_.say(c_, "Registration cancelled.\n");
      Board& board = board_;
      Connection& c = c_;
      enter_login(board, c, failures_);   // this screen is left
      greet(board, c);
      return;
    }
    if (line.empty() && q.required) {
      prompt();
      return;
    }
    if (line.size() > q.max) {
      board_.say(c_, "At most " + std::to_string(q.max) + " characters, please.\n");
      prompt();
      return;
    }
    if (!take(line)) return;
    ++step_;
    if (step_ < kSteps) {
      prompt();
      return;
    }
    // Every answer is in: create the account, unless someone took the ID meanwhile.
    c_.lines.set_masked(false);
    if (host::user_id_look_alike_taken(draft_.user_id)) {
      board_.say(c_, "That user-ID was taken meanwhile; choose another.\n");
      step_ = kId;
      prompt();
      return;
    }
    // The hash is made on a password worker; the account is stored when it comes back.
    Board& board = board_;
    const int16_t ch = c_.channel;
    const uint64_t ticket = ticket_ = board.new_ticket();
    board.update_input(c_);
    board.passwords().hash(static_cast<uint64_t>(ch), password_,
                           [&board, ch, ticket, this](const PasswordWorker::Result& r) {
                             if (board.awaiting(ch, ticket) != nullptr) hashed(r.hash);
                           });
    wipe(password_);
  }

 private:
  // The answer to the question of this step, into the draft; false (and the question
  // again) when it is refused.
  bool take(std::string_view line) {
    AccountRecord& d = draft_;
    switch (step_) {
      case kId:
        if (!valid_user_id(line)) return refuse("A user-ID has 2 to 29 letters, digits and spaces.\n");
        if (host::spaceless_user_id(line) == "NEW") {
          return refuse("NEW is the word that registers, so it is no user-ID; choose another.\n");
        }
        if (host::user_id_look_alike_taken(line)) return refuse("That user-ID is taken; choose another.\n");
        set_field(d.user_id, line);
        break;
      case kPassword:
        if (line.size() < 6) return refuse("\nAt least 6 characters, please.\n");
        wipe(password_);
        password_ = line;
        break;
      case kPasswordAgain:
        if (line != password_) {
          wipe(password_);
          step_ = kPassword;
          return refuse("\nThe two passwords differ; once more.\n");
        }
        break;
      case kRealName: set_field(d.real_name, line); break;
      case kAddress1: set_field(d.address1, line); break;
      case kAddress2: set_field(d.address2, line); break;
      case kAddress3: set_field(d.address3, line); break;
      case kAddress4: set_field(d.address4, line); break;
      case kPhone: set_field(d.phone, line); break;
      case kBirthday:
        if (!line.empty() && !birthday_date(line)) {
          return refuse("A birthday is a date written YYYY-MM-DD, such as 1984-07-21; Enter skips it.\n");
        }
        set_field(d.birthday, line);
        break;
      case kWidth: {
        int width = 0;
        for (char ch : line) {
          if (!std::isdigit(static_cast<unsigned char>(ch))) width = -1;
          else if (width >= 0) width = width * 10 + (ch - '0');
        }
        if (!line.empty() && (width < 20 || width > 255)) return refuse("A width from 20 to 255, please.\n");
        d.screen_width = static_cast<uint8_t>(line.empty() ? 0 : width);
        break;
      }
      default:
        break;
    }
    return true;
  }

  bool refuse(std::string_view why) {
    board_.say(c_, why);
    prompt();
    return false;
  }

  void hashed(const std::string& hash) {
    board_.drop_typeahead(c_);
    ticket_ = 0;
    if (c_.hanging_up) return;
    AccountRecord& d = draft_;
    if (host::user_id_look_alike_taken(d.user_id)) {
      board_.say(c_, "That user-ID was taken meanwhile; choose another.\n");
      board_.update_input(c_);
      step_ = kId;
      prompt();
      board_.flush(c_);
      return;
    }
    const BoardSettings& settings = board_.settings();
    set_field(d.class_name, settings.host.new_user_class);
    d.credits = settings.host.new_user_credits;
    d.creation_date = host_today();
    d.last_use_date = d.creation_date;
    const std::string id = d.user_id;
    if (!host::create_account(d, hash, settings.host.new_user_keys)) {
      board_.say(c_, "Sorry, the account could not be stored. Please try again later.\n");
      board_.hang_up(c_, "registration failed");
      board_.flush(c_);
      return;
    }
    host::audit("registered", id);
    board_.say(c_, "\nWelcome aboard, " + id + "!\n");
    Connection& c = c_;
    Board& board = board_;
    c.user_id = id;
    board.logged_in(c);   // this screen is left
    board.update_input(c);
    board.flush(c);
  }

  int step_ = kId;
  int failures_;              // the login's, given back to it when registration is cancelled
  AccountRecord draft_{};
  std::string password_;      // between the two questions that ask for it
  uint64_t ticket_ = 0;       // the hash this screen waits for
};

}  // namespace

void enter_registration(Board& board, Connection& c, int failures) {
  auto screen = std::make_unique<RegistrationScreen>(board, c, failures);
  RegistrationScreen& registration = *screen;
  board.enter(c, std::move(screen));
  board.say(c, "\nRegistration of a new user. X as an answer cancels.\n");
  registration.prompt();
}

}  // namespace server
