// The screens of the board, each in a file of its own, by the ways they are entered.
// Every screen changes to another only through Board::enter, Board::open_over and
// Board::back (server/screens/screen.h); these are the entrances the others use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/host_records.h"
#include "server/screens/screen.h"

namespace server {

// Login (login_screen.cpp), the screen a connection starts on, entered without a word;
// failures counts the failed logins of the connection so far, which registration keeps
// while it runs. greet welcomes the caller and asks the user-ID.
void enter_login(Board& board, Connection& c, int failures = 0);
void greet(Board& board, Connection& c);
// Registration of a new user (registration_screen.cpp).
void enter_registration(Board& board, Connection& c, int failures);

// The top menu (top_menu.cpp), shown as it is entered; the new-mail notice at login.
void show_top_menu(Board& board, Connection& c);
void new_mail_notice(Board& board, Connection& c);
// The top menu's prompts for the screen width, the page length (settings_prompts.cpp)
// and an SSH public key (ssh_key_menu.cpp); each shows the top menu again when done.
void enter_width_prompt(Board& board, Connection& c);
void enter_page_length_prompt(Board& board, Connection& c);
void enter_ssh_key_prompt(Board& board, Connection& c);
// The top menu's internet address and forwarding (internet_mail_screen.cpp); the notices
// of internet mail at login.
void enter_internet_mail(Board& board, Connection& c);
void internet_mail_notices(Board& board, Connection& c);
// The page as the top menu shows it ("24 lines, by your terminal"); the terminal
// options stored in the caller's account and applied at once (false: not stored).
std::string page_length_text(const Connection& c, const AccountRecord& account);
bool store_terminal_options(Board& board, Connection& c, uint8_t height, uint8_t options);

// What a caller meets of the others (one file each): who is online, with messages to a
// caller who is on and the choice to refuse them (who_is_on_screen.cpp); the user list
// (user_list_screen.cpp); the last callers (last_callers_screen.cpp); the sysop menu, for
// the sysop alone (sysop_menu.cpp, which refuses anyone else). Each goes back to the top
// menu. At login: when the caller last called, and the news (login_greeting.cpp); at a
// top-menu prompt, mail that arrived since the caller was last told (caller_messages.cpp).
inline constexpr const char* kNewsFile = "NEWS.TXT";
void enter_who_is_on(Board& board, Connection& c, std::string_view typed);
void enter_user_list(Board& board, Connection& c, std::string_view typed);
void enter_last_callers(Board& board, Connection& c);
void enter_sysop_menu(Board& board, Connection& c);
void greet_caller(Board& board, Connection& c);
void announce_new_mail(Board& board, Connection& c);
// "2024-05-01 14:03", local time, of a time in seconds since the epoch.
std::string call_time_text(int64_t at);
// The list of last callers as a board text, fitted to width.
std::string last_callers_text(int width, std::size_t limit);
// The distribution lists the caller may send to, with their costs and members
// (lists_view.cpp), shown at the top menu, whose prompt follows.
void show_distribution_lists(Board& board, Connection& c);

// The forms module (module_screen.cpp); typed is what followed the menu's letter.
void enter_module(Board& board, Connection& c, std::string_view typed);

// The mail reader (mail_reader.cpp), its list shown as it is entered.
void enter_mail_reader(Board& board, Connection& c);
// Writing mail (mail_compose.cpp), opened over the mail reader, which it goes back to: a
// new message asks for its recipient and topic, a reply quotes message number.
void open_mail_writer(Board& board, Connection& c);
void open_mail_reply(Board& board, Connection& c, int32_t number);
// The receipt the sender of message number (header read) asked for, from reader, who
// has just read it for the first time (mail_compose.cpp); a failure is logged.
void send_receipt(const std::string& reader, const MailHeader& read, int32_t number);

// The module's upload (uploads.cpp), opened over the module, which it goes back to with
// host::upload_finished: the choice of how, then an ASCII capture, a ZMODEM receive or
// the browser's upload.
void open_upload_choice(Board& board, Connection& c, const std::string& path);

// The end of the module's upload: back to the module, which is told whether the file
// arrived whole; and the audit line of one refused.
void end_upload(Board& board, Connection& c, bool whole);
void upload_refused(Connection& c, const std::string& upload_path, std::string_view why);

// A ZMODEM transfer holding the channel (transfers.cpp). A receive goes into the upload
// path and takes the place of the upload's choice (or, when it cannot start, ends the
// upload); a send (name: what the caller's side calls the file, "" = its own name) opens
// over the screen on top and goes back to it, asking its prompt again. False when the
// send could not start (nothing changed then).
void start_receive(Board& board, Connection& c, const std::string& upload_path);
bool start_send(Board& board, Connection& c, const std::string& path, const std::string& name = "");

// The full-screen editor (editor_screen.cpp), opened over the screen that asked for it.
// for_mail: a message being written, whose done routine sends it.
void open_editor(Board& board, Connection& c, uint16_t capacity, char* text, bool for_mail);

}  // namespace server
