// The mail reader: the user's messages listed, read, deleted, and their attached files
// shown on screen (text) or sent by ZMODEM (any file). A message whose attachment is a
// reference (flag 0x20) delivers the file the reference names.
//
// Guarantees: a user reaches only messages of their own mailbox; a reference delivers a
// file only when the name it holds lies in the files folder FILES/ and is none of the
// board's own files, checked each time it is asked for; otherwise nothing (and logged).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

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

}  // namespace

void Board::show_mail_list(Connection& c) {
  const auto mail = host::list_mail(c.user_id);
  if (mail.empty()) {
    say(c, "\nYou have no mail.\n");
    return;
  }
  // 79 columns: a whole user-ID as sender, the topic cut to what is left.
  constexpr std::size_t kFrom = kUserIdSize - 1, kTopic = 25, kDate = 8;
  std::string s = "\nYour mail:\n  Number  " + pad("From", kFrom) + " " + pad("Topic", kTopic) + " " + pad("Date", kDate) +
                  " File\n";
  for (const auto& m : mail) {
    char number[16];
    std::snprintf(number, sizeof number, "%6d", static_cast<int>(m.number));
    s += "  " + std::string(number) + "  " + pad(m.sender, kFrom) + " " + pad(m.topic, kTopic) + " " +
         pad(host_format_date(m.date), kDate) + " " + ((m.flags & kMailAttachment) ? "yes" : "no") + "\n";
  }
  say(c, s);
}

void Board::mail_prompt(Connection& c) {
  say(c, "Mail: R n read, D n delete, F n get the attached file, L list, X back: ");
}

void Board::mail_line(Connection& c, std::string_view line) {
  if (line.empty()) {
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
  if (command == '?') {
    say(c, "R 12 shows message 12, D 12 deletes it, F 12 sends you its attached file;\n"
           "L lists your messages again, X goes back to the top menu.\n");
    mail_prompt(c);
    return;
  }
  int32_t number = 0;
  if ((command != 'R' && command != 'D' && command != 'F') || !parse_number(line.substr(1), &number)) {
    say(c, "Type a command letter and a message number, such as R 12.\n");
    mail_prompt(c);
    return;
  }
  MailHeader header{};
  std::string text;
  if (!host::read_mail(number, &header, &text) ||
      !same_id(field(header.recipient, sizeof header.recipient), c.user_id)) {
    say(c, "You have no message " + std::to_string(number) + ".\n");
    mail_prompt(c);
    return;
  }
  if (command == 'R') {
    std::string s = "\nMessage " + std::to_string(number) + " from " +
                    field(header.sender, sizeof header.sender) + ", " + host_format_date(header.date) + " " +
                    host_format_time(header.time) + "\nTopic: " + field(header.topic, sizeof header.topic) +
                    ((header.flags & kMailAttachment) ? "\n(A file is attached: F " + std::to_string(number) + ")" : "") +
                    "\n\n";
    say(c, s);
    host_output(c.channel, text);   // as delivered: every CR becomes CR LF
    say(c, "\n");
    mail_prompt(c);
  } else if (command == 'D') {
    if (host::delete_mail(number)) {
      if (header.flags & kMailAttachment) {
        std::error_code ec;
        std::filesystem::remove(host::resolve_data_path(host_attachment_name(number).text), ec);
      }
      say(c, "Message " + std::to_string(number) + " deleted.\n");
    } else {
      say(c, "Message " + std::to_string(number) + " could not be deleted.\n");
    }
    mail_prompt(c);
  } else {
    offer_attachment(c, number);
  }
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
    offer_download(c, path);
    mail_prompt(c);
    return;
  }
  say(c, "Start your ZMODEM download now.\n");
  if (!start_send(c, path, Mode::kMail)) {
    say(c, "The transfer could not be started.\n");
    mail_prompt(c);
  }
}

// A one-time link for the caller's browser, which fetches the file by itself.
void Board::offer_download(Connection& c, const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  const std::string name = std::filesystem::path(path).filename().string();
  if (ec || !c.transport->offer_download(path, name, size)) {
    say(c, "The file could not be offered.\n");
    return;
  }
  host::audit("download offered", c.user_id + ": " + name + ", " + std::to_string(size) + " bytes");
  say(c, "Your browser receives " + name + " (" + std::to_string(size) + " bytes) now.\n");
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
    offer_download(c, c.file_path);
  } else if (choice == 'Z' && c.transport->carries_transfers()) {
    say(c, "Start your ZMODEM download now.\n");
    if (start_send(c, c.file_path, Mode::kMail)) return;
    say(c, "The transfer could not be started.\n");
  } else if (choice != 'X') {
    c.mode = Mode::kMailFileChoice;
    say(c, c.transport->carries_links() ? "S, D or X, please: " : "S, Z or X, please: ");
    return;
  }
  mail_prompt(c);
}

}  // namespace server
