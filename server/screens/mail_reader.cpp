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
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/colour_markup.h"
#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/screen_text.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/screens/screens.h"
#include "server/terminal/reading_wrap.h"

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
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double size = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (size >= 1024 && unit + 1 < std::size(kUnits)) {
    size /= 1024;
    ++unit;
  }
  char text[32];
  // One decimal below ten units, none from there on or when it would read .0.
  const double tenths = static_cast<double>(static_cast<long long>(size * 10 + 0.5)) / 10;
  if (tenths < 10 && static_cast<long long>(tenths * 10) % 10 != 0) {
    std::snprintf(text, sizeof text, "%.1f %s", tenths, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%lld %s", static_cast<long long>(size + 0.5), kUnits[unit]);
  }
  return text;
}

std::string date_text(uint16_t date) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u/%02u/%04u", (date >> 5) & 15u, date & 31u, 1980u + (date >> 9));
  return text;
}

namespace {

void mail_prompt(Board& board, Connection& c) {
  // Short enough to leave room for the answer on an 80-column line; ? tells the rest.
  board.say(c, "Mail ({key}?{/} help): {key}Enter{/} next, {key}R{/}/{key}A{/}/{key}D{/}/{key}F{/} n, {key}W{/} write, "
               "{key}L{/} list, {key}X{/} back: ");
}

// The list fits the caller's screen: the sender's column as wide as the longest sender
// (at most a whole user-ID), the topic what is left. Below kWideList columns the date
// and file columns go and a file is marked beside the number instead.
constexpr std::size_t kWideList = 60;

void show_mail_list(Board& board, Connection& c) {
  const auto mail = host::list_mail(c.user_id);
  if (mail.empty()) {
    board.say(c, "\nYou have no mail.\n");
    return;
  }
  const std::size_t columns = host::usable_columns(board.session_width(c));
  const bool wide = columns >= kWideList;
  constexpr std::size_t kNumber = 6, kDate = 10, kFile = 4, kMinTopic = 5;
  std::size_t from = 4;
  for (const auto& m : mail) from = std::max(from, std::min(m.sender.size(), kUserIdSize - 1));
  const std::size_t marks = wide ? 2 : 3;
  const std::size_t fixed = marks + kNumber + 2 + 1 + (wide ? 1 + kDate + 1 + kFile : 0);
  if (fixed + from + kMinTopic > columns) from = std::max<std::size_t>(4, columns - fixed - kMinTopic);
  const std::size_t topic = std::min(kTopicLength, columns > fixed + from ? columns - fixed - from : kMinTopic);
  std::string s = "\n{title}Your mail{/}\n" + std::string(marks, ' ') + "Number  " + pad("From", from) + " " +
                  (wide ? pad("Topic", topic) + " " + pad("Date", kDate) + " File\n" : std::string("Topic\n"));
  bool marked = false, files = false;
  for (const auto& m : mail) {
    char number[16];
    std::snprintf(number, sizeof number, "%6d", static_cast<int>(m.number));
    const bool receipt = (m.flags & kMailFlag10) != 0;
    const bool file = (m.flags & kMailAttachment) != 0;
    marked = marked || !m.seen || receipt;
    files = files || file;
    std::string topic_text = pad(m.topic, topic);
    if (!wide) topic_text.erase(topic_text.find_last_not_of(' ') + 1);
    s += std::string(m.seen ? " " : "{key}*{/}") + (receipt ? "R" : " ") + (wide ? "" : file ? "F" : " ") + number +
         "  " + host::escape_markup(pad(m.sender, from)) + " " + host::escape_markup(topic_text);
    s += wide ? " " + date_text(m.date) + " " + (file ? "yes" : "no") + "\n" : std::string("\n");
  }
  if (marked || (files && !wide)) {
    s += std::string("({key}*{/} new, R the sender asks for a receipt") + (wide ? "" : ", F a file") + ")\n";
  }
  board.say(c, s);
  // Mail the caller has seen listed is no news at the next top-menu prompt.
  for (const auto& m : mail) c.mail_announced = std::max(c.mail_announced, m.number);
}

// The reader, with the message read last; while a message's file is offered the way
// to receive it is asked, and before a message is deleted the caller is asked.
class MailReader final : public Screen {
 public:
  using Screen::Screen;

  bool repeats_prompt() const override { return step_ != kFileChoice; }
  bool shows_notes() const override { return step_ == kCommand; }
  void prompt_again() override {
    if (step_ == kCommand) mail_prompt(board_, c_);
    else if (step_ == kDelete) board_.say(c_, "Delete it? (y/N) ");
  }
  std::string where() const override { return "reading mail"; }

  void line(std::string_view line) override {
    switch (step_) {
      case kCommand: command_line(line); break;
      case kFileChoice: file_choice(line); break;
      case kDelete: delete_answer(line); break;
    }
  }

