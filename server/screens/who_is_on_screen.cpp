// Who is online as a screen: the list, then a message to a caller who is on (P), the
// caller's own choice to refuse messages (R), back to the top menu (Enter or X).
#include <cctype>

#include "host/colour_markup.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/screens/screens.h"
#include "server/screens/typed_choice.h"
#include "server/terminal/text_trim.h"

namespace server {

namespace {

constexpr const char* kPrompt = "P message, R refuse, Enter back: ";

// A small dialogue in three steps, with step_ saying what the next line means: a choice, a user-ID
// or the text of a message. With P ANN and then a line of text, it goes from kChoice through
// kTarget to kText, and send brings it back to kChoice. target_ matters only in kText, and
// to_choice empties it.
class WhoIsOnScreen final : public Screen {
 public:
  using Screen::Screen;

  bool repeats_prompt() const override { return true; }
  // True only while a choice is awaited, so not while a user-ID or a message is being typed.
  bool shows_notes() const override { return step_ == Step::kChoice; }
  void prompt_again() override { ask(); }
  std::string where() const override { return "who is online"; }

  // Prompts for the step that step_ holds now, so a change of step has to be stored before this is
  // called. The message limit is read from the settings each time.
  void ask() {
    switch (step_) {
      case Step::kChoice: board_.say(c_, kPrompt); break;
      case Step::kTarget: board_.say(c_, "To (user-ID; Enter or X goes back): "); break;
      case Step::kText:
        board_.say(c_, "Message, at most " + std::to_string(board_.settings().message_length) +
                           " characters (Enter or X sends nothing):\n");
        break;
    }
  }

  void line(std::string_view line) override {
    switch (step_) {
      case Step::kChoice: return choice(line);
      case Step::kTarget:
        if (goes_back(line)) return to_choice();
        target_ = std::string(line);
        // Tested before the text is asked for, so that nobody types a message to a caller who is
        // not there. send_message can still answer kNotOn, as the target may leave during the
        // typing.
        if (board_.caller_on(target_) == nullptr) {
          board_.say(c_, "{error}" + host::escape_markup(target_) + " is not on now.{/}\n");
          return to_choice();
        }
        step_ = Step::kText;
        return ask();
      case Step::kText:
        // Only X is caught here, since it would otherwise be sent as the message. An empty line
        // goes on to send, where kEmpty gets the same "Nothing sent."
        if (line == "X" || line == "x") {
          board_.say(c_, "Nothing sent.\n");
          return to_choice();
        }
        return send(line);
    }
  }

 private:
  enum class Step { kChoice, kTarget, kText };

  void choice(std::string_view line) {
    if (goes_back(line)) return show_top_menu(board_, c_);
    // A letter alone, or P with its user-ID after a space: a word typed here ("Rob",
    // "please") is no choice, rather than a refusal switched or a message to "ob".
    switch (choice_letter(line)) {
      case 'P': {
        // P ANN leaves "ANN" once the letter and the blanks are gone; P alone leaves nothing, and
        // the user-ID is asked for.
        const std::string_view rest = trim_blanks(line.substr(1));
        if (!rest.empty()) return line_as_target(rest);
        step_ = Step::kTarget;
        return ask();
      }
      case 'R': {
        // The new value is the opposite of the stored one, read afresh at each R, so the screen
        // keeps no copy that could differ from it.
        const bool refuse = !host::caller_options(c_.user_id).refuses_messages;
        if (!host::set_refuses_messages(c_.user_id, refuse)) {
          board_.say(c_, "{error}Sorry, your choice could not be stored.{/}\n");
        } else {
          board_.say(c_, refuse ? "You now refuse messages from other callers.\n"
                                : "You now accept messages from other callers.\n");
        }
        return ask();
      }
      case '?':
        board_.say(c_, "P sends a line to a caller who is on: P alone asks for the user-ID, P ANN\n"
                       "goes straight to the message. R refuses messages from other callers, and R\n"
                       "again takes them. Enter or X goes back to the top menu.\n");
        return ask();
      default:
        board_.say(c_, "{error}There is no such choice;{/} type P, R, {key}?{/} for help, or Enter to go back.\n");
        return ask();
    }
  }

  // Gives a user-ID typed after P the same checks as one typed at its own prompt. step_ must
  // change first: at kChoice, line would pass the text back to choice.
  void line_as_target(std::string_view id) {
    step_ = Step::kTarget;
    line(id);
  }

  // Whatever the result, the dialogue returns to kChoice; after a message that was too long the
  // caller starts again with P. The user-ID is escaped in the replies because the caller typed it
  // and say reads markup.
  void send(std::string_view text) {
    using R = Board::MessageResult;
    const std::string to = target_;
    switch (board_.send_message(c_, to, text)) {
      case R::kSent: board_.say(c_, "Sent to " + host::escape_markup(to) + ".\n"); break;
      case R::kEmpty: board_.say(c_, "Nothing sent.\n"); break;
      case R::kTooLong:
        board_.say(c_, "{error}Not sent: longer than " + std::to_string(board_.settings().message_length) +
                           " characters.{/}\n");
        break;
      case R::kTooMany: board_.say(c_, "{error}Not sent: too many messages in a minute; wait a little.{/}\n"); break;
      case R::kNotOn: board_.say(c_, "{error}Not sent: " + host::escape_markup(to) + " is not on now.{/}\n"); break;
      case R::kRefused:
        board_.say(c_, "{error}Not sent: " + host::escape_markup(to) + " does not take messages.{/}\n");
        break;
    }
    to_choice();
  }

  void to_choice() {
    step_ = Step::kChoice;
    target_.clear();
    ask();
  }

  Step step_ = Step::kChoice;
  std::string target_;
};

}  // namespace

void enter_who_is_on(Board& board, Connection& c, std::string_view typed) {
  auto screen = std::make_unique<WhoIsOnScreen>(board, c);
  // Taken before the move, which leaves screen null; the board's call needs the object handed over
  // first.
  WhoIsOnScreen& who = *screen;
  board.enter(c, std::move(screen));
  typed = trim_blanks(typed);
  if (!typed.empty()) {   // typed ahead: O P ANN goes straight to the message
    // The list is skipped here. The new screen stands at kChoice, so "P ANN" is read just as if
    // typed at the prompt.
    who.line(typed);
    return;
  }
  board.show_who_is_on(c);
  board.say(c, host::caller_options(c.user_id).refuses_messages ? "You refuse messages.\n" : "");
  board.say(c, kPrompt);
}

}  // namespace server
