// The top menu after login: the forms module, the mail reader, the screen width, the
// choice of editor, an SSH public key, and log-off.
#include <cctype>

#include "host/host_driver.h"
#include "host/storage.h"
#include "server/board.h"

namespace server {

namespace {

// Terminal types (TTYPE) that can show the full-screen editor.
bool ansi_terminal(std::string_view type) {
  std::string t;
  // toupper is undefined for negative values, which a plain char above 127 can have.
  for (char c : type) t.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  for (const char* known : {"ANSI", "VT1", "VT2", "VT3", "XTERM", "LINUX", "SCREEN", "TMUX", "RXVT",
                            "KONSOLE", "PUTTY"}) {
    // A match anywhere counts, so "xterm-256color" passes by XTERM and "vt100" by VT1, while an
    // empty or unlisted type such as "dumb" does not.
    if (t.find(known) != std::string::npos) return true;
  }
  return false;
}

const char* editor_text(EditorChoice choice) {
  switch (choice) {
    case EditorChoice::kFullScreen: return "full-screen";
    case EditorChoice::kLine: return "line editor";
    default: return "chosen by terminal";
  }
}

}  // namespace

// The width the caller's terminal reports once it has changed during the session (a
// resized window); before that the account's stored width, else the terminal's, else 80.
int Board::session_width(const Connection& c) const {
  if (c.resized && c.width > 0) return c.width;
  // Without a channel there is no account to look up, and a stored width of 0 falls through to the
  // terminal's.
  if (c.channel >= 0) {
    const int stored = host::account_of(c.channel).screen_width;
    if (stored > 0) return stored;
  }
  return c.width > 0 ? c.width : 80;
}

// The caller's own choice outranks the terminal type, which decides only while the choice is
// automatic. The local console never gets the full-screen editor.
bool Board::full_screen(const Connection& c) const {
  if (c.local) return false;
  if (c.editor_choice == EditorChoice::kFullScreen) return true;
  if (c.editor_choice == EditorChoice::kLine) return false;
  return ansi_terminal(c.terminal);
}

void Board::show_top_menu(Connection& c) {
  // Setting the mode here lets the other prompts return to the menu just by calling this method.
  c.mode = Mode::kTopMenu;
  const std::size_t mail = host::list_mail(c.user_id).size();
  std::string menu = "\nTop menu\n";
  if (module_number_ > 0) menu += "  F  " + module_name_ + "\n";
  menu += "  M  Read your mail (" + std::to_string(mail) + (mail == 1 ? " message)\n" : " messages)\n");
  menu += "  W  Screen width (now " + std::to_string(session_width(c)) + ")\n";
  menu += "  E  Editor (now " + std::string(editor_text(c.editor_choice)) + ")\n";
  menu += "  K  Add an SSH public key\n";
  menu += "  G  Log off\n";
  menu += "Your choice: ";
  say(c, menu);
}

void Board::top_menu_line(Connection& c, std::string_view line) {
  if (line.empty()) {
    say(c, "Your choice: ");
    return;
  }
  // Only the first character counts, in either case, so "mail" works like "M".
  switch (std::toupper(static_cast<unsigned char>(line.front()))) {
    case 'F':
      if (module_number_ > 0) {
        c.mode = Mode::kModule;
        host::enter_module(c.channel, module_number_, line);   // the rest is type-ahead
        return;
      }
      // With no module the menu shows no F line, and typing F gets the same answer as an unknown
      // letter.
      break;
    case 'M':
      c.mode = Mode::kMail;
      show_mail_list(c);
      mail_prompt(c);
      return;
    case 'W':
      c.mode = Mode::kWidth;
      say(c, "Screen width, 20 to 255 (now " + std::to_string(session_width(c)) + "): ");
      return;
    case 'E':
      // Each E moves one step round the cycle: automatic, full-screen, line editor, automatic. The
      // choice is kept in the connection; nothing here writes it to the account.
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
      show_top_menu(c);
      return;
    default:
      break;
  }
  say(c, "There is no such choice; type one of the letters shown, or ? for the menu.\nYour choice: ");
}

void Board::width_line(Connection& c, std::string_view line) {
  if (line.empty()) {
    // Enter alone leaves the stored width as it was.
    show_top_menu(c);
    return;
  }
  int width = 0;
  for (char ch : line) {
    // The bound is tested before the multiplication, so width cannot pass 10009 and a long row of
    // digits cannot overflow. For "99999" it reaches 9999 after four digits and the fifth turns it
    // into -1. A space or sign also gives -1, which the range check below rejects; "080" is read
    // as 80.
    if (!std::isdigit(static_cast<unsigned char>(ch)) || width > 1000) {
      width = -1;
      break;
    }
    width = width * 10 + (ch - '0');
  }
  // The mode stays kWidth, so the next line is another try. The upper limit of 255 is also what
  // makes the cast to uint8_t below lossless.
  if (width < 20 || width > 255) {
    say(c, "A width from 20 to 255, please: ");
    return;
  }
  // The last argument is the channel's account record, the one session_width() reads. If the
  // terminal was resized in this session, its reported width still comes first, so the menu may go
  // on showing that instead of the number just stored.
  if (host::update_account(c.user_id, [width](AccountRecord& a) { a.screen_width = static_cast<uint8_t>(width); },
                           &host::account_of(c.channel))) {
    say(c, "Your screen width is now " + std::to_string(width) + ".\n");
  } else {
    say(c, "Sorry, the width could not be stored.\n");
  }
  show_top_menu(c);
}

}  // namespace server