 private:
  enum Step { kCommand, kFileChoice, kDelete };

  void command_line(std::string_view line) {
    const auto mail = host::list_mail(c_.user_id);
    if (line.empty()) {   // read the next message after the one read last
      for (const auto& m : mail) {
        if (m.number > current_) {
          read_message(m.number);
          return;
        }
      }
      board_.say(c_, mail.empty() ? "You have no mail.\n"
                                  : "There is no message after the last one you read; L lists them.\n");
      mail_prompt(board_, c_);
      return;
    }
    const char command = static_cast<char>(std::toupper(static_cast<unsigned char>(line.front())));
    if (command == 'X' && line.size() == 1) {
      show_top_menu(board_, c_);
      return;
    }
    if (command == 'L' && line.size() == 1) {
      show_mail_list(board_, c_);
      mail_prompt(board_, c_);
      return;
    }
    if (command == 'W' && line.size() == 1) {
      open_mail_writer(board_, c_);
      return;
    }
    if (command == '?' && line.size() == 1) {
      board_.say(c_, "Enter reads the next message. R 12 reads message 12, A 12 replies to it\n"
                     "(quoting it), D 12 deletes it, F 12 sends you its attached file; A, D\n"
                     "and F without a number take the message you read last. W writes a new message,\n"
                     "L lists your messages again, X goes back to the top menu.\n");
      mail_prompt(board_, c_);
      return;
    }
    int32_t number = 0;
    const std::string_view rest = line.substr(1);
    const bool known = (command == 'R' || command == 'D' || command == 'F' || command == 'A') &&
                       (rest.empty() || rest.front() == ' ');
    if (!known) {
      board_.say(c_, "{error}There is no such choice;{/} type one of the letters of the prompt, or {key}?{/} for help.\n");
      mail_prompt(board_, c_);
      return;
    }
    if (command != 'R' && rest.find_first_not_of(' ') == std::string_view::npos && current_ > 0) {
      number = current_;
    } else if (!parse_number(rest, &number)) {
      const std::string letter(1, command);   // short enough for 40 columns, "R 12" whole
      board_.say(c_, "{error}" + letter + " needs a message number,{/} such as " + letter + " 12.\n");
      mail_prompt(board_, c_);
      return;
    }
    MailHeader header{};
    std::string text;
    if (!host::read_mail(number, &header, &text) ||
        !same_id(field(header.recipient, sizeof header.recipient), c_.user_id)) {
      board_.say(c_, "{error}You have no message " + std::to_string(number) + ".{/}\n");
      mail_prompt(board_, c_);
      return;
    }
    if (command == 'R') {
      read_message(number);
    } else if (command == 'A') {
      open_mail_reply(board_, c_, number);
    } else if (command == 'D') {
      doomed_ = number;
      step_ = kDelete;
      board_.say(c_, "Delete message " + std::to_string(number) + " from " +
                         host::escape_markup(field(header.sender, sizeof header.sender)) + ", \"" +
                         host::escape_markup(field(header.topic, sizeof header.topic)) + "\"? (y/N) ");
    } else {
      offer_attachment(number);
    }
  }

  void read_message(int32_t number) {
    MailHeader header{};
    std::string text;
    if (!host::read_mail(number, &header, &text)) {
      board_.say(c_, "{error}Message " + std::to_string(number) + " is gone.{/}\n");
      mail_prompt(board_, c_);
      return;
    }
    current_ = number;
    bool seen_before = false;
    for (const auto& m : host::list_mail(c_.user_id)) seen_before = seen_before || (m.number == number && m.seen);
    host::mark_mail_seen(number);
    if (!seen_before && (header.flags & kMailFlag10)) send_receipt(c_.user_id, header, number);
    const std::string n = std::to_string(number);
    std::string s = "\n{title}Message " + n + "{/} from " +
                    host::escape_markup(field(header.sender, sizeof header.sender)) + ", " +
                    date_text(header.date) + " " + host_format_time(header.time) +
                    "\nTopic: " + host::escape_markup(field(header.topic, sizeof header.topic)) + "\n";
    if ((header.flags & kMailFlag10) && !seen_before) s += "(The sender asked for a receipt; it is on its way.)\n";
    else if (header.flags & kMailFlag10) s += "(The sender asked for a receipt; it was sent when you first read it.)\n";
    if (header.flags & kMailAttachment) {
      const std::string name = host::mail_file_name(number);
      s += "(A file is attached" +
           (name.empty() ? std::string() : ", " + host::escape_markup(host::terminal_name(name))) + ": F " + n + ")\n";
    }
    board_.say(c_, s + "\n");
    // As delivered (every CR becomes CR LF), re-wrapped when it is wider than the screen.
    board_.host_output(c_.channel, wrap_for_reading(text, host::usable_columns(board_.session_width(c_))));
    board_.say(c_, "\n\n(End of message " + n + ". Enter reads the next, A replies, D deletes.)\n");
    mail_prompt(board_, c_);
  }

