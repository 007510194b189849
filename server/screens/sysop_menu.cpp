// The sysop menu, inside the board: who is on with hang-up, a line to every caller, a
// user's credits, keys and class, and the last callers. Only the sysop (and users of the
// classes sysop_classes names) reach it; enter_sysop_menu refuses anyone else itself.
// A user's changes are the sysop tool's `user modify`: field-level writes of the stored
// account (host::update_account, host::set_account_keys), each audited with what changed.
#include <algorithm>
#include <cctype>
#include <charconv>

#include "host/colour_markup.h"
#include "host/host_driver.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/board_init.h"
#include "server/screens/screens.h"
#include "server/screens/typed_choice.h"
#include "server/terminal/text_trim.h"
#include "server/screens/who_is_on.h"

namespace server {

namespace {

constexpr const char* kMenuPrompt = "Sysop: ";
constexpr const char* kUserPrompt = "C credits, L class, A/R key, Enter done: ";

// The comma goes in front of a key once out holds something, so A and B give "A,B" with none at
// the end.
std::string keys_text(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) out += (out.empty() ? "" : ",") + k;
  return out.empty() ? "(none)" : out;
}

// The sizes are compared first because std::equal reads as many characters of b as a has.
// "FormEdit" and "FORMEDIT" count as the same text.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// step_ says what the next line answers: line() hands it to the handler of that step, and ask()
// writes the prompt that belongs to it. A handler therefore sets step_ before it calls ask(), and
// a prompt repeated after a global command is again the right one.
class SysopMenuScreen final : public Screen {
 public:
  using Screen::Screen;

  bool repeats_prompt() const override { return true; }
  // Messages from other callers are written at once only at the menu prompt, not while a user-ID,
  // a broadcast or a change is being asked for.
  bool shows_notes() const override { return step_ == Step::kMenu; }
  void prompt_again() override { ask(); }
  std::string where() const override { return "sysop menu"; }

  void show_menu() {
    board_.say(c_, "\n{title}Sysop menu{/}\n"
                   "  {key}W{/}  Who is on\n"
                   "  {key}H{/}  Hang up a caller\n"
                   "  {key}B{/}  A line to every caller\n"
                   "  {key}U{/}  A user's credits, keys, class\n"
                   "  {key}L{/}  Last callers\n"
                   "  {key}X{/}  Back to the top menu\n");
    ask();
  }

  void line(std::string_view line) override {
    switch (step_) {
      case Step::kMenu: return menu(line);
      case Step::kHangUp: return hang_up(line);
      case Step::kBroadcast:
        if (!goes_back(line)) {   // "X" alone is the sysop backing out, not a line to everyone
          const std::size_t n = board_.broadcast(c_, line);
          board_.say(c_, "Sent to " + std::to_string(n) + (n == 1 ? " caller.\n" : " callers.\n"));
        }
        return to_menu();
      case Step::kUserId: return pick_user(line);
      case Step::kUser: return change_user(line);
    }
  }

 private:
  enum class Step { kMenu, kHangUp, kBroadcast, kUserId, kUser };

  void ask() {
    switch (step_) {
      case Step::kMenu: board_.say(c_, kMenuPrompt); break;
      case Step::kHangUp: board_.say(c_, "Hang up (user-ID; Enter or X goes back): "); break;
      case Step::kBroadcast: board_.say(c_, "Line to every caller (Enter or X goes back):\n"); break;
      case Step::kUserId: board_.say(c_, "User-ID (Enter or X goes back): "); break;
      case Step::kUser: board_.say(c_, kUserPrompt); break;
    }
  }

  // step_ is set back before ask(), which would otherwise repeat the old step's prompt. The
  // choices are not listed again; ? does that.
  void to_menu() {
    step_ = Step::kMenu;
    user_.clear();
    ask();
  }

