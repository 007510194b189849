// Message files as modules use them: opening a compiled file, the selection, printing a
// numbered message with its arguments, options, the module's display name.
//
// Guarantees:
//  - Every conversion of a message text is checked against the argument given for it
//    before anything is formatted: %s takes text; %d %i %u take a number or a character;
//    %ld %li %lu take a long; %c takes a character or a number. A message whose
//    conversions do not fit prints "[message N: arguments do not fit its text]" and is
//    logged. Arguments are formatted one conversion at a time; no user text is ever
//    used as a format.
//  - A missing message, option or message file prints or yields a clear placeholder and
//    is logged; nothing crashes.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <unordered_map>

#include "host/colour_markup.h"
#include "host/host_core_internal.h"
#include "host/message_compiler.h"
#include "host/storage.h"

// Loads compiled message files, keeps track of which one is selected, and prints numbered messages
// and reads options from it. host_open_messages decodes the bytes once and splits each text into
// its conversions, so printing later only checks the arguments and joins the pieces. The list of
// open files owns the data, while the selection and its stack in the core hold plain pointers into
// that list, so closing a file has to clear those pointers before the object goes. Printing and
// option lookups act on the selected file and fall back to a logged placeholder or default without
// one.
struct MessageFile {
  std::string name;
  // The conversions hold offsets into text, worked out when the file is opened. Text must not
  // change after that, or the pieces would be cut in the wrong places.
  struct Entry {
    std::string text;
    std::vector<host::messages::Conversion> conversions;
  };
  std::unordered_map<int, Entry> messages;
  std::unordered_map<int, host::messages::Option> options;
};

namespace host::core {

namespace {

// Each file sits behind a unique_ptr, so the pointer a module holds stays the same when this
// vector grows. Taking an entry out destroys the file.
std::vector<std::unique_ptr<MessageFile>>& open_files() {
  static std::vector<std::unique_ptr<MessageFile>> files;
  return files;
}

bool fits(const messages::Conversion& c, const MessageArg& a) {
  switch (c.kind) {
    case messages::Conversion::kText: return a.kind == MessageArg::kText;
    // Numbers and characters are interchangeable here because both are formatted from a.number. A
    // long fits neither %d nor %c.
    case messages::Conversion::kInt: return a.kind == MessageArg::kInt || a.kind == MessageArg::kChar;
    case messages::Conversion::kLong: return a.kind == MessageArg::kLong;
    case messages::Conversion::kChar: return a.kind == MessageArg::kChar || a.kind == MessageArg::kInt;
    // The printing code skips %% before it asks, since that conversion uses up no argument.
    case messages::Conversion::kPercent: return false;
  }
  return false;
}

// One conversion printed straight onto the end of out.
template <class T>
void append_formatted(std::string& out, const char* format, T value) {
  const int n = std::snprintf(nullptr, 0, format, value);
  if (n <= 0) return;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(n) + 1);
  std::snprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, value);
  out.resize(at + static_cast<std::size_t>(n));
}

// A text with no flags but "-", a width and a precision (a column of a list: "%-12s"), as
// printf would print it; false for any other flag.
bool append_text_field(std::string& out, std::string_view flags, const char* text) {
  std::size_t i = 0;
  bool left = false;
  for (; i < flags.size() && flags[i] == '-'; ++i) left = true;
  std::size_t width = 0;
  for (; i < flags.size() && flags[i] >= '0' && flags[i] <= '9'; ++i) {
    if (width == 0 && flags[i] == '0') return false;   // the 0 flag
    width = width * 10 + static_cast<std::size_t>(flags[i] - '0');
  }
  std::size_t precision = std::string_view::npos;
  if (i < flags.size() && flags[i] == '.') {
    precision = 0;
    for (++i; i < flags.size() && flags[i] >= '0' && flags[i] <= '9'; ++i)
      precision = precision * 10 + static_cast<std::size_t>(flags[i] - '0');
  }
  if (i != flags.size()) return false;
  const std::string_view shown(text, precision == std::string_view::npos ? std::strlen(text) : strnlen(text, precision));
  const std::size_t pad = width > shown.size() ? width - shown.size() : 0;
  if (!left) out.append(pad, ' ');
  out.append(shown);
  if (left) out.append(pad, ' ');
  return true;
}

