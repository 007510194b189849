// Writing mail from the mail reader: a reply to a message (to its sender, topic
// "Re: ...", the original quoted line by line behind the sender's initials) or a plain
// message to a user-ID, written in the caller's editor (the full-screen editor on an ANSI
// terminal, else the host's line editor) and delivered through the host's mail service.
//
// Guarantees: a message goes only to an existing account, numbered by the host's mail
// counter, from the caller's own user-ID; an abandoned or empty edit sends nothing; a
// hang-up while writing sends nothing (the host drops the edit, the draft goes with the
// connection).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "host/colour_markup.h"
#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/board_init.h"
#include "server/screens/screens.h"

namespace server {

namespace {

std::string field(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

// A draft's buffer: the host's text size, as far as the editor's 16-bit capacity reaches.
std::size_t draft_capacity(int text_size) { return static_cast<std::size_t>(std::min(text_size, 65535)); }

// "JD" for "Jane Doe", "S" for "SYSOP": the first letter of each word, at most three.
std::string initials(std::string_view name) {
  std::string out;
  bool at_word = true;
  for (char ch : name) {
    if (ch == ' ') {
      at_word = true;
    } else if (at_word) {
      if (out.size() < 3) out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
      at_word = false;
    }
  }
  return out.empty() ? "?" : out;
}

std::string reply_topic(std::string_view topic) {
  const bool already = topic.size() >= 3 && std::toupper(static_cast<unsigned char>(topic[0])) == 'R' &&
                       std::toupper(static_cast<unsigned char>(topic[1])) == 'E' && topic[2] == ':';
  std::string out = already ? std::string(topic) : "Re: " + std::string(topic);
  if (out.size() > kTopicLength) out.resize(kTopicLength);
  return out;
}

// The original, each line behind the sender's initials, then an empty line to write on;
// cut at a line end so that it fits capacity - 1 bytes.
std::string quoted(const std::string& sender, const std::string& date, std::string_view text, std::size_t capacity) {
  const std::string mark = initials(sender) + "> ";
  std::string out = "On " + date + ", " + sender + " wrote:\r";
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\r', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    std::erase(line, '\n');
    if (!(end == text.size() && line.empty())) out += mark + line + "\r";
    start = end + 1;
  }
  out += "\r";
  if (out.size() + 1 > capacity) {
    const std::size_t cut = out.rfind('\r', capacity > 2 ? capacity - 2 : 0);
    out.resize(cut == std::string::npos ? 0 : cut + 1);
  }
  return out;
}

// The mail block the host's mail service takes: the header, the text with its terminator
// and one more zero byte. Like the forms module's, each field holds its text up to the
// first NUL, cut to leave room for the terminator, the rest zero.
std::vector<char> mail_block(int32_t number, const std::string& recipient, const std::string& sender,
                             const std::string& topic, std::string_view text) {
  MailHeader header{};
  header.number = number;
  set_field(header.recipient, recipient.c_str());
  set_field(header.recipient2, recipient.c_str());
  set_field(header.sender, sender.c_str());
  set_field(header.topic, topic.c_str());
  header.date = host_today();
  header.time = host_now();
  const std::size_t length = strnlen(text.data(), text.size());
  std::vector<char> block(sizeof header + length + 2, '\0');
  std::memcpy(block.data(), &header, sizeof header);
  std::memcpy(block.data() + sizeof header, text.data(), length);
  return block;
}

// A message being written: its recipient and topic asked (a reply has both), then its
// text in the caller's editor; opened over the mail reader, which it goes back to.
class MailWriter final : public Screen {
 public:
  MailWriter(Board& board, Connection& c) : Screen(board, c) {}

  bool repeats_prompt() const override { return true; }
  void prompt_again() override { line(""); }
  std::string where() const override { return "writing mail"; }
  bool writes_mail() const override { return true; }
  uint64_t ticket() const override { return ticket_; }

  void line(std::string_view line) override {
    if (step_ == kEditing) return;
    if (line == "X" || line == "x") {
      done("Nothing was sent.\n");
      return;
    }
    if (step_ == kRecipient) {
      AccountRecord account{};
      if (line.empty()) {
        board_.say(c_, "Write to (user-ID, X cancels): ");
      } else if (line.size() >= kUserIdSize || !host::read_account(line, &account)) {
        board_.say(c_, "{error}There is no user-ID " + host::escape_markup(line) +
                           ".{/}\nWrite to (user-ID, X cancels): ");
      } else {
        recipient_ = field(account.user_id, sizeof account.user_id);
        step_ = kTopic;
        board_.say(c_, "Topic (at most " + std::to_string(kTopicLength) + " characters, X cancels): ");
      }
      return;
    }
    if (line.empty()) {
      board_.say(c_, "Topic (at most " + std::to_string(kTopicLength) + " characters, X cancels): ");
    } else if (line.size() > kTopicLength) {
      board_.say(c_, "{error}At most " + std::to_string(kTopicLength) + " characters, please.{/}\nTopic (at most " +
                         std::to_string(kTopicLength) + " characters, X cancels): ");
    } else {
      topic_ = line;
      text_.assign(draft_capacity(board_.settings().host.text_size), '\0');
      edit();
    }
  }

