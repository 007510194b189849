// The host's line editor (host_edit_text), and the hand-over to an owner's own editor.
//
// Guarantees:
//  - The editor works on a copy: the module's buffer changes only on /S, and then holds
//    the lines joined with CR, within the capacity (terminator included). Abandoning
//    leaves the buffer exactly as it was.
//  - A line that would make the text overflow the capacity is refused with a message;
//    nothing typed before is lost.
//  - When the edit ends the done routine runs with the channel current and the edit's
//    outcome (nonzero = abandoned); collected output is then sent. An owner's edit
//    (edit_text) is stored by the save itself: the editor's last line is sent before the
//    owner's routine runs, so it comes before whatever the owner shows. While editing, the
//    channel's module-state is 0: the done routine puts the module back.
//
// Commands (a line that starts with "/"): /S save, /A or /ABT abandon, /L list,
// /D n delete line n, /I n insert before line n (until a line holding only "."),
// /E n replace line n with the next line, /? help. Every other line is text, kept with
// its spaces.
#include <cctype>
#include <charconv>
#include <cstring>

#include "host/host_core_internal.h"
#include "host/storage.h"

namespace host::core {

namespace {

constexpr const char* kHelp =
    "Editor commands:\r"
    "  /S     save the text and leave\r"
    "  /A     abandon the changes and leave (also /ABT)\r"
    "  /L     list the text with line numbers\r"
    "  /D n   delete line n\r"
    "  /I n   insert lines before line n; a line holding only \".\" ends inserting\r"
    "  /E n   replace line n with the next line you type\r"
    "  /?     this help\r"
    "Any other line is added to the text.\r";

std::size_t joined_size(const Editor& e) {
  std::size_t n = 0;
  for (const auto& l : e.lines) n += l.size();
  return n + (e.lines.empty() ? 0 : e.lines.size() - 1);
}

void say(Channel& ch, const std::string& text) { print_host_text(ch, text); }

void list(Channel& ch, const Editor& e) {
  if (e.lines.empty()) {
    say(ch, "The text is empty.\r");
    return;
  }
  for (std::size_t i = 0; i < e.lines.size(); ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "%3zu: ", i + 1);
    say(ch, number + e.lines[i] + "\r");
  }
}

void prompt(Channel& ch, const Editor& e) {
  char text[48];
  if (e.replace >= 0) {
    std::snprintf(text, sizeof text, "%3d> ", e.replace + 1);
  } else if (e.insert_at >= 0) {
    std::snprintf(text, sizeof text, "%3d+ ", e.insert_at + 1);
  } else {
    std::snprintf(text, sizeof text, "%3zu: ", e.lines.size() + 1);
  }
  say(ch, text);
}

// The line number argument of a command: 1 to max, else 0.
int line_argument(std::string_view rest, int max) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  int n = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc() || ptr != rest.data() + rest.size() || n < 1 || n > max) return 0;
  return n;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Leave the editor and tell the module how it ended.
void finish(int16_t channel, bool abandoned) {
  Channel& ch = *channel_ptr(channel);
  Editor& e = *ch.editor;
  if (!abandoned) {
    std::string text;
    for (std::size_t i = 0; i < e.lines.size(); ++i) {
      if (i > 0) text.push_back('\r');
      text += e.lines[i];
    }
    std::memcpy(ch.edit_text, text.c_str(), text.size() + 1);
    // The module stores the text with the caller's next line; an owner's edit (a mail
    // message) ends with the save, and the owner says what became of it.
    say(ch, ch.owner_edit_done ? "Editing done.\r" : "Editing done: press Enter to store the text.\r");
  } else {
    say(ch, "Changes abandoned; the text is as it was.\r");
  }
  ch.editor.reset();
  auto done = ch.edit_done;
  auto owner_done = std::move(ch.owner_edit_done);
  ch.edit_done = nullptr;
  ch.owner_edit_done = nullptr;
  ch.edit_text = nullptr;
  enter_channel(channel);
  if (done != nullptr) done(abandoned ? 1 : 0);
  // The editor's last line goes out before whatever the owner shows next.
  flush_output(channel);
  if (owner_done) owner_done(abandoned);
  flush_output(channel);
}

// Add a text line at the editor's place; false (and a message) when it does not fit.
bool add_line(Channel& ch, Editor& e, std::string_view line) {
  const std::size_t grow = line.size() + (e.lines.empty() ? 0 : 1);
  if (e.replace < 0 && joined_size(e) + grow + 1 > ch.edit_capacity) {
    say(ch, "That line does not fit: the text may hold " + std::to_string(ch.edit_capacity - 1) +
                " characters and has " + std::to_string(joined_size(e)) +
                ".\rThe line was not added; nothing else changed.\r");
    return false;
  }
  if (e.replace >= 0) {
    const auto at = static_cast<std::size_t>(e.replace);
    if (joined_size(e) - e.lines[at].size() + line.size() + 1 > ch.edit_capacity) {
      say(ch, "That line does not fit in place of line " + std::to_string(at + 1) +
                  "; the line is unchanged.\r");
    } else {
      e.lines[at] = std::string(line);
    }
    e.replace = -1;
    return true;
  }
  if (e.insert_at >= 0) {
    e.lines.insert(e.lines.begin() + e.insert_at, std::string(line));
    ++e.insert_at;
  } else {
    e.lines.emplace_back(line);
  }
  return true;
}

}  // namespace