  void menu(std::string_view line) {
    // An empty line must return here, since substr(1) below throws on one. For "H BOB" the rest is
    // "BOB", for "H" it is empty.
    if (line.empty()) return ask();
    const std::string_view rest = trim_blanks(line.substr(1));
    // A letter alone, or H and U with a user-ID after a space: a word ("hello", "Bob")
    // is no choice, rather than a hang-up of "ello" or a line to everyone.
    const char letter = choice_letter(line);
    // Only H and U take a value; the others count alone ("L 20" lists nothing).
    if (!rest.empty() && std::string_view("WBLX?").find(letter) != std::string_view::npos) {
      board_.say(c_, "{error}There is no such choice;{/} {key}" + std::string(1, letter) +
                         "{/} takes nothing after it: type the letter alone.\n");
      return ask();
    }
    switch (letter) {
      case 'W':
        board_.show_who_is_on(c_);
        return ask();
      case 'H':
        step_ = Step::kHangUp;
        // With a user-ID typed after the letter the question is skipped and the rest handled as
        // its answer. The step is set either way, and to_menu resets it when the hang-up is done.
        return rest.empty() ? ask() : hang_up(rest);
      case 'B':
        step_ = Step::kBroadcast;
        return ask();
      case 'U':
        step_ = Step::kUserId;
        return rest.empty() ? ask() : pick_user(rest);
      case 'L':
        board_.say(c_, last_callers_text(board_.session_width(c_),
                                         static_cast<std::size_t>(board_.settings().last_callers)));
        return ask();
      case 'X':
        return show_top_menu(board_, c_);
      case '?':
        return show_menu();
      default:
        board_.say(c_, "{error}There is no such choice;{/} type one of the letters shown, or {key}?{/} for the menu.\n");
        return ask();
    }
  }

  void hang_up(std::string_view id) {
    if (goes_back(id)) return to_menu();
    Connection* target = board_.caller_on(id);
    if (target == nullptr) {
      board_.say(c_, "{error}" + host::escape_markup(id) + " is not on now.{/}\n");
    } else if (target == &c_) {
      board_.say(c_, "{error}That is you; G at the top menu logs you off.{/}\n");
    } else {
      // The user-ID is copied before the hang-up, because it is still needed for the answer after
      // it, when the target's connection may no longer hold it.
      const std::string who = target->user_id;
      host::audit("sysop menu: hang-up", c_.user_id + " hung up " + who);
      // The notice goes out before the hang-up, while the target can still be written to.
      board_.notice(*target, "\n{error}The sysop has ended your call.{/}\n");
      board_.hang_up(*target, "hung up by the sysop");
      board_.say(c_, "Hung up " + host::escape_markup(who) + ".\n");
    }
    to_menu();
  }

  void pick_user(std::string_view id) {
    if (goes_back(id)) return to_menu();
    AccountRecord a{};
    if (!host::read_account(id, &a)) {
      board_.say(c_, "{error}There is no user " + host::escape_markup(id) + ".{/}\n");
      return to_menu();
    }
    // The account's own spelling is kept rather than what was typed; the later reads, writes and
    // audit lines of this user go by it.
    user_ = host::field_text(a.user_id);
    step_ = Step::kUser;
    show_user(a);
    ask();
  }

  // Credits and class come from the record passed in, but the keys are kept apart from it and read
  // anew by user_, which must be set before this is called.
  void show_user(const AccountRecord& a) {
    board_.say(c_, "{title}" + host::escape_markup(user_) + "{/}\n  Credits: " + std::to_string(a.credits) +
                       "\n  Class:   " + host::escape_markup(host::field_text(a.class_name)) +
                       "\n  Keys:    " + host::escape_markup(keys_text(host::account_keys(user_))) + "\n");
  }