  void delete_answer(std::string_view line) {
    step_ = kCommand;
    const int32_t number = doomed_;
    doomed_ = 0;
    MailHeader header{};
    if (!(line == "Y" || line == "y" || same_id(line, "YES"))) {
      board_.say(c_, "Message " + std::to_string(number) + " is kept.\n");
    } else if (host::read_mail(number, &header, nullptr) &&
               same_id(field(header.recipient, sizeof header.recipient), c_.user_id) && host::delete_mail(number)) {
      if (header.flags & kMailAttachment) {
        std::error_code ec;
        std::filesystem::remove(host::resolve_data_path(host_attachment_name(number).text), ec);
      }
      board_.say(c_, "Message " + std::to_string(number) + " deleted.\n");
    } else {
      board_.say(c_, "{error}Message " + std::to_string(number) + " could not be deleted.{/}\n");
    }
    mail_prompt(board_, c_);
  }

  void offer_attachment(int32_t number) {
    MailHeader header{};
    std::string text;
    host::read_mail(number, &header, &text);
    const std::string path = attachment_file(header, number);
    if (path.empty()) {
      board_.say(c_, "Message " + std::to_string(number) + " has no file you can receive.\n");
      mail_prompt(board_, c_);
      return;
    }
    file_path_ = path;
    file_name_ = offered_name(header, number, path);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    board_.say(c_, "The file is " + host::escape_markup(host::terminal_name(file_name_)) +
                       (ec ? std::string() : ", " + size_text(size)) + ".\n");
    const bool links = c_.transport->carries_links();
    if (looks_like_text(path) && !c_.local) {
      step_ = kFileChoice;
      board_.say(c_, links ? "The file is text: S show it on screen, D download it, X neither: "
                           : "The file is text: S show it on screen, Z receive it by ZMODEM, X neither: ");
      return;
    }
    if (looks_like_text(path)) {
      step_ = kFileChoice;
      file_choice("S");
      return;
    }
    if (c_.local) {
      board_.say(c_, "The console cannot receive files; the file is " + path + ".\n");
      mail_prompt(board_, c_);
      return;
    }
    if (links) {
      board_.offer_download(c_, path, file_name_);
      mail_prompt(board_, c_);
      return;
    }
    board_.say(c_, "Start your ZMODEM download now.\n");
    if (!start_send(board_, c_, path, file_name_)) {
      board_.say(c_, "The transfer could not be started.\n");
      mail_prompt(board_, c_);
    }
  }

  void file_choice(std::string_view line) {
    const char choice = line.size() != 1 ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(line.front())));
    step_ = kCommand;
    if (choice == 'S') {
      std::ifstream in(file_path_, std::ios::binary);
      std::ostringstream body;
      body << in.rdbuf();
      std::string out;
      for (char ch : body.str()) {
        if (ch == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
        if (ch != '\n') out.push_back(ch);
      }
      board_.say(c_, "\n");
      board_.host_output(c_.channel, out);
      board_.say(c_, "\n(end of file)\n");
    } else if (choice == 'D' && c_.transport->carries_links()) {
      board_.offer_download(c_, file_path_, file_name_);
    } else if (choice == 'Z' && c_.transport->carries_transfers()) {
      board_.say(c_, "Start your ZMODEM download now.\n");
      if (start_send(board_, c_, file_path_, file_name_)) return;
      board_.say(c_, "The transfer could not be started.\n");
    } else if (choice != 'X') {
      step_ = kFileChoice;
      board_.say(c_, c_.transport->carries_links() ? "S, D or X, please: " : "S, Z or X, please: ");
      return;
    }
    mail_prompt(board_, c_);
  }

  Step step_ = kCommand;
  int32_t current_ = 0;     // the message read last (Enter reads the one after it)
  int32_t doomed_ = 0;      // the message D asks about
  std::string file_path_;   // the file being offered
  std::string file_name_;   // the name it is offered under
};

}  // namespace

void enter_mail_reader(Board& board, Connection& c) {
  board.enter(c, std::make_unique<MailReader>(board, c));
  show_mail_list(board, c);
  mail_prompt(board, c);
}

// A one-time link for the caller's browser, which fetches the file by itself.
void Board::offer_download(Connection& c, const std::string& path, const std::string& offered) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  const std::string name = offered.empty() ? std::filesystem::path(path).filename().string() : offered;
  if (ec || !c.transport->offer_download(path, name, size, c.user_id)) {
    say(c, "The file could not be offered.\n");
    return;
  }
  host::audit("download offered", c.user_id + ": " + name + ", " + std::to_string(size) + " bytes");
  say(c, "Your browser receives " + host::escape_markup(host::terminal_name(name)) + " (" + size_text(size) + ") now.\n");
}

}  // namespace server