void append_one(std::string& out, const messages::Conversion& c, const MessageArg& a) {
  // A text, or a number without flags, needs no format: the common case of every prompt.
  if (c.kind == messages::Conversion::kText && append_text_field(out, c.flags, a.text != nullptr ? a.text : "")) return;
  if (c.flags.empty() && (c.kind == messages::Conversion::kInt || c.kind == messages::Conversion::kLong)) {
    char digits[24];
    const auto r = c.letter == 'u'
                       ? std::to_chars(digits, digits + sizeof digits, static_cast<uint32_t>(a.number))
                       : std::to_chars(digits, digits + sizeof digits, static_cast<long long>(a.number));
    out.append(digits, r.ptr);
    return;
  }
  std::string format;
  const auto with = [&](const char* length_and_letter) {
    format = "%" + c.flags + length_and_letter;
    return format.c_str();
  };
  switch (c.kind) {
    case messages::Conversion::kText:
      append_formatted(out, with("s"), a.text != nullptr ? a.text : "");
      break;
    case messages::Conversion::kInt:
    case messages::Conversion::kLong:
      if (c.letter == 'u') {
        append_formatted(out, with("llu"), static_cast<unsigned long long>(static_cast<uint32_t>(a.number)));
      } else {
        append_formatted(out, with("lld"), static_cast<long long>(a.number));
      }
      break;
    case messages::Conversion::kChar:
      append_formatted(out, with("c"), static_cast<int>(static_cast<unsigned char>(a.number)));
      break;
    case messages::Conversion::kPercent:
      out.push_back('%');
      break;
  }
}

void refuse(int16_t number, const std::string& shown, const std::string& logged) {
  print_host_text(current_channel(), shown + "\r");
  audit("message " + std::to_string(number) + ": " + logged, "channel " + std::to_string(core().current));
}

}  // namespace

// Has to run before the file is destroyed. Stack entries become null and are not erased, so the
// stack keeps its depth and later restores still pair with their selects.
void forget_message_file(MessageFile* file) {
  Core& c = core();
  if (c.selected_messages == file) c.selected_messages = nullptr;
  std::replace(c.message_stack.begin(), c.message_stack.end(), file, static_cast<MessageFile*>(nullptr));
}

void close_all_message_files() {
  Core& c = core();
  c.selected_messages = nullptr;
  c.message_stack.clear();
  open_files().clear();
}

// What the forms module reads from its message file; without a key every caller would hold it.
constexpr messages::RequiredOption kFormsOptions[] = {
    {2, 'c', false, "the command character"},
    {3, 't', true, "the edit key"},
    {4, 't', true, "the command key"},
    {5, 'l', false, "the bulk charge"},
};

bool compile_messages(const std::string& source_path, const std::string& target_path,
                      std::string* error) {
  return messages::compile_file(source_path, target_path, error, kFormsOptions);
}

bool check_compiled_messages(const std::string& path, std::string* error) {
  return messages::check_compiled_file(path, kFormsOptions, error);
}

}  // namespace host::core

using host::core::core;

