// The mail reader: the user's messages listed (new ones, files and receipt requests
// marked), read (Enter reads the next), deleted after a question, and their attached
// files shown on screen (text) or sent by ZMODEM (any file) under their original name. A
// message whose attachment is a reference (flag 0x20) delivers the file the reference
// names. Replies and new messages are written in mail_compose.cpp.
//
// Guarantees: a user reaches only messages of their own mailbox; a reference delivers a
// file only when the name it holds lies in the files folder FILES/ and is none of the
// board's own files, checked each time it is asked for; otherwise nothing (and logged).
// A file is offered under a plain name (no folder), its own when the upload kept one.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/colour_markup.h"
#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/storage.h"
#include "server/board.h"

namespace server {

namespace {

// The folder every file a form attaches lies in.
constexpr const char* kDefaultFileFolder = "FILES";

bool same_id(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string field(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

std::string pad(std::string s, std::size_t width) {
  if (s.size() > width) s.resize(width);
  s.append(width - s.size(), ' ');
  return s;
}

bool parse_number(std::string_view s, int32_t* out) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  if (s.empty() || s.size() > 9) return false;
  int32_t n = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    n = n * 10 + (c - '0');
  }
  *out = n;
  return true;
}

// A file that a terminal can show: no NUL and no control bytes but tab, CR, LF, FF.
bool looks_like_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      const auto u = static_cast<unsigned char>(buffer[i]);
      if (u < 0x20 && u != '\t' && u != '\r' && u != '\n' && u != '\f' && u != 0x1A) return false;
    }
  }
  return true;
}

// The file a message's attachment delivers: EMAIL/<n>.ATT itself, or for a reference
// the file its 63-byte name resolves to inside FILES/. "" when there is none.
std::string attachment_file(const MailHeader& header, int32_t number) {
  if ((header.flags & kMailAttachment) == 0) return {};
  const std::string att = host::resolve_caller_path(host_attachment_name(number).text, "EMAIL");
  if (att.empty() || !std::filesystem::is_regular_file(att)) return {};
  if ((header.flags & kMailReference) == 0) return att;
  std::ifstream in(att, std::ios::binary);
  char name[kAttachmentReferenceSize] = {};
  in.read(name, sizeof name);
  const std::string target = host::resolve_caller_path(std::string(name, strnlen(name, sizeof name)), kDefaultFileFolder);
  if (target.empty() || !std::filesystem::is_regular_file(target)) {
    host::audit("attachment reference cannot be delivered",
                "message " + std::to_string(number) + " names \"" + std::string(name, strnlen(name, sizeof name)) + "\"");
    return {};
  }
  return target;
}

// The name a message's file is offered under: the upload's own name when it was kept,
// a reference's file name, else <number>.ATT.
std::string offered_name(const MailHeader& header, int32_t number, const std::string& path) {
  std::string name = host::mail_file_name(number);
  if (name.empty() && (header.flags & kMailReference)) name = std::filesystem::path(path).filename().string();
  if (name.empty()) name = std::to_string(number) + ".ATT";
  return name;
}

}  // namespace

std::string size_text(std::uintmax_t bytes) {
  std::string digits = std::to_string(bytes);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits + (bytes == 1 ? " byte" : " bytes");
}

void Board::show_mail_list(Connection& c) {
  const auto mail = host::list_mail(c.user_id);
  if (mail.empty()) {
    say(c, "\nYou have no mail.\n");
    return;
  }
  // 78 columns: marks for new mail and a receipt asked for, a whole user-ID as sender,
  // the topic cut to what is left.
  constexpr std::size_t kFrom = kUserIdSize - 1, kTopic = 25, kDate = 8;
  std::string s = "\n{title}Your mail{/}\n  Number  " + pad("From", kFrom) + " " + pad("Topic", kTopic) + " " +
                  pad("Date", kDate) + " File\n";
  bool marks = false;
  for (const auto& m : mail) {
    char number[16];
    std::snprintf(number, sizeof number, "%6d", static_cast<int>(m.number));
    const bool receipt = (m.flags & kMailFlag10) != 0;
    marks = marks || !m.seen || receipt;
    s += std::string(m.seen ? " " : "{key}*{/}") + (receipt ? "R" : " ") + number + "  " +
         host::escape_markup(pad(m.sender, kFrom)) + " " + host::escape_markup(pad(m.topic, kTopic)) + " " +
         pad(host_format_date(m.date), kDate) + " " + ((m.flags & kMailAttachment) ? "yes" : "no") + "\n";
  }
  if (marks) s += "({key}*{/} new, R the sender asks for a receipt)\n";
  say(c, s);
}

