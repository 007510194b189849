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

namespace server {

struct Connection::Draft {
  enum Step { kRecipient, kTopic, kEditing } step = kRecipient;
  std::string recipient;           // the user-ID as stored
  std::string topic;
  std::vector<char> text;          // the editor's buffer, terminator included
};

namespace {

constexpr std::size_t kTopicLength = sizeof(MailHeader::topic) - 1;

// The board whose editor done routine runs: the host's done routine has no context.
Board* g_composing_board = nullptr;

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

int16_t mail_editor_done(int16_t abandoned) {
  if (g_composing_board != nullptr) g_composing_board->mail_edited(host_channel(), abandoned != 0);
  return 1;
}

}  // namespace

void Board::start_write(Connection& c) {
  c.mail_draft = std::make_shared<Connection::Draft>();
  c.mode = Mode::kMailWrite;
  mail_write_line(c, "");
}

void Board::start_reply(Connection& c, int32_t number) {
  MailHeader header{};
  std::string text;
  AccountRecord sender{};
  if (!host::read_mail(number, &header, &text)) {
    say(c, "{error}Message " + std::to_string(number) + " is gone.{/}\n");
    mail_prompt(c);
    return;
  }
  const std::string from = field(header.sender, sizeof header.sender);
  if (!host::read_account(from, &sender)) {
    say(c, "{error}" + host::escape_markup(from) + " has no account on this board any more;{/} nothing to reply to.\n");
    mail_prompt(c);
    return;
  }
  auto draft = std::make_shared<Connection::Draft>();
  draft->recipient = field(sender.user_id, sizeof sender.user_id);
  draft->topic = reply_topic(field(header.topic, sizeof header.topic));
  const std::size_t capacity = draft_capacity(settings_.host.text_size);
  const std::string quote = quoted(from, host_format_date(header.date), text, capacity);
  draft->text.assign(capacity, '\0');
  std::memcpy(draft->text.data(), quote.data(), quote.size());
  c.mail_draft = std::move(draft);
  open_mail_editor(c);
}

void Board::mail_write_line(Connection& c, std::string_view line) {
  Connection::Draft* d = c.mail_draft.get();
  if (d == nullptr) {
    c.mode = Mode::kMail;
    mail_prompt(c);
    return;
  }
  if (line == "X" || line == "x") {
    c.mail_draft.reset();
    c.mode = Mode::kMail;
    say(c, "Nothing was sent.\n");
    mail_prompt(c);
    return;
  }
  if (d->step == Connection::Draft::kRecipient) {
    AccountRecord account{};
    if (line.empty()) {
      say(c, "Write to (user-ID, X cancels): ");
    } else if (line.size() >= kUserIdSize || !host::read_account(line, &account)) {
      say(c, "{error}There is no user-ID " + host::escape_markup(line) + ".{/}\nWrite to (user-ID, X cancels): ");
    } else {
      d->recipient = field(account.user_id, sizeof account.user_id);
      d->step = Connection::Draft::kTopic;
      say(c, "Topic (at most " + std::to_string(kTopicLength) + " characters, X cancels): ");
    }
    return;
  }
  if (d->step == Connection::Draft::kTopic) {
    if (line.empty()) {
      say(c, "Topic (at most " + std::to_string(kTopicLength) + " characters, X cancels): ");
    } else if (line.size() > kTopicLength) {
      say(c, "{error}At most " + std::to_string(kTopicLength) + " characters, please.{/}\nTopic: ");
    } else {
      d->topic = line;
      d->text.assign(draft_capacity(settings_.host.text_size), '\0');
      open_mail_editor(c);
    }
  }
}

void Board::open_mail_editor(Connection& c) {
  Connection::Draft& d = *c.mail_draft;
  d.step = Connection::Draft::kEditing;
  c.mode = Mode::kMailWrite;
  g_composing_board = this;
  say(c, "Your message to " + host::escape_markup(d.recipient) + ", topic \"" + host::escape_markup(d.topic) + "\"" +
             (full_screen(c) ? ": {key}Ctrl-Z{/} sends it, {key}Ctrl-A{/} abandons it.\n"
                             : ": {key}/S{/} sends it, {key}/A{/} abandons it.\n"));
  // The top-level handler runs inside the host's call for this channel, so the host's
  // editor (or the full-screen one, through the editor hook) starts on it.
  if (host_edit_text(static_cast<uint16_t>(d.text.size()), d.text.data(), 0, 0, 0, &mail_editor_done, 0) == 0) {
    c.mail_draft.reset();
    c.mode = Mode::kMail;
    say(c, "{error}The editor could not be started;{/} nothing was sent.\n");
    mail_prompt(c);
  }
}

void Board::mail_edited(int16_t channel, bool abandoned) {
  Connection* c = connection(channel);
  if (c == nullptr || !c->mail_draft) return;
  const std::shared_ptr<Connection::Draft> d = std::move(c->mail_draft);
  c->mode = Mode::kMail;
  const std::size_t length = strnlen(d->text.data(), d->text.size());
  const std::string_view text(d->text.data(), length);
  if (abandoned) {
    say(*c, "Message abandoned; nothing was sent.\n");
  } else if (text.find_first_not_of(" \r\n") == std::string_view::npos) {
    say(*c, "The message is empty; nothing was sent.\n");
  } else {
    const int32_t number = host_mail_counter();
    MailHeader header{};
    header.number = number;
    std::strncpy(header.recipient, d->recipient.c_str(), sizeof header.recipient - 1);
    std::strncpy(header.recipient2, d->recipient.c_str(), sizeof header.recipient2 - 1);
    std::strncpy(header.sender, c->user_id.c_str(), sizeof header.sender - 1);
    std::strncpy(header.topic, d->topic.c_str(), sizeof header.topic - 1);
    header.date = host_today();
    header.time = host_now();
    std::vector<char> block(sizeof header + length + 2, '\0');
    std::memcpy(block.data(), &header, sizeof header);
    std::memcpy(block.data() + sizeof header, text.data(), length);
    if (number > 0 && host_write_mail(block.data(), d->recipient.c_str()) != 0) {
      say(*c, "Message " + std::to_string(number) + " sent to " + host::escape_markup(d->recipient) + ".\n");
    } else {
      say(*c, "{error}The message could not be delivered;{/} nothing was sent.\n");
    }
  }
  mail_prompt(*c);
}

}  // namespace server
