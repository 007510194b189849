// The top menu after login: the forms module, the mail reader, who is online, the
// screen width, the page length, colour, the choice of editor, an SSH public key, help
// and log-off; and the new-mail notice at login.
#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "host/colour_markup.h"
#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/screen_text.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/screens/screens.h"

namespace server {

// Terminal types (TTYPE) that can show the full-screen editor and colour.
bool ansi_terminal(std::string_view type) {
  std::string t;
  for (char c : type) t.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  for (const char* known : {"ANSI", "VT1", "VT2", "VT3", "XTERM", "LINUX", "SCREEN", "TMUX", "RXVT",
                            "KONSOLE", "PUTTY"}) {
    if (t.find(known) != std::string::npos) return true;
  }
  return false;
}

namespace {

const char* editor_text(EditorChoice choice) {
  switch (choice) {
    case EditorChoice::kFullScreen: return "full-screen";
    case EditorChoice::kLine: return "line editor";
    default: return "chosen by terminal";
  }
}

std::string colour_text(const Connection& c, uint8_t options) {
  if (options & kTerminalColourOn) return "on";
  if (options & kTerminalColourOff) return "off";
  return std::string(c.colour ? "on" : "off") + ", by your terminal";
}

std::string count_text(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the top menu tells of the forms module's options: the global send command's first
// characters (option 2; "" when the command is switched off or the file cannot be read),
// the key it needs (option 4) and the charge of a send to everyone (option 5).
struct ModuleOptions {
  std::string command;
  std::string command_key;
  int32_t bulk_charge = 0;
};

ModuleOptions module_options() {
  ModuleOptions options;
  MessageFile* file = host_open_messages("TORVA.MCV");
  if (file == nullptr) return options;
  host_select_messages(file);
  const char command = host_option_char(2);
  if (command != '0' && command != '\0') options.command = std::string(1, command) + "F";
  const char* key = host_option_text(4);
  options.command_key = key != nullptr ? key : "";
  options.bulk_charge = host_option_long(5, 0, 1000000);
  host_restore_messages();
  host_close_messages(file);
  return options;
}

std::string credits_text(int32_t n) { return std::to_string(n) + (n == 1 || n == -1 ? " credit" : " credits"); }

// The menu's letter a line stands for: the letter alone, or one of the menu's words; F
// followed by a space takes the rest as type-ahead for the module. 0 for anything else.
char menu_choice(std::string_view line) {
  auto upper = [](char ch) { return static_cast<char>(std::toupper(static_cast<unsigned char>(ch))); };
  if (line.size() == 1) return upper(line.front());
  // F, O and U followed by a space take the rest as type-ahead (F LIST, O P ANN, U SMITH).
  for (const char typed_ahead : {'F', 'O', 'U'}) {
    if (upper(line.front()) == typed_ahead && line[1] == ' ') return typed_ahead;
  }
  static constexpr struct {
    const char* word;
    char letter;
  } kWords[] = {{"FORMS", 'F'}, {"MAIL", 'M'},    {"WHO", 'O'},    {"WIDTH", 'W'},  {"PAGE", 'P'},   {"COLOUR", 'C'},
                {"COLOR", 'C'}, {"EDITOR", 'E'},  {"KEY", 'K'},    {"HELP", '?'},   {"BYE", 'G'},    {"GOODBYE", 'G'},
                {"LOGOFF", 'G'}, {"LISTS", 'D'}, {"INTERNET", 'I'}, {"USERS", 'U'}, {"LAST", 'L'}};
  for (const auto& w : kWords) {
    const std::string_view word(w.word);
    if (line.size() != word.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) same = upper(line[i]) == word[i];
    if (same) return w.letter;
  }
  return 0;
}

// A global send command that reached the top menu because the caller lacks its key.
bool send_command_without_key(std::string_view line, const ModuleOptions& options, const std::string& user_id) {
  if (options.command.empty() || line.size() <= options.command.size() ||
      line[options.command.size()] != ' ' || line.front() != options.command.front() ||
      std::toupper(static_cast<unsigned char>(line[1])) != 'F') {
    return false;
  }
  return !host::account_has_key(user_id, options.command_key);
}

}  // namespace

// The width the caller pinned with W; else the width the terminal reports now; else the
// account's stored width; else 80. The stored width stays what mail to the caller is
// re-flowed to.
int Board::session_width(const Connection& c) const {
  int stored = 0;
  bool pinned = false;
  if (c.channel >= 0 && host::user_state_of(c.channel).user_class == kUserClassLoggedIn) {
    const AccountRecord& account = host::account_of(c.channel);
    stored = account.screen_width;
    pinned = (account.terminal_options & kTerminalWidthSet) != 0;
  }
  if (pinned && stored > 0) return stored;
  if (c.width > 0) return c.width;
  return stored > 0 ? stored : 80;
}

bool Board::full_screen(const Connection& c) const {
  if (c.local) return false;
  if (c.editor_choice == EditorChoice::kFullScreen) return true;
  if (c.editor_choice == EditorChoice::kLine) return false;
  return ansi_terminal(c.terminal);
}

namespace {

// The help's entries keep their text in one column, under the first word after the
// letter: the text is fitted to the columns right of it (broken between words), and each
// line it goes on to starts in that column, so that only the letters stand in the column
// of letters. A "~" joins two words that stay on one line ("R~12").
constexpr std::size_t kHelpTextColumn = 5;

std::string help_entry(std::string_view lead, std::size_t lead_columns, std::initializer_list<std::string_view> lines,
                       std::size_t columns) {
  const std::string hang = "\n" + std::string(kHelpTextColumn, ' ');
  const std::size_t width = columns > kHelpTextColumn ? columns - kHelpTextColumn : 1;
  std::string text;
  std::size_t column = lead_columns - kHelpTextColumn;   // where the text starts, right of the letters
  for (const std::string_view line : lines) {
    if (!text.empty()) {
      text += hang;
      column = 0;
    }
    text += host::fit_to_screen(line, width, &column, hang);
  }
  std::replace(text.begin(), text.end(), '~', ' ');
  return std::string(lead) + text + "\n";
}

void show_top_help(Board& board, Connection& c) {
  const std::size_t columns = host::usable_columns(board.session_width(c));
  const auto entry = [columns](char letter, std::initializer_list<std::string_view> lines) {
    return help_entry(std::string("  {key}") + letter + "{/}  ", kHelpTextColumn, lines, columns);
  };
  std::string help = "\n{title}The top menu{/}\n";
  help += entry('F', {"The forms module: pick a form, fill in its blanks and send it as mail.",
                      "What you type after the F goes to it at once: F~LIST lists the forms."});
  help += entry('M', {"Your mail: Enter reads the next message; R~12 reads message 12,",
                      "A~12 replies to it, D~12 deletes it, F~12 gets its file; W writes."});
  help += entry('O', {"Who is online: each caller, where on the board, and for how long;",
                      "P there sends a caller who is on a line, R refuses (or takes) messages."});
  help += entry('U', {"The user list: user-IDs (and names) and when each last called."});
  help += entry('L', {"The last callers."});
  help += entry('D', {"The distribution lists you may send a form to: members and cost."});
  help += entry('W', {"Your screen width: menus and the mail sent to you fit it."});
  help += entry('P', {"Lines per page: long output stops at More~(Y/n/c)? - Y or Enter",
                      "shows the next page, N skips the rest, C shows it all without stopping."});
  help += entry('C', {"Colour: on, off, or chosen by your terminal type."});
  help += entry('E', {"The editor: full-screen on ANSI terminals, or the line editor."});
  help += entry('K', {"Adds a public key, so that SSH logs you in without a password."});
  help += entry('I', {"Your internet address (confirmed by a code mailed to it) and the",
                      "forwarding of your board mail to it."});
  help += entry('G', {"Log off."});
  const ModuleOptions options = module_options();
  const std::string& command = options.command;
  if (!command.empty()) {
    help += "From any prompt, if your account holds the key for it:\n";
    const std::string usage = command + " FORM USER";
    help += help_entry("  {key}" + host::escape_markup(usage) + "{/}  ", usage.size() + 4,
                       {"sends the form FORM to USER at once, as it",
                        "stands (its blanks are not asked); the forms module says what it did."},
                       columns);
  }
  help += "{title}Credits{/} pay for sends to many users: a form sent to everyone costs " +
          credits_text(options.bulk_charge) +
          ", one sent to a distribution list what the list names; a form sent to one user, mail and the "
          "global command cost nothing. Your balance stands in the top menu; the board says what each send "
          "was charged.\n"
          "{title}Keys{/} are what your account holds for what it may use: each form has a key of its own, "
          "the global command and making forms have theirs. The sysop grants keys.\n";
  help += "Your choice: ";
  board.say(c, help);
}

class TopMenuScreen final : public Screen {
 public:
  using Screen::Screen;