void Board::mail_prompt(Connection& c) {
  // Short enough to leave room for the answer on an 80-column line; ? tells the rest.
  say(c, "Mail ({key}?{/} help): {key}Enter{/} next, {key}R{/}/{key}A{/}/{key}D{/}/{key}F{/} n, {key}W{/} write, "
         "{key}L{/} list, {key}X{/} back: ");
}

void Board::mail_line(Connection& c, std::string_view line) {
  const auto mail = host::list_mail(c.user_id);
  if (line.empty()) {   // read the next message after the one read last
    for (const auto& m : mail) {
      if (m.number > c.mail_current) {
        read_message(c, m.number);
        return;
      }
    }
    say(c, mail.empty() ? "You have no mail.\n" : "There is no message after the last one you read; L lists them.\n");
    mail_prompt(c);
    return;
  }
  const char command = static_cast<char>(std::toupper(static_cast<unsigned char>(line.front())));
  if (command == 'X') {
    show_top_menu(c);
    return;
  }
  if (command == 'L') {
    show_mail_list(c);
    mail_prompt(c);
    return;
  }
  if (command == 'W' && line.size() == 1) {
    start_write(c);
    return;
  }
  if (command == '?') {
    say(c, "Enter reads the next message. R 12 reads message 12, A 12 replies to it\n"
           "(quoting it), D 12 deletes it, F 12 sends you its attached file; A, D\n"
           "and F without a number take the message you read last. W writes a new message,\n"
           "L lists your messages again, X goes back to the top menu.\n");
    mail_prompt(c);
    return;
  }
  int32_t number = 0;
  const std::string_view rest = line.substr(1);
  const bool known = command == 'R' || command == 'D' || command == 'F' || command == 'A';
  if (command != 'R' && known && rest.find_first_not_of(' ') == std::string_view::npos && c.mail_current > 0) {
    number = c.mail_current;
  } else if (!known || !parse_number(rest, &number)) {
    say(c, "{error}Type a command letter and a message number,{/} such as R 12.\n");
    mail_prompt(c);
    return;
  }
  MailHeader header{};
  std::string text;
  if (!host::read_mail(number, &header, &text) ||
      !same_id(field(header.recipient, sizeof header.recipient), c.user_id)) {
    say(c, "{error}You have no message " + std::to_string(number) + ".{/}\n");
    mail_prompt(c);
    return;
  }
  if (command == 'R') {
    read_message(c, number);
  } else if (command == 'A') {
    start_reply(c, number);
  } else if (command == 'D') {
    c.mail_doomed = number;
    c.mode = Mode::kMailDelete;
    say(c, "Delete message " + std::to_string(number) + " from " +
               host::escape_markup(field(header.sender, sizeof header.sender)) + ", \"" +
               host::escape_markup(field(header.topic, sizeof header.topic)) + "\"? (y/N) ");
  } else {
    offer_attachment(c, number);
  }
}

void Board::read_message(Connection& c, int32_t number) {
  MailHeader header{};
  std::string text;
  if (!host::read_mail(number, &header, &text)) {
    say(c, "{error}Message " + std::to_string(number) + " is gone.{/}\n");
    mail_prompt(c);
    return;
  }
  c.mail_current = number;
  host::mark_mail_seen(number);
  const std::string n = std::to_string(number);
  std::string s = "\n{title}Message " + n + "{/} from " + host::escape_markup(field(header.sender, sizeof header.sender)) +
                  ", " + host_format_date(header.date) + " " + host_format_time(header.time) +
                  "\nTopic: " + host::escape_markup(field(header.topic, sizeof header.topic)) + "\n";
  if (header.flags & kMailFlag10) s += "(The sender asks for a receipt.)\n";
  if (header.flags & kMailAttachment) {
    const std::string name = host::mail_file_name(number);
    s += "(A file is attached" + (name.empty() ? std::string() : ", " + host::escape_markup(host::terminal_name(name))) +
         ": F " + n + ")\n";
  }
  say(c, s + "\n");
  host_output(c.channel, text);   // as delivered: every CR becomes CR LF
  say(c, "\n\n(End of message " + n + ". Enter reads the next, A replies, D deletes.)\n");
  mail_prompt(c);
}

