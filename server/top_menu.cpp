// The top menu after login: the forms module, the mail reader, who is online, the
// screen width, the page length, colour, the choice of editor, an SSH public key, help
// and log-off; and the new-mail notice at login.
#include <cctype>

#include "host/colour_markup.h"
#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/storage.h"
#include "server/board.h"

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

std::string page_text(const Connection& c, const AccountRecord& a) {
  if (a.terminal_options & kTerminalHeightSet) {
    return a.screen_height == 0 ? "no pause" : std::to_string(a.screen_height) + " lines";
  }
  return c.height_reported ? std::to_string(c.height) + " lines, by your terminal" : "no pause, by your terminal";
}

std::string count_text(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The global send command's first characters: option 2 of the forms module's messages
// ("" when the command is switched off or the file cannot be read).
std::string send_command_text() {
  MessageFile* file = host_open_messages("TORVA.MCV");
  if (file == nullptr) return {};
  host_select_messages(file);
  const char command = host_option_char(2);
  host_restore_messages();
  host_close_messages(file);
  if (command == '0' || command == '\0') return {};
  return std::string(1, command) + "F";
}

}  // namespace

// The width the caller's terminal reports once it has changed during the session (a
// resized window); before that the account's stored width, else the terminal's, else 80.
int Board::session_width(const Connection& c) const {
  if (c.resized && c.width > 0) return c.width;
  if (c.channel >= 0) {
    const int stored = host::account_of(c.channel).screen_width;
    if (stored > 0) return stored;
  }
  return c.width > 0 ? c.width : 80;
}

bool Board::full_screen(const Connection& c) const {
  if (c.local) return false;
  if (c.editor_choice == EditorChoice::kFullScreen) return true;
  if (c.editor_choice == EditorChoice::kLine) return false;
  return ansi_terminal(c.terminal);
}

void Board::show_top_menu(Connection& c) {
  c.mode = Mode::kTopMenu;
  const auto mail = host::list_mail(c.user_id);
  std::size_t unread = 0;
  for (const auto& m : mail) unread += m.seen ? 0 : 1;
  const AccountRecord& account = host::account_of(c.channel);
  std::string menu = "\n{title}Top menu{/}\n";
  if (module_number_ > 0) menu += "  {key}F{/}  " + host::escape_markup(module_name_) + "\n";
  menu += "  {key}M{/}  Read your mail (" + count_text(mail.size(), "message", "messages") +
          (unread > 0 ? ", " + std::to_string(unread) + " new)\n" : ")\n");
  menu += "  {key}O{/}  Who is online\n";
  menu += "  {key}W{/}  Screen width (now " + std::to_string(session_width(c)) + ")\n";
  menu += "  {key}P{/}  Page length (now " + page_text(c, account) + ")\n";
  menu += "  {key}C{/}  Colour (now " + colour_text(c, account.terminal_options) + ")\n";
  menu += "  {key}E{/}  Editor (now " + std::string(editor_text(c.editor_choice)) + ")\n";
  menu += "  {key}K{/}  Add an SSH public key\n";
  menu += "  {key}?{/}  Help\n";
  menu += "  {key}G{/}  Log off\n";
  menu += "Your choice: ";
  say(c, menu);
}

void Board::new_mail_notice(Connection& c) {
  const auto mail = host::list_mail(c.user_id);
  std::size_t unread = 0;
  for (const auto& m : mail) unread += m.seen ? 0 : 1;
  if (unread == 0) return;
  say(c, "\n{title}You have " + count_text(unread, "new message", "new messages") + "{/} (" +
             std::to_string(mail.size()) + " in all): type {key}M{/} to read them.\n");
}

void Board::show_top_help(Connection& c) {
  std::string help =
      "\n{title}The top menu{/}\n"
      "  {key}F{/}  The forms module: pick a form, fill in its blanks and send it as mail.\n"
      "     What you type after the F goes to it at once: F LIST lists the forms.\n"
      "  {key}M{/}  Your mail: Enter reads the next message; R 12 reads message 12,\n"
      "     A 12 replies to it, D 12 deletes it, F 12 gets its file; W writes.\n"
      "  {key}O{/}  Who is online: each caller, where on the board, and for how long.\n"
      "  {key}W{/}  Your screen width: menus and the mail sent to you fit it.\n"
      "  {key}P{/}  Lines per page: long output stops at More (Y/n/c)? - Y or Enter\n"
      "     shows the next page, N skips the rest, C shows it all without stopping.\n"
      "  {key}C{/}  Colour: on, off, or chosen by your terminal type.\n"
      "  {key}E{/}  The editor: full-screen on ANSI terminals, or the line editor.\n"
      "  {key}K{/}  Adds a public key, so that SSH logs you in without a password.\n"
      "  {key}G{/}  Log off.\n";
  const std::string command = send_command_text();
  if (!command.empty()) {
    help += "From any prompt, if your account holds the key for it:\n"
            "  {key}" + host::escape_markup(command) + " FORM USER{/}  sends the form FORM to USER at once, as it\n"
            "     stands (its blanks are not asked); the forms module says what it did.\n";
  }
  help += "Your choice: ";
  say(c, help);
}