void start_editor(Channel& ch, uint16_t capacity, char* text, int16_t (*done)(int16_t)) {
  auto e = std::make_unique<Editor>();
  const std::size_t length = strnlen(text, capacity > 0 ? capacity - 1 : 0);
  std::string_view all(text, length);
  while (!all.empty()) {
    const std::size_t cr = all.find('\r');
    e->lines.emplace_back(all.substr(0, cr));
    if (cr == std::string_view::npos) break;
    all.remove_prefix(cr + 1);
  }
  ch.edit_capacity = capacity;
  ch.edit_text = text;
  ch.edit_done = done;
  ch.state.module_state = 0;
  say(ch, "Editing " + std::to_string(length) + " of at most " + std::to_string(capacity - 1) +
              " characters. Type lines to add them.\r/S saves, /A abandons, /? lists the commands.\r");
  list(ch, *e);
  prompt(ch, *e);
  ch.editor = std::move(e);
}

void editor_line(int16_t channel, std::string_view typed) {
  Channel& ch = *channel_ptr(channel);
  Editor& e = *ch.editor;
  // A command or the end of inserting is recognised with spaces at either end; a text
  // line is kept as typed.
  std::string_view line = typed;
  const std::size_t first = line.find_first_not_of(' ');
  line = first == std::string_view::npos ? std::string_view{} : line.substr(first);
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  if (e.insert_at >= 0 && line == ".") {
    e.insert_at = -1;
    prompt(ch, e);
    return;
  }
  if (e.replace < 0 && !line.empty() && line.front() == '/') {
    const std::size_t sp = line.find(' ');
    const std::string command = upper(line.substr(1, sp == std::string_view::npos ? line.size() - 1 : sp - 1));
    const std::string_view rest = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
    const int count = static_cast<int>(e.lines.size());
    if (command == "S") {
      finish(channel, false);
      return;
    }
    if (command == "A" || command == "ABT") {
      finish(channel, true);
      return;
    }
    e.insert_at = -1;
    if (command == "L") {
      list(ch, e);
    } else if (command == "?" || command == "H") {
      say(ch, kHelp);
    } else if (command == "D" || command == "E" || command == "I") {
      const int max = command == "I" ? count + 1 : count;
      const int n = line_argument(rest, max);
      if (n == 0) {
        say(ch, count == 0 && command != "I" ? std::string("The text has no lines yet.\r")
                                             : "Give a line number from 1 to " + std::to_string(max) + ".\r");
      } else if (command == "D") {
        e.lines.erase(e.lines.begin() + (n - 1));
        say(ch, "Line " + std::to_string(n) + " deleted.\r");
      } else if (command == "E") {
        say(ch, "Line " + std::to_string(n) + " is:\r" + e.lines[static_cast<std::size_t>(n - 1)] +
                    "\rType the line to put in its place.\r");
        e.replace = n - 1;
      } else {
        say(ch, "Lines you type now go before line " + std::to_string(n) +
                    "; a line holding only \".\" ends inserting.\r");
        e.insert_at = n - 1;
      }
    } else {
      say(ch, "Unknown editor command \"" + std::string(line) + "\"; /? lists the commands.\r");
    }
    prompt(ch, e);
    return;
  }
  add_line(ch, e, typed);
  prompt(ch, e);
}

void end_editor(int16_t channel) {
  Channel* ch = channel_ptr(channel);
  if (ch == nullptr) return;
  ch->editor.reset();
  ch->external_editor = false;
  ch->edit_done = nullptr;
  ch->owner_edit_done = nullptr;
  ch->edit_text = nullptr;
}

}  // namespace host::core

int16_t host_edit_text(uint16_t capacity, char* text, int16_t, int16_t, int16_t,
                       int16_t (*done)(int16_t abandoned), int16_t) {
  auto& c = host::core::core();
  const int16_t channel = c.current;
  host::core::Channel& ch = host::core::current_channel();
  if (text == nullptr || capacity == 0 || !ch.in_use || ch.editor || ch.external_editor) {
    host::audit("editor refused", "channel " + std::to_string(channel));
    return 0;
  }
  if (c.editor_hook && c.editor_hook(channel, capacity, text)) {
    ch.external_editor = true;
    ch.edit_capacity = capacity;
    ch.edit_text = text;
    ch.edit_done = done;
    ch.state.module_state = 0;
    return 1;
  }
  host::core::start_editor(ch, capacity, text, done);
  return 1;
}

namespace host {

void set_editor_hook(EditorHook hook) { core::core().editor_hook = std::move(hook); }

void finish_edit(int16_t channel, bool abandoned) {
  core::Channel* ch = core::channel_ptr(channel);
  if (ch == nullptr || !ch->external_editor) return;
  ch->external_editor = false;
  if (ch->edit_text != nullptr && ch->edit_capacity > 0) ch->edit_text[ch->edit_capacity - 1] = '\0';
  auto done = ch->edit_done;
  auto owner_done = std::move(ch->owner_edit_done);
  ch->edit_done = nullptr;
  ch->owner_edit_done = nullptr;
  ch->edit_text = nullptr;
  core::enter_channel(channel);
  if (done != nullptr) done(abandoned ? 1 : 0);
  if (owner_done) owner_done(abandoned);
  core::flush_output(channel);
}

bool edit_text(uint16_t capacity, char* text, std::function<void(bool abandoned)> done) {
  if (host_edit_text(capacity, text, 0, 0, 0, nullptr, 0) == 0) return false;
  core::current_channel().owner_edit_done = std::move(done);
  return true;
}

}  // namespace host
