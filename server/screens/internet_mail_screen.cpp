// The top menu's I: a caller's internet address and the forwarding of his mail to it.
// He gives an address, the board mails a code to it, and the address is his only once he
// types that code here; forwarding can be switched on only for a confirmed address. Every
// answer of the host is told in plain words and a refused line changes nothing. And the
// notices of internet mail (a copy given up, a copy over a limit) at login.
#include <cctype>
#include <memory>
#include <string>

#include "host/colour_markup.h"
#include "host/internet_mail.h"
#include "server/board.h"
#include "server/screens/screens.h"
#include "server/screens/typed_choice.h"

namespace server {

namespace {

constexpr const char* kChoicePrompt = "Your choice: ";
constexpr const char* kAddressPrompt = "Your internet address (Enter or X goes back): ";
constexpr const char* kCodePrompt = "The code from that mail (Enter or X goes back): ";

// step_ remembers which question is open, and line() hands each typed line to the handler for it.
// A handler either asks again through ask(), which keeps or moves the step, or ends in show(),
// which prints the menu afresh and puts the step back to kChoice.
class InternetMailScreen final : public Screen {
 public:
  using Screen::Screen;

  bool repeats_prompt() const override { return true; }
  // Repeats only the question that is open: a caller interrupted while typing the code sees the
  // code prompt again, not the menu, and his step is kept.
  void prompt_again() override { board_.say(c_, prompt()); }
  std::string where() const override { return "top menu"; }

  // The address and the forwarding state are read from the host each time, so the menu shows what
  // the host now holds after a confirmation or a switch, and no copy here can go stale.
  void show() {
    const host::MailAddress now = host::mail_address(c_.user_id);
    std::string text = "\n{title}Internet mail{/}\n";
    text += "Your address: " + (now.address.empty() ? std::string("none confirmed")
                                                    : host::escape_markup(now.address) + " (confirmed)") + "\n";
    // The address is the caller's own typing, so it is escaped before it goes into text that
    // carries markup.
    if (!asked_.empty()) text += "Waiting for its code: " + host::escape_markup(asked_) + " (not confirmed)\n";
    text += std::string("Forwarding: ") + (now.forward ? "on, your board mail is copied to that address"
                                                        : "off") + "\n";
    text += "  {key}A{/}  Give an address; a code goes to it\n";
    text += "  {key}C{/}  Type the code mailed to you\n";
    // Names the change F would make, not the present state: "off" while forwarding is on.
    text += std::string("  {key}F{/}  Forwarding ") + (now.forward ? "off" : "on") + "\n";
    text += "  {key}X{/}  Back to the top menu\n";
    step_ = Step::kChoice;
    board_.say(c_, text + kChoicePrompt);
  }

  void line(std::string_view line) override {
    switch (step_) {
      case Step::kChoice: choice(line); return;
      case Step::kAddress: address(line); return;
      case Step::kCode: code(line); return;
    }
  }

 private:
  enum class Step { kChoice, kAddress, kCode };

  const char* prompt() const {
    switch (step_) {
      case Step::kAddress: return kAddressPrompt;
      case Step::kCode: return kCodePrompt;
      default: return kChoicePrompt;
    }
  }

  // The step is set first because prompt() reads it; the text in before, if any, goes out in the
  // same say() as the prompt.
  void ask(Step step, std::string_view before = {}) {
    step_ = step;
    board_.say(c_, std::string(before) + prompt());
  }

  void choice(std::string_view line) {
    // An empty line counts as X. It is tested first because front() needs at least one character,
    // and the cast to unsigned char keeps toupper defined for bytes above 127.
    const char key = line.empty() ? 'X' : static_cast<char>(std::toupper(static_cast<unsigned char>(line.front())));
    // A longer line is refused even when its first letter is a choice, so "forward" does not
    // switch forwarding.
    if (line.size() > 1) {
      board_.say(c_, "{error}There is no such choice;{/} type one letter: A, C, F or X.\n" + std::string(kChoicePrompt));
      return;
    }
    switch (key) {
      case 'A': ask(Step::kAddress); return;
      // Open even when asked_ is empty, since asked_ knows only this visit; whether a code is
      // waiting is for the host to say.
      case 'C': ask(Step::kCode); return;
      case 'F': forwarding(); return;
      case 'X': show_top_menu(board_, c_); return;
      default:
        board_.say(c_, "{error}There is no such choice;{/} type one letter: A, C, F or X.\n" + std::string(kChoicePrompt));
    }
  }