void Board::mail_delete_answer(Connection& c, std::string_view line) {
  c.mode = Mode::kMail;
  const int32_t number = c.mail_doomed;
  c.mail_doomed = 0;
  MailHeader header{};
  if (line.empty() || std::toupper(static_cast<unsigned char>(line.front())) != 'Y') {
    say(c, "Message " + std::to_string(number) + " is kept.\n");
  } else if (host::read_mail(number, &header, nullptr) &&
             same_id(field(header.recipient, sizeof header.recipient), c.user_id) && host::delete_mail(number)) {
    if (header.flags & kMailAttachment) {
      std::error_code ec;
      std::filesystem::remove(host::resolve_data_path(host_attachment_name(number).text), ec);
    }
    say(c, "Message " + std::to_string(number) + " deleted.\n");
  } else {
    say(c, "{error}Message " + std::to_string(number) + " could not be deleted.{/}\n");
  }
  mail_prompt(c);
}

void Board::offer_attachment(Connection& c, int32_t number) {
  MailHeader header{};
  std::string text;
  host::read_mail(number, &header, &text);
  const std::string path = attachment_file(header, number);
  if (path.empty()) {
    say(c, "Message " + std::to_string(number) + " has no file you can receive.\n");
    mail_prompt(c);
    return;
  }
  c.file_message = number;
  c.file_path = path;
  c.file_name = offered_name(header, number, path);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  say(c, "The file is " + host::escape_markup(host::terminal_name(c.file_name)) + (ec ? std::string() : ", " + size_text(size)) + ".\n");
  const bool links = c.transport->carries_links();
  if (looks_like_text(path) && !c.local) {
    c.mode = Mode::kMailFileChoice;
    say(c, links ? "The file is text: S show it on screen, D download it, X neither: "
                 : "The file is text: S show it on screen, Z receive it by ZMODEM, X neither: ");
    return;
  }
  if (looks_like_text(path)) {
    c.mode = Mode::kMailFileChoice;
    mail_file_choice(c, "S");
    return;
  }
  if (c.local) {
    say(c, "The console cannot receive files; the file is " + path + ".\n");
    mail_prompt(c);
    return;
  }
  if (links) {
    offer_download(c, path, c.file_name);
    mail_prompt(c);
    return;
  }
  say(c, "Start your ZMODEM download now.\n");
  if (!start_send(c, path, Mode::kMail, c.file_name)) {
    say(c, "The transfer could not be started.\n");
    mail_prompt(c);
  }
}

// A one-time link for the caller's browser, which fetches the file by itself.
void Board::offer_download(Connection& c, const std::string& path, const std::string& offered) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  const std::string name = offered.empty() ? std::filesystem::path(path).filename().string() : offered;
  if (ec || !c.transport->offer_download(path, name, size)) {
    say(c, "The file could not be offered.\n");
    return;
  }
  host::audit("download offered", c.user_id + ": " + name + ", " + std::to_string(size) + " bytes");
  say(c, "Your browser receives " + host::escape_markup(host::terminal_name(name)) + " (" + size_text(size) + ") now.\n");
}

void Board::mail_file_choice(Connection& c, std::string_view line) {
  const char choice = line.empty() ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(line.front())));
  c.mode = Mode::kMail;
  if (choice == 'S') {
    std::ifstream in(c.file_path, std::ios::binary);
    std::ostringstream body;
    body << in.rdbuf();
    std::string out;
    for (char ch : body.str()) {
      if (ch == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
      if (ch != '\n') out.push_back(ch);
    }
    say(c, "\n");
    host_output(c.channel, out);
    say(c, "\n(end of file)\n");
  } else if (choice == 'D' && c.transport->carries_links()) {
    offer_download(c, c.file_path, c.file_name);
  } else if (choice == 'Z' && c.transport->carries_transfers()) {
    say(c, "Start your ZMODEM download now.\n");
    if (start_send(c, c.file_path, Mode::kMail, c.file_name)) return;
    say(c, "The transfer could not be started.\n");
  } else if (choice != 'X') {
    c.mode = Mode::kMailFileChoice;
    say(c, c.transport->carries_links() ? "S, D or X, please: " : "S, Z or X, please: ");
    return;
  }
  mail_prompt(c);
}

}  // namespace server