  // Writes one change as the sysop tool does, with the online copy of the account kept
  // in step, and audits it with what changed.
  void change_user(std::string_view line) {
    // This check stays ahead of the substr(1) below, which throws on an empty line.
    if (goes_back(line)) return to_menu();
    // The letter, then its value after a space: a word ("Leave") sets no class "eave".
    const char what = choice_letter(line);
    const std::string value(trim_blanks(line.substr(1)));
    AccountRecord before{};
    // The account is read again for each change: the user may have been removed since the last
    // one, and the audit line needs the values from before.
    if (!host::read_account(user_, &before)) {
      board_.say(c_, "{error}The user " + host::escape_markup(user_) + " is gone.{/}\n");
      return to_menu();
    }
    std::string changed;
    bool ok = false;
    Connection* online = board_.caller_on(user_);
    // The copy is null when the user is not on; otherwise the write is given the online record
    // too, so that the user's running session does not keep the old values.
    AccountRecord* copy = online != nullptr ? &host::account_of(online->channel) : nullptr;
    if (what == 'C') {
      int32_t credits = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), credits);
      // The number must take up the whole value: "250x" stops early at the x, and 3000000000 is
      // out of range for int32_t. Negative credits are accepted, but a leading plus is not.
      if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
        board_.say(c_, "{error}Credits are a whole number, -2147483648 to 2147483647.{/}\n");
        return ask();
      }
      ok = host::update_account(user_, [credits](AccountRecord& r) { r.credits = credits; }, copy);
      changed = "credits " + std::to_string(before.credits) + " -> " + std::to_string(credits);
    } else if (what == 'L') {
      if (value.empty() || value.size() > 19) {
        board_.say(c_, "{error}A class is 1 to 19 characters.{/}\n");
        return ask();
      }
      ok = host::update_account(user_, [&value](AccountRecord& r) { set_field(r.class_name, value); }, copy);
      changed = "class " + host::field_text(before.class_name) + " -> " + value;
    } else if (what == 'A' || what == 'R') {
      // A comma is refused because keys_text parts keys with commas, where one such key would read
      // as two.
      if (value.empty() || value.size() > 15 || value.find(',') != std::string::npos) {
        board_.say(c_, "{error}A key is 1 to 15 characters.{/}\n");
        return ask();
      }
      std::vector<std::string> keys = host::account_keys(user_);
      if (what == 'A') {
        // The comparison ignores case, so adding "formedit" beside a held "FORMEDIT" makes no
        // second entry.
        if (std::none_of(keys.begin(), keys.end(), [&](const std::string& k) { return same_text(k, value); }))
          keys.push_back(value);
      } else {
        std::erase_if(keys, [&](const std::string& k) { return same_text(k, value); });
      }
      // The edited list is measured against a fresh read: if three keys were held and three are
      // left, nothing matched and the removal is refused; with two left it goes on to be stored.
      if (what == 'R' && keys.size() == host::account_keys(user_).size()) {
        board_.say(c_, "{error}" + host::escape_markup(user_) + " holds no key " + host::escape_markup(value) +
                           ";{/} the keys held are listed above.\n");
        return ask();
      }
      // The keys are written as one whole list, so it must hold the keys that stay as well as the
      // change.
      ok = host::set_account_keys(user_, keys);
      changed = std::string(what == 'A' ? "key added " : "key removed ") + value;
    } else {
      board_.say(c_, "{error}There is no such change;{/} type C and the credits (C 250), L and the class, "
                     "A or R and a key (A FORMEDIT), or Enter (or X) when done.\n");
      return ask();
    }
    if (!ok) {
      board_.say(c_, "{error}Sorry, the change could not be stored.{/}\n");
      return ask();
    }
    // The audit line is written only once the change is stored, with old and new value, such as
    // "credits 100 -> 250", and the sysop's user-ID.
    host::audit("sysop menu: user changed", user_ + ": " + changed + " (by " + c_.user_id + ")");
    AccountRecord after{};
    // The account is read back so that the sysop sees what is stored, not what was typed. The step
    // stays kUser, ready for another change to the same user.
    if (host::read_account(user_, &after)) show_user(after);
    ask();
  }

  Step step_ = Step::kMenu;
  // Filled by pick_user and cleared by to_menu, so it names a user only during step kUser.
  std::string user_;
};

}  // namespace

void enter_sysop_menu(Board& board, Connection& c) {
  // The top menu sends the letter S here for whoever types it, so this test is what keeps other
  // callers out. They get the answer an unknown letter gets, and since no screen was entered, the
  // top menu goes on taking their lines.
  if (!board.is_sysop(c)) {
    board.say(c, "{error}There is no such choice;{/} type one of the letters shown, or {key}?{/} for help.\n"
                 "Your choice: ");
    return;
  }
  host::audit("sysop menu", c.user_id + " entered");
  auto screen = std::make_unique<SysopMenuScreen>(board, c);
  // The reference is taken before the move, which leaves the pointer empty; the board then owns
  // the screen, and the menu is shown once it has been entered.
  SysopMenuScreen& menu = *screen;
  board.enter(c, std::move(screen));
  menu.show_menu();
}

}  // namespace server
