// The scripted host: a real host in a temporary data directory, driven line by line.
//
// The test message file is made from the shipped data/TORVA.MSG: every message keeps
// its conversions, in order and without widths, and prints as "<N|conv|conv>". The
// options come from Options. Every channel is connected at start, so a test can log a
// user into any channel number.
#include "tests/support/scripted_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "forms/form_file.h"
#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/message_compiler.h"
#include "tests/support/numbered_messages.h"
#include "host/storage.h"

#ifdef TORVA_HAVE_FORMS
#include "forms/module.h"
#endif

namespace scripted {

namespace {

namespace fs = std::filesystem;

// Builds a data directory, starts the host on it and turns each test step into host calls followed
// by a run until idle. The ScriptedHost object has no fields: options, directory and module number
// live in this one shared record, so only one ScriptedHost may exist at a time. The constructor
// writes the message files before starting the host, then connects the channels and loads the
// module. Tests then queue lines, run the host, and read back output, mail or the audit log. The
// destructor stops the host before deleting its files.
struct State {
  Options options;
  std::string dir;
  int16_t forms_module = 0;
};

State& state() {
  static State s;
  return s;
}

// The environment variable wins over the built-in default, and an empty one counts as unset. With
// neither, the constructor fails by exception.
std::string source_dir() {
  if (const char* env = std::getenv("TORVA_SOURCE_DIR"); env != nullptr && *env != '\0') return env;
#ifdef TORVA_SOURCE_DIR_DEFAULT
  return TORVA_SOURCE_DIR_DEFAULT;
#else
  throw std::runtime_error("TORVA_SOURCE_DIR is not set: the scripted host cannot find data/TORVA.MSG");
#endif
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The test message source: numbers and conversions of the real one, options from Options.
std::string test_message_source(const Options& o) {
  const std::string real_path = source_dir() + "/data/TORVA.MSG";
  host::messages::MessageSet real;
  std::string error;
  // A source that cannot be parsed stops the setup here, with the parser's message attached to the
  // path.
  if (!host::messages::parse_source(read_file(real_path), &real, &error)) {
    throw std::runtime_error(real_path + ": " + error);
  }
  std::string out = "# Made by the scripted host from data/TORVA.MSG.\n";
  out += "option 2 char " + std::string(1, o.command_char) + "\n";
  out += "option 3 text " + o.edit_key + "\n";
  out += "option 4 text " + o.command_key + "\n";
  out += "option 5 long " + std::to_string(o.bulk_charge) + "\n";
  out += testsupport::numbered_message_entries(real);
  return out;
}

// Zero-fills the field and keeps its last byte as the terminator, so long text is cut: "ALICE" in
// a field of 4 becomes "ALI" and a NUL.
void copy_field(char* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

ScriptedHost::ScriptedHost(Options options) {
  State& s = state();
  // Start from defaults so that no directory or module number of an earlier host remains.
  s = State{};
  s.options = std::move(options);
  // mkdtemp writes the unique name over the X characters, so this must be a writable array and not
  // a literal.
  char pattern[] = "/tmp/torva-scripted-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a temporary data directory");
  // Must be set before the first write_file, which builds its path from it.
  s.dir = pattern;
  write_file("TORVA.MSG", test_message_source(s.options));
  write_file("TORVA.MDF", "Forms Library\r\nThe board's library of forms.\r\n");

  host::Settings settings;
  settings.data_dir = s.dir;
  settings.channel_count = s.options.channels;
  settings.text_size = s.options.text_size;
  settings.durable = s.options.durable;
  settings.refused_words = s.options.refused_words;
  settings.dialogue_stack_size = s.options.dialogue_stack_size;
  settings.yield_budget_us = s.options.yield_budget_us;
  settings.mail_batch_messages = s.options.mail_batch_messages;
  settings.smtp_relay = s.options.smtp_relay;
  settings.smtp_retry = s.options.smtp_retry;
  settings.mail_domain = "board.example";
  std::string error;
  if (!host::start_host(settings, &error)) throw std::runtime_error("the host did not start: " + error);

  // Opening and closing creates the empty file. The record length is the same sum that add_form
  // uses, so both must change together.
  RecordFile* forms = host_open_file("TORVA.DAT", static_cast<uint16_t>(s.options.text_size + kFormFixedPart));
  if (forms == nullptr) throw std::runtime_error("TORVA.DAT cannot be made");
  host_close_file(forms);

  // Later logins rely on every channel being connected already; login itself does not connect one.
  for (int i = 0; i < s.options.channels; ++i) host::connect_channel();

  if (s.options.load_forms_module) {
#ifdef TORVA_HAVE_FORMS
    host::load_module(&_INIT__QX);
    const auto loaded = host::modules();
    if (loaded.empty()) throw std::runtime_error("the forms module did not register");
    // The module just loaded is taken to be the last in the list; enter_module uses this number.
    s.forms_module = loaded.back().number;
#else
    throw std::runtime_error("the forms module is not linked into this test");
#endif
  }
}

ScriptedHost::~ScriptedHost() {
  host::stop_host();
  std::error_code ec;
  // The error code form keeps a failed removal from throwing out of the destructor. An empty name
  // means there is nothing to delete.
  if (!state().dir.empty()) fs::remove_all(state().dir, ec);
  state() = State{};
}

const std::string& ScriptedHost::data_dir() const { return state().dir; }

// Accepts names with backslashes as well: "FORMS\A.TXT" becomes FORMS/A.TXT below the data
// directory.
std::string ScriptedHost::path(const std::string& relative) const {
  std::string r = relative;
  for (char& c : r) {
    if (c == '\\') c = '/';
  }
  return state().dir + "/" + r;
}

void ScriptedHost::write_file(const std::string& relative, const std::string& bytes) {
  const std::string p = path(relative);
  std::error_code ec;
  // A failure here is not reported at once; opening the file then fails and the check below
  // throws.
  fs::create_directories(fs::path(p).parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + p);
}

// The account is written first and its keys only if that worked; either failure throws. Total
// credits start equal to the credits given, and both dates are today.
void ScriptedHost::add_user(const std::string& user_id, const std::vector<std::string>& keys,
                            int32_t credits, uint8_t screen_width) {
  AccountRecord a{};
  copy_field(a.user_id, sizeof a.user_id, user_id);
  copy_field(a.real_name, sizeof a.real_name, "Real " + user_id);
  copy_field(a.address1, sizeof a.address1, "1 Main Street");
  copy_field(a.phone, sizeof a.phone, "555-0100");
  copy_field(a.class_name, sizeof a.class_name, "USER");
  a.screen_width = screen_width;
  a.credits = credits;
  a.total_credits = credits;
  a.creation_date = host_today();
  a.last_use_date = a.creation_date;
  if (!host::write_account(a) || !host::set_account_keys(user_id, keys)) {
    throw std::runtime_error("cannot store the account " + user_id);
  }
}

void ScriptedHost::remove_user(const std::string& user_id) { host::delete_account(user_id); }

AccountRecord ScriptedHost::account(const std::string& user_id) {
  AccountRecord a{};
  // A missing account fails the test without stopping it, and the caller gets an all-zero record.
  if (!host::read_account(user_id, &a)) ADD_FAILURE() << "no account " << user_id;
  return a;
}

// Stores a form without going through the module. A form of the same name is replaced, otherwise a
// new record is inserted.
void ScriptedHost::add_form(const std::string& name, const std::string& description,
                            const std::string& text, const std::string& key,
                            const std::string& default_file) {
  const std::size_t record_length = static_cast<std::size_t>(state().options.text_size) + kFormFixedPart;
  std::vector<char> record(record_length, '\0');
  auto* form = reinterpret_cast<FormRecord*>(record.data());
  copy_field(form->name, sizeof form->name, name);
  copy_field(form->description, sizeof form->description, description);
  copy_field(form->default_file, sizeof form->default_file, default_file);
  copy_field(form->key, sizeof form->key, key);
  // One byte is held back for the terminator, so with a text_size of 2048 at most 2047 characters
  // are kept. The NUL itself comes from the zero-filled buffer.
  const std::size_t text_length = std::min(text.size(), record_length - kFormFixedPart - 1);
  std::memcpy(form_text(form), text.data(), text_length);
  RecordFile* file = host_open_file("TORVA.DAT", static_cast<uint16_t>(record_length));
  if (file == nullptr) throw std::runtime_error("TORVA.DAT cannot be opened");
  host_select_file(file);
  // Only the used part is stored: the fixed part, the text and its NUL. "HELLO" gives
  // kFormFixedPart + 6.
  const auto length = static_cast<uint16_t>(kFormFixedPart + 1 + text_length);
  // The lookup by name must come first, on the file selected above, since its result decides
  // between update and insert.
  const int16_t stored = host_acquire(nullptr, form->name, 0, kGetEqual) != 0
                             ? host_update_record(record.data(), length)
                             : host_insert_record(record.data(), length);
  // Restore and close before the result is checked, so the throw below does not leave the file
  // open or selected.
  host_restore_file();
  host_close_file(file);
  if (stored == 0) throw std::runtime_error("cannot store the form " + name);
}

void ScriptedHost::login(int channel, const std::string& user_id) {
  if (!host::login_channel(static_cast<int16_t>(channel), user_id)) {
    ADD_FAILURE() << "login of " << user_id << " on channel " << channel << " failed";
  }
  // Lets the host finish the work the login caused, so that its output is there when the test
  // reads it.
  run();
}

void ScriptedHost::enter_module(int channel, const std::string& first_line) {
  host::enter_module(static_cast<int16_t>(channel), state().forms_module, first_line);
  run();
}

// For lines that should be waiting together, on one or several channels, call queue for each and
// then run once.
void ScriptedHost::type(int channel, const std::string& line) {
  queue(channel, line);
  run();
}

void ScriptedHost::queue(int channel, const std::string& line) {
  host::deliver_line(static_cast<int16_t>(channel), line);
}

void ScriptedHost::run() {
  // The limit keeps a host that never settles from hanging the test; reaching it is recorded as a
  // failure.
  if (!host::run_until_idle(1'000'000)) ADD_FAILURE() << "the host did not become idle";
}

void ScriptedHost::hangup(int channel) {
  host::hangup_channel(static_cast<int16_t>(channel));
  // Connects again straight away to keep every channel connected, as the constructor left them, so
  // a later login can use this number.
  host::connect_channel();
  run();
}

bool ScriptedHost::in_module(int channel) {
  return host::user_state_of(static_cast<int16_t>(channel)).module_state != 0;
}

std::string ScriptedHost::output(int channel) { return host::take_output(static_cast<int16_t>(channel)); }

// Reads the output through output(), so text outside the items is lost to later reads. From "Hi
// <b> <33|ANN>" it returns just "<33|ANN>".
std::vector<std::string> ScriptedHost::messages(int channel) {
  const std::string all = output(channel);
  std::vector<std::string> items;
  for (std::size_t at = all.find('<'); at != std::string::npos; at = all.find('<', at + 1)) {
    std::size_t p = at + 1;
    while (p < all.size() && all[p] >= '0' && all[p] <= '9') ++p;
    // An item needs at least one digit after "<" and then "|" or ">". Anything else is plain text,
    // and the search resumes at the next "<".
    if (p == at + 1 || p >= all.size() || (all[p] != '|' && all[p] != '>')) continue;
    const std::size_t close = all.find('>', p);
    // With no ">" left in the text, no later item can be complete either.
    if (close == std::string::npos) break;
    items.push_back(all.substr(at, close - at + 1));
    // Continue after the item, so a "<" inside its arguments does not start another: "<7|A<5>" is
    // one item.
    at = close;
  }
  return items;
}

std::vector<StoredMail> ScriptedHost::mail_for(const std::string& user_id) {
  std::vector<StoredMail> out;
  for (const auto& summary : host::list_mail(user_id)) {
    StoredMail m{};
    // Mail that is listed but cannot be read is left out, so the result can be shorter than the
    // list.
    if (host::read_mail(summary.number, &m.header, &m.text)) out.push_back(std::move(m));
  }
  return out;
}

int32_t ScriptedHost::mail_counter() { return host::current_mail_counter(); }

std::vector<std::string> ScriptedHost::audit_lines() {
  std::vector<std::string> lines;
  // If the log cannot be opened, the loop reads nothing and the result is empty.
  std::ifstream in(path("AUDIT.LOG"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace scripted