MessageFile* host_open_messages(const char* name) {
  const std::string shown = name != nullptr ? name : "";
  const std::string path = host::resolve_data_path(shown);
  std::ifstream in(path, std::ios::binary);
  if (path.empty() || !in) {
    host::audit("message file cannot be opened", shown);
    host::core::note_open_failure(shown, "it cannot be read");
    return nullptr;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  host::messages::MessageSet set;
  std::string error;
  if (!host::messages::decode_compiled(bytes.str(), &set, &error)) {
    host::audit("message file refused: " + error, shown);
    host::core::note_open_failure(shown, error);
    return nullptr;
  }
  auto file = std::make_unique<MessageFile>();
  file->name = shown;
  for (auto& [number, text] : set.messages) {
    MessageFile::Entry entry;
    host::messages::parse_conversions(text, &entry.conversions, &error);
    entry.text = std::move(text);
    file->messages.emplace(number, std::move(entry));
  }
  for (auto& [number, option] : set.options) file->options.emplace(number, std::move(option));
  MessageFile* result = file.get();
  host::core::open_files().push_back(std::move(file));
  return result;
}

void host_select_messages(MessageFile* file) {
  auto& c = core();
  constexpr std::size_t kDeepest = 64;   // selects without restores never grow it further
  // At 64 entries the oldest is dropped to make room, so a 65th nested select loses the selection
  // that stood before the first one, while the newer ones can still be restored.
  if (c.message_stack.size() >= kDeepest) c.message_stack.erase(c.message_stack.begin());
  c.message_stack.push_back(c.selected_messages);
  c.selected_messages = file;
}

// Without an entry to pop, the current selection stays. The restored pointer can be null, because
// nothing was selected at the time or because that file has been closed since.
void host_restore_messages() {
  auto& c = core();
  if (c.message_stack.empty()) return;
  c.selected_messages = c.message_stack.back();
  c.message_stack.pop_back();
}

void host_close_messages(MessageFile* file) {
  if (file == nullptr) return;
  host::core::forget_message_file(file);
  auto& files = host::core::open_files();
  std::erase_if(files, [file](const auto& f) { return f.get() == file; });
}

void host_print_message_args(int16_t number, std::initializer_list<MessageArg> args) {
  const MessageFile* file = core().selected_messages;
  const auto tag = [number] { return "[message " + std::to_string(number); };
  if (file == nullptr) {
    host::core::refuse(number, tag() + ": no message file is selected]", "no message file is selected");
    return;
  }
  auto it = file->messages.find(number);
  if (it == file->messages.end()) {
    host::core::refuse(number, tag() + " is not in " + file->name + "]", "not in " + file->name);
    return;
  }
  const MessageFile::Entry& entry = it->second;
  std::size_t wanted = 0;
  bool ok = true;
  const MessageArg* arg = args.begin();
  for (const auto& c : entry.conversions) {
    if (c.kind == host::messages::Conversion::kPercent) continue;
    ++wanted;
    if (wanted > args.size() || !host::core::fits(c, arg[wanted - 1])) ok = false;
  }
  if (!ok || wanted != args.size()) {
    host::core::refuse(number, tag() + ": arguments do not fit its text]",
                       "arguments do not fit its text (" + std::to_string(args.size()) +
                           " given, " + std::to_string(wanted) + " conversions)");
    return;
  }
  // One buffer for every message printed: a line's prompt allocates nothing.
  static std::string out;
  out.clear();
  std::size_t at = 0;
  std::size_t next_arg = 0;
  const bool colour = host::core::current_channel().colour;
  const std::string_view text = entry.text;
  for (const auto& c : entry.conversions) {
    host::append_markup(out, text.substr(at, c.begin - at), colour);   // the arguments stay as they are
    if (c.kind == host::messages::Conversion::kPercent) {
      out.push_back('%');
    } else {
      host::core::append_one(out, c, arg[next_arg++]);
    }
    at = c.end;
  }
  host::append_markup(out, text.substr(at), colour);
  host::core::print_module_text(host::core::current_channel(), out);
}

namespace {

// Gives null both when no file is selected and when the file lacks the number. The callers below
// turn that into their own default.
const host::messages::Option* find_option(int16_t number) {
  const MessageFile* file = core().selected_messages;
  if (file != nullptr) {
    auto it = file->options.find(number);
    if (it != file->options.end()) return &it->second;
  }
  host::audit("option " + std::to_string(number) + " is missing",
              file != nullptr ? file->name : "no message file is selected");
  return nullptr;
}

}  // namespace

char host_option_char(int16_t number) {
  const auto* o = find_option(number);
  return o != nullptr && !o->value.empty() ? o->value[0] : '\0';
}

// The text belongs to the open message file, so the pointer must not be used after that file is
// closed.
const char* host_option_text(int16_t number) {
  const auto* o = find_option(number);
  return o != nullptr ? o->value.c_str() : "";
}

// A missing option, or one without leading digits, counts as the minimum; "12abc" reads as 12.
// Limits are applied in long long before narrowing, so with a range of 1 to 100 the value "250"
// gives 100, and a number too large for strtoll also ends at the maximum.
int32_t host_option_long(int16_t number, int32_t minimum, int32_t maximum) {
  const auto* o = find_option(number);
  long long v = minimum;
  if (o != nullptr) {
    char* end = nullptr;
    v = std::strtoll(o->value.c_str(), &end, 10);
    if (end == o->value.c_str()) v = minimum;
  }
  if (v < minimum) v = minimum;
  if (v > maximum) v = maximum;
  return static_cast<int32_t>(v);
}

const char* host_module_name(const char* description_file) {
  // The names outlive the call because the caller gets a pointer into this map. Another call for
  // the same file assigns the string again, so an older pointer should not be relied on after
  // that.
  static std::unordered_map<std::string, std::string> names;
  const std::string shown = description_file != nullptr ? description_file : "";
  std::string name;
  std::ifstream in(host::resolve_data_path(shown), std::ios::binary);
  if (in && std::getline(in, name)) {
    while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
  } else {
    host::audit("description file cannot be read", shown);
    // The fallback is the file name up to its first dot, "FORMS" for "FORMS.TXT", or the whole
    // name if it has no dot.
    name = shown.substr(0, shown.find('.'));
  }
  std::string& kept = names[shown];
  kept = name;
  return kept.c_str();
}

std::size_t host_dialogue_stack_size() { return core().settings.dialogue_stack_size; }

uint16_t host_text_size() {
  return static_cast<uint16_t>(std::clamp(core().settings.text_size, host::kTextSizeLow, host::kTextSizeHigh));
}