  // A mailed code leads straight to the code question and a malformed address is asked for again;
  // the other answers give their reason and fall through to the menu.
  void address(std::string_view line) {
    if (goes_back(line)) return show();
    const std::string typed(line);
    switch (host::mail_address_request(c_.user_id, typed)) {
      case host::AddressRequest::kMailed:
        // Set only once the host reports the code mailed, so a refused address leaves the one
        // already waiting on the menu.
        asked_ = typed;
        ask(Step::kCode, "A code is on its way to " + host::escape_markup(typed) +
                             ". Type it here when it arrives; it is good for a day and three tries.\n");
        return;
      case host::AddressRequest::kNotAnAddress:
        ask(Step::kAddress, "{error}That is not an internet address;{/} give it as name@example.org.\n");
        return;
      case host::AddressRequest::kMailOff:
        board_.say(c_, "{error}This board sends no internet mail,{/} so no address can be confirmed here.\n");
        break;
      case host::AddressRequest::kLimited:
        board_.say(c_, "{error}The board's hourly limit of internet mail is reached;{/} no code was sent. "
                       "Try again in an hour.\n");
        break;
      default:
        board_.say(c_, "{error}Sorry, no code could be sent now;{/} try again later.\n");
        break;
    }
    show();
  }

  // The line goes to the host as typed. No tries are counted here: after a wrong code the step
  // stays kCode and the next line is another try, until the host answers kNoCode.
  void code(std::string_view line) {
    if (goes_back(line)) return show();
    switch (host::mail_address_confirm(c_.user_id, line)) {
      case host::AddressConfirm::kConfirmed:
        asked_.clear();
        board_.say(c_, "That is the code: your internet address is confirmed.\n");
        break;
      case host::AddressConfirm::kWrongCode:
        ask(Step::kCode, "{error}That is not the code;{/} type it as the mail gives it.\n");
        return;
      case host::AddressConfirm::kNoCode:
        // With no code left to type, the menu must stop showing the address as waiting; the
        // default branch below keeps it, as that failure settles nothing.
        asked_.clear();
        board_.say(c_, "{error}No code is waiting for you:{/} none was asked for, it is more than a day old, "
                       "or three wrong tries made it void. Give the address again with A.\n");
        break;
      default:
        board_.say(c_, "{error}Sorry, the code could not be checked now;{/} try again later.\n");
        break;
    }
    show();
  }

  // Asks the host for the opposite of the state it holds now, not of the one last printed: off
  // gives on = true. Whether an address is confirmed is left to the host, which answers
  // kNoAddress.
  void forwarding() {
    const bool on = !host::mail_address(c_.user_id).forward;
    switch (host::mail_forwarding(c_.user_id, on)) {
      case host::ForwardingSet::kSet:
        board_.say(c_, on ? "Forwarding on: your board mail is copied to your internet address.\n"
                          : "Forwarding off: your board mail stays on the board.\n");
        break;
      case host::ForwardingSet::kNoAddress:
        board_.say(c_, "{error}Forwarding needs a confirmed address:{/} give one with A first.\n");
        break;
      default:
        board_.say(c_, "{error}Sorry, forwarding could not be changed now;{/} try again later.\n");
        break;
    }
    show();
  }

  Step step_ = Step::kChoice;
  std::string asked_;   // the address a code went to during this visit
};

}  // namespace

void enter_internet_mail(Board& board, Connection& c) {
  auto screen = std::make_unique<InternetMailScreen>(board, c);
  // Taken before the move empties the pointer; the object itself stays where it is, so show() can
  // be called on it once the board owns it.
  InternetMailScreen& shown = *screen;
  board.enter(c, std::move(screen));
  shown.show();
}

void internet_mail_notices(Board& board, Connection& c) {
  for (const std::string& notice : host::take_mail_notices(c.user_id))
    board.say(c, "{title}Internet mail:{/} " + host::escape_markup(notice) + "\n");
}

}  // namespace server