bool Board::store_terminal_options(Connection& c, uint8_t height, uint8_t options) {
  AccountRecord& account = host::account_of(c.channel);
  AccountRecord stored = account;
  stored.screen_height = height;
  stored.terminal_options = options;
  if (!host::write_account(stored)) return false;
  account = stored;
  apply_terminal(c);
  return true;
}

void Board::page_length_line(Connection& c, std::string_view line) {
  const AccountRecord& account = host::account_of(c.channel);
  const uint8_t others = account.terminal_options & static_cast<uint8_t>(~kTerminalHeightSet);
  int rows = -1;
  if (line.empty()) {
    show_top_menu(c);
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
    say(c, "{error}Lines per page from 5 to 255, 0 for no pause, or T for your terminal's:{/} ");
    return;
  }
  const bool by_terminal = line == "T" || line == "t";
  if (!store_terminal_options(c, by_terminal ? 0 : static_cast<uint8_t>(rows),
                              by_terminal ? others : static_cast<uint8_t>(others | kTerminalHeightSet))) {
    say(c, "{error}Sorry, the page length could not be stored.{/}\n");
  } else {
    say(c, "Page length: " + page_text(c, host::account_of(c.channel)) + ".\n");
  }
  show_top_menu(c);
}

void Board::top_menu_line(Connection& c, std::string_view line) {
  if (line.empty()) {
    say(c, "Your choice: ");
    return;
  }
  switch (std::toupper(static_cast<unsigned char>(line.front()))) {
    case 'F':
      if (module_number_ > 0) {
        c.mode = Mode::kModule;
        c.lines_for_top_level = 0;   // lines typed ahead of it are the module's now
        host::enter_module(c.channel, module_number_, line);   // the rest is type-ahead
        return;
      }
      break;
    case 'M':
      c.mode = Mode::kMail;
      show_mail_list(c);
      mail_prompt(c);
      return;
    case 'O':
      show_who_is_on(c);
      say(c, "Your choice: ");
      return;
    case 'P':
      c.mode = Mode::kPageLength;
      say(c, "Lines per page, 5 to 255 (0: no pause, T: your terminal's): ");
      return;
    case 'C': {
      const AccountRecord& account = host::account_of(c.channel);
      const uint8_t options = account.terminal_options;
      const uint8_t rest = options & static_cast<uint8_t>(~(kTerminalColourOn | kTerminalColourOff));
      // by terminal -> on -> off -> by terminal
      const uint8_t next = (options & kTerminalColourOn)    ? static_cast<uint8_t>(rest | kTerminalColourOff)
                           : (options & kTerminalColourOff) ? rest
                                                             : static_cast<uint8_t>(rest | kTerminalColourOn);
      if (!store_terminal_options(c, account.screen_height, next)) {
        say(c, "{error}Sorry, the colour choice could not be stored.{/}\n");
      } else {
        say(c, "Colour: " + colour_text(c, next) + ".\n");
      }
      show_top_menu(c);
      return;
    }
    case 'W':
      c.mode = Mode::kWidth;
      say(c, "Screen width, 20 to 255 (now " + std::to_string(session_width(c)) + "): ");
      return;
    case 'E':
      c.editor_choice = c.editor_choice == EditorChoice::kAuto     ? EditorChoice::kFullScreen
                        : c.editor_choice == EditorChoice::kFullScreen ? EditorChoice::kLine
                                                                       : EditorChoice::kAuto;
      say(c, "Editor: " + std::string(editor_text(c.editor_choice)) + ".\n");
      show_top_menu(c);
      return;
    case 'K':
      c.mode = Mode::kSshKey;
      say(c, "Paste the line of your public key file (such as ~/.ssh/id_ed25519.pub).\n"
             "Public key line (Enter alone to go back): ");
      return;
    case 'G':
      say(c, "Goodbye, " + c.user_id + ". Call again!\n");
      hang_up(c, "logged off");
      return;
    case '?':
      show_top_help(c);
      return;
    default:
      break;
  }
  say(c, "{error}There is no such choice;{/} type one of the letters shown, or {key}?{/} for help.\n"
         "Your choice: ");
}

void Board::width_line(Connection& c, std::string_view line) {
  if (line.empty()) {
    show_top_menu(c);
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
    say(c, "A width from 20 to 255, please: ");
    return;
  }
  if (host::update_account(c.user_id, [width](AccountRecord& a) { a.screen_width = static_cast<uint8_t>(width); },
                           &host::account_of(c.channel))) {
    say(c, "Your screen width is now " + std::to_string(width) + ".\n");
  } else {
    say(c, "Sorry, the width could not be stored.\n");
  }
  show_top_menu(c);
}

}  // namespace server