  // A reply: to the sender of the message, its topic and the original quoted.
  void reply_to(std::string recipient, std::string topic, std::string_view quote) {
    recipient_ = std::move(recipient);
    topic_ = std::move(topic);
    text_.assign(draft_capacity(board_.settings().host.text_size), '\0');
    std::memcpy(text_.data(), quote.data(), quote.size());
  }

  // The editor on the text; the message is sent (or not) when it ends.
  void edit() {
    step_ = kEditing;
    board_.say(c_, "Your message to " + host::escape_markup(recipient_) + ", topic \"" + host::escape_markup(topic_) +
                       "\"" + (board_.full_screen(c_) ? ": {key}Ctrl-Z{/} sends it, {key}Ctrl-A{/} abandons it.\n"
                                                       : ": {key}/S{/} sends it, {key}/A{/} abandons it.\n"));
    Board& board = board_;
    const int16_t ch = c_.channel;
    const uint64_t ticket = ticket_ = board.new_ticket();
    // The top-level handler runs inside the host's call for this channel, so the host's
    // editor (or the full-screen one, through the editor hook) starts on it.
    if (!host::edit_text(static_cast<uint16_t>(text_.size()), text_.data(), [&board, ch, ticket, this](bool abandoned) {
          if (board.awaiting(ch, ticket) != nullptr) edited(abandoned);
        })) {
      done("{error}The editor could not be started;{/} nothing was sent.\n");
    }
  }

 private:
  enum Step { kRecipient, kTopic, kEditing };

  void edited(bool abandoned) {
    ticket_ = 0;
    const std::string_view text(text_.data(), strnlen(text_.data(), text_.size()));
    if (abandoned) {
      done("Message abandoned; nothing was sent.\n");
    } else if (text.find_first_not_of(" \r\n") == std::string_view::npos) {
      done("The message is empty; nothing was sent.\n");
    } else {
      const int32_t number = host_mail_counter();
      const std::vector<char> block = mail_block(number, recipient_, c_.user_id, topic_, text);
      if (number > 0 && host_write_mail(block.data(), recipient_.c_str()) != 0) {
        done("Message " + std::to_string(number) + " sent to " + host::escape_markup(recipient_) + ".\n");
      } else {
        done("{error}The message could not be delivered;{/} nothing was sent.\n");
      }
    }
  }

  // Back to the mail reader, with what became of the message and the reader's prompt.
  void done(const std::string& what) {
    Board& board = board_;
    Connection& c = c_;
    board.back(c);   // this screen is left
    board.say(c, what);
    c.screen().prompt_again();
  }

  Step step_ = kRecipient;
  std::string recipient_;     // the user-ID as stored
  std::string topic_;
  std::vector<char> text_;    // the editor's buffer, terminator included
  uint64_t ticket_ = 0;       // the edit this screen waits for
};

}  // namespace

// The receipt a sender asked for, sent the first time the recipient reads the message:
// who read which message, and when. A receipt asks for none itself.
void send_receipt(const std::string& reader, const MailHeader& read, int32_t number) {
  const std::string sender = field(read.sender, sizeof read.sender);
  AccountRecord account{};
  if (sender.empty() || !host::read_account(sender, &account)) return;
  const int32_t receipt = host_mail_counter();
  if (receipt <= 0) return;
  const std::string topic = field(read.topic, sizeof read.topic);
  const std::string text = reader + " read your message " + std::to_string(number) + ", \"" + topic + "\", on " +
                           date_text(host_today()) + " at " + host_format_time(host_now()) + ".\r";
  std::string receipt_topic = "Receipt: " + topic;
  if (receipt_topic.size() > kTopicLength) receipt_topic.resize(kTopicLength);
  const std::vector<char> block =
      mail_block(receipt, field(account.user_id, sizeof account.user_id), reader, receipt_topic, text);
  if (host_write_mail(block.data(), field(account.user_id, sizeof account.user_id).c_str()) == 0) {
    host::audit("receipt not sent", reader + " read message " + std::to_string(number) + " of " + sender);
  }
}

void open_mail_writer(Board& board, Connection& c) {
  auto writer = std::make_unique<MailWriter>(board, c);
  MailWriter& screen = *writer;
  board.open_over(c, std::move(writer));
  screen.line("");
}

void open_mail_reply(Board& board, Connection& c, int32_t number) {
  MailHeader header{};
  std::string text;
  AccountRecord sender{};
  if (!host::read_mail(number, &header, &text)) {
    board.say(c, "{error}Message " + std::to_string(number) + " is gone.{/}\n");
    c.screen().prompt_again();
    return;
  }
  const std::string from = field(header.sender, sizeof header.sender);
  if (!host::read_account(from, &sender)) {
    board.say(c, "{error}" + host::escape_markup(from) + " has no account on this board any more;{/} nothing to reply to.\n");
    c.screen().prompt_again();
    return;
  }
  const std::size_t capacity = draft_capacity(board.settings().host.text_size);
  auto writer = std::make_unique<MailWriter>(board, c);
  MailWriter& screen = *writer;
  screen.reply_to(field(sender.user_id, sizeof sender.user_id), reply_topic(field(header.topic, sizeof header.topic)),
                  quoted(from, date_text(header.date), text, capacity));
  board.open_over(c, std::move(writer));
  screen.edit();
}

}  // namespace server