  bool repeats_prompt() const override { return true; }
  void prompt_again() override {
    announce_new_mail(board_, c_);
    board_.say(c_, "Your choice: ");
  }
  bool shows_notes() const override { return true; }
  std::string where() const override { return "top menu"; }

  void line(std::string_view line) override {
    if (line.empty()) {
      prompt_again();
      return;
    }
    switch (menu_choice(line)) {
      case 'F':
        if (board_.module_number() > 0) {
          enter_module(board_, c_, line.size() > 1 && line[1] == ' ' ? line : "F");   // the rest is type-ahead
          return;
        }
        break;
      case 'M':
        enter_mail_reader(board_, c_);
        return;
      case 'O':
        enter_who_is_on(board_, c_, line.size() > 1 && line[1] == ' ' ? line.substr(2) : "");   // type-ahead
        return;
      case 'U':
        enter_user_list(board_, c_, line.size() > 1 && line[1] == ' ' ? line.substr(2) : "");
        return;
      case 'L':
        enter_last_callers(board_, c_);
        return;
      case 'S':
        enter_sysop_menu(board_, c_);   // it refuses anyone but the sysop
        return;
      case 'D':
        show_distribution_lists(board_, c_);
        return;
      case 'P':
        enter_page_length_prompt(board_, c_);
        return;
      case 'C': {
        const AccountRecord& account = host::account_of(c_.channel);
        const uint8_t options = account.terminal_options;
        const uint8_t rest = options & static_cast<uint8_t>(~(kTerminalColourOn | kTerminalColourOff));
        // by terminal -> on -> off -> by terminal
        const uint8_t next = (options & kTerminalColourOn)    ? static_cast<uint8_t>(rest | kTerminalColourOff)
                             : (options & kTerminalColourOff) ? rest
                                                               : static_cast<uint8_t>(rest | kTerminalColourOn);
        if (!store_terminal_options(board_, c_, account.screen_height, next)) {
          board_.say(c_, "{error}Sorry, the colour choice could not be stored.{/}\n");
        } else {
          board_.say(c_, "Colour: " + colour_text(c_, next) + ".\n");
        }
        show_top_menu(board_, c_);
        return;
      }
      case 'W':
        enter_width_prompt(board_, c_);
        return;
      case 'E':
        c_.editor_choice = c_.editor_choice == EditorChoice::kAuto     ? EditorChoice::kFullScreen
                           : c_.editor_choice == EditorChoice::kFullScreen ? EditorChoice::kLine
                                                                           : EditorChoice::kAuto;
        board_.say(c_, "Editor: " + std::string(editor_text(c_.editor_choice)) + ".\n");
        show_top_menu(board_, c_);
        return;
      case 'K':
        enter_ssh_key_prompt(board_, c_);
        return;
      case 'I':
        enter_internet_mail(board_, c_);
        return;
      case 'G':
        board_.say(c_, "Goodbye, " + c_.user_id + ". Call again!\n");
        board_.hang_up(c_, "logged off");
        return;
      case '?':
        show_top_help(board_, c_);
        return;
      case 'X':
        // X leaves every other menu; this one is left by logging off.
        board_.say(c_, "This is the top menu: there is nothing to leave here. {key}G{/} logs off.\n"
                       "Your choice: ");
        return;
      default:
        break;
    }
    // Only a line shaped like the command ("/F ...") costs a look at the module's options.
    const bool command_shaped = line.size() > 3 && std::toupper(static_cast<unsigned char>(line[1])) == 'F' &&
                                line[2] == ' ';
    const ModuleOptions options = command_shaped ? module_options() : ModuleOptions{};
    if (command_shaped && send_command_without_key(line, options, c_.user_id)) {
      board_.say(c_, "{error}The command " + host::escape_markup(options.command) + " needs the key " +
                         host::escape_markup(options.command_key) +
                         ", which your account does not hold;{/} the sysop grants keys.\nYour choice: ");
      return;
    }
    board_.say(c_, "{error}There is no such choice;{/} type one of the letters shown, or {key}?{/} for help.\n"
                   "Your choice: ");
  }
};

}  // namespace

void show_top_menu(Board& board, Connection& c) {
  board.enter(c, std::make_unique<TopMenuScreen>(board, c));
  const host::MailCount mail = host::count_mail(c.user_id);
  const AccountRecord& account = host::account_of(c.channel);
  // Each choice keeps to its row: a row that does not fit the screen says it shorter
  // ("by terminal", "Mail (...)", "Pages"), the W and P prompts saying it whole.
  const std::size_t columns = host::usable_columns(board.session_width(c));
  const auto row = [columns](char letter, std::initializer_list<std::string> forms) {
    std::string text = *(forms.end() - 1);
    for (const std::string& form : forms) {
      if (form.size() + 5 <= columns) {
        text = form;
        break;
      }
    }
    return std::string("  {key}") + letter + "{/}  " + text + "\n";
  };
  const auto by_terminal = [](std::string text) {
    static constexpr std::string_view kLong = ", by your terminal";
    if (text.ends_with(kLong)) text.replace(text.size() - kLong.size(), kLong.size(), ", by terminal");
    return text;
  };
  std::string menu = "\n{title}Top menu{/}  (your credits: " + std::to_string(account.credits) + ")\n";
  if (board.module_number() > 0) menu += "  {key}F{/}  " + host::escape_markup(board.module_name()) + "\n";
  const std::string mail_count = "(" + count_text(static_cast<std::size_t>(mail.messages), "message", "messages") +
                                 (mail.unseen > 0 ? ", " + std::to_string(mail.unseen) + " new)" : ")");
  menu += row('M', {"Read your mail " + mail_count, "Mail " + mail_count});
  menu += "  {key}O{/}  Who is online\n";
  if (board.settings().user_list != "off") menu += "  {key}U{/}  User list\n";
  menu += "  {key}L{/}  Last callers\n";
  if (board.is_sysop(c)) menu += "  {key}S{/}  Sysop menu\n";
  menu += "  {key}D{/}  Distribution lists\n";
  const std::string width = std::to_string(board.session_width(c)) +
                            ((account.terminal_options & kTerminalWidthSet) ? "" : ", by your terminal");
  menu += row('W', {"Screen width (now " + width + ")", "Screen width (now " + by_terminal(width) + ")"});
  const std::string page = page_length_text(c, account);
  menu += row('P', {"Page length (now " + page + ")", "Page length (now " + by_terminal(page) + ")",
                    "Pages (now " + by_terminal(page) + ")"});
  const std::string colour = colour_text(c, account.terminal_options);
  menu += row('C', {"Colour (now " + colour + ")", "Colour (now " + by_terminal(colour) + ")"});
  menu += "  {key}E{/}  Editor (now " + std::string(editor_text(c.editor_choice)) + ")\n";
  menu += "  {key}K{/}  Add an SSH public key\n";
  menu += "  {key}I{/}  Internet address and forwarding\n";
  menu += "  {key}?{/}  Help\n";
  menu += "  {key}G{/}  Log off\n";
  board.say(c, menu);
  announce_new_mail(board, c);
  board.say(c, "Your choice: ");
}

void new_mail_notice(Board& board, Connection& c) {
  const host::MailCount mail = host::count_mail(c.user_id);
  if (mail.unseen == 0) return;
  board.say(c, "\n{title}You have " + count_text(static_cast<std::size_t>(mail.unseen), "new message", "new messages") +
                   "{/} (" + std::to_string(mail.messages) + " in all): type {key}M{/} to read " +
                   (mail.unseen == 1 ? "it" : "them") + ".\n");
}

}  // namespace server
