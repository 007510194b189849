/*
 * Turns text into a BoardSettings and back, driven by one table, kRows. Each row gives a setting's
 * name, type, default, range, refusal text and help, with a function that points at the matching
 * field, so one entry serves parsing, printing and the defaults. Text from a file or a single key
 * and value runs through apply_setting, which normalises the key, finds the row and lets store
 * check and write the value. A refused value leaves its field as it was and yields a reason, and a
 * settings file is applied whole or not at all. The command line is only split and its option
 * names checked here, so its values still have to go through apply_setting.
 */
#include "server/board_settings.h"
#include "server/terminal/text_trim.h"

#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <type_traits>

namespace server {

namespace {

using enum SettingType;

// Upper length for text and list rows without a limit: no string size exceeds it, so the length
// checks in store need no special case for them.
constexpr long kAnyLength = std::numeric_limits<long>::max();

// One row per setting, in the order of the settings file. A row's wanted text is what a
// refusal says the value should have been: it names the row's range. A text or list row
// that takes any value has none.
const SettingRow kRows[] = {
    {"bind", Text, "127.0.0.1", 1, kAnyLength, "an IP address",
     "IPv4 address to listen on (the default takes only local callers)",
     [](BoardSettings& s) -> SettingField { return &s.bind; }},
    {"port", Number, "2323", 0, 65535, "a port number 0 to 65535",
     "telnet port (0 = any free port)",
     [](BoardSettings& s) -> SettingField { return &s.port; }},
    {"channels", Number, "32", 1, 32767, "a channel count 1 to 32767",
     "callers at once over every transport",
     [](BoardSettings& s) -> SettingField { return &s.host.channel_count; }},
    {"ssh_port", PortOrOff, "2222", 0, 65535, "a port number 0 to 65535, or off",
     "SSH port (0 = any free port, off = no SSH)",
     [](BoardSettings& s) -> SettingField { return &s.ssh_port; }},
    {"ssh_bind", Text, "", 0, kAnyLength, "",
     "IPv4 address for SSH (empty = bind's)",
     [](BoardSettings& s) -> SettingField { return &s.ssh_bind; }},
    {"ssh_handshake_timeout", Number, "30", 1, 3600, "seconds 1 to 3600",
     "seconds an SSH caller has from connecting to a shell",
     [](BoardSettings& s) -> SettingField { return &s.ssh_handshake_timeout; }},
    {"ssh_keys_per_user", Number, "8", 1, 100, "a count 1 to 100",
     "SSH public keys one user may keep",
     [](BoardSettings& s) -> SettingField { return &s.ssh_keys_per_user; }},
    {"ssh_handshakes", Number, "64", 1, 10000, "a count 1 to 10000",
     "SSH callers on their way to a shell at once",
     [](BoardSettings& s) -> SettingField { return &s.ssh_handshakes; }},
    {"idle_timeout", Number, "900", 0, 86400, "seconds 0 to 86400 (0 = never)",
     "seconds without a keystroke before a caller is hung up (0 = never)",
     [](BoardSettings& s) -> SettingField { return &s.idle_timeout; }},
    {"idle_warning", Number, "60", 0, 3600, "seconds 0 to 3600 (0 = no warning)",
     "seconds before that hang-up at which the caller is warned (0 = no warning)",
     [](BoardSettings& s) -> SettingField { return &s.idle_warning; }},
    {"login_attempts", Number, "3", 1, 10, "a count 1 to 10",
     "wrong passwords one connection may try before it is hung up",
     [](BoardSettings& s) -> SettingField { return &s.login_attempts; }},
    {"login_timeout", Number, "120", 0, 86400, "seconds 0 to 86400 (0 = none)",
     "seconds for the whole login or registration (0 = no limit)",
     [](BoardSettings& s) -> SettingField { return &s.login_timeout; }},
    {"connections_per_address", Number, "16", 0, 10000, "a count 0 to 10000 (0 = no cap)",
     "connections at once from one address (0 = no cap)",
     [](BoardSettings& s) -> SettingField { return &s.connections_per_address; }},
    {"handshakes_per_address", Number, "16", 0, 10000, "a count 0 to 10000 (0 = no cap)",
     "SSH handshakes and web header waits at once from one address (0 = no cap)",
     [](BoardSettings& s) -> SettingField { return &s.handshakes_per_address; }},
    {"login_backoff_max", Number, "30", 0, 3600, "seconds 0 to 3600 (0 = no delay)",
     "longest delay in seconds of a password check after failed logins (0 = none)",
     [](BoardSettings& s) -> SettingField { return &s.login_backoff_max; }},
    {"output_limit", Number, "1048576", 65536, 1L << 30, "bytes 65536 to 1073741824",
     "bytes of output waiting for a caller before their input is no longer read",
     [](BoardSettings& s) -> SettingField { return &s.output_limit; }},
    {"output_stall_timeout", Number, "60", 1, 86400, "seconds 1 to 86400",
     "seconds the output may stay above output_limit before a hang-up",
     [](BoardSettings& s) -> SettingField { return &s.output_stall_timeout; }},
    {"upload_limit", Number, "4194304", 1024, 1L << 40, "bytes 1024 to 1099511627776",
     "largest upload in bytes, ASCII text or ZMODEM",
     [](BoardSettings& s) -> SettingField { return &s.upload_limit; }},
    {"text_size", Number, "8192", host::kTextSizeLow, host::kTextSizeHigh, "a text size 256 to 63487",
     "capacity of a form text and of message texts",
     [](BoardSettings& s) -> SettingField { return &s.host.text_size; }},
    {"input_length", Number, "255", host::kInputLengthLow, host::kInputLengthHigh,
     "an input length 16 to 4096", "longest line a caller may type",
     [](BoardSettings& s) -> SettingField { return &s.host.input_length; }},
    {"durable", Switch, "yes", 0, 0, "yes or no",
     "every database write is flushed to disk before it returns (yes/no)",
     [](BoardSettings& s) -> SettingField { return &s.host.durable; }},
    {"message_source", Text, "", 0, kAnyLength, "",
     "message source compiled into TORVA.MCV at every start (empty = TORVA.MSG)",
     [](BoardSettings& s) -> SettingField { return &s.host.message_source; }},
    {"refused_words", List, "", 0, kAnyLength, "",
     "words that raise a line's input rating (comma-separated)",
     [](BoardSettings& s) -> SettingField { return &s.host.refused_words; }},
    {"new_user_class", Text, "USER", 1, 19, "a class name of 1 to 19 characters",
     "class name a newly registered user gets",
     [](BoardSettings& s) -> SettingField { return &s.host.new_user_class; }},
    {"new_user_keys", List, "FORMSEND", 0, 15, "key names of at most 15 characters",
     "keys a newly registered user gets (comma-separated)",
     [](BoardSettings& s) -> SettingField { return &s.host.new_user_keys; }},
    {"new_user_credits", Number, "100", -2147483647L - 1, 2147483647L, "a 32-bit number",
     "credits a newly registered user gets",
     [](BoardSettings& s) -> SettingField { return &s.host.new_user_credits; }},
    {"stack_size", Number, "0", 0, 16L * 1024 * 1024, "bytes 0 to 16777216 (0 = default)",
     "bytes of each channel's dialogue stack (0 = the built-in default)",
     [](BoardSettings& s) -> SettingField { return &s.host.dialogue_stack_size; }},
    {"yield_budget_us", Number, "500", 0, 100000,
     "microseconds 0 to 100000 (0 = a yield always waits its turn)",
     "microseconds a yielding dialogue goes on before the others get their turn",
     [](BoardSettings& s) -> SettingField { return &s.host.yield_budget_us; }},
    {"read_hold_ms", Number, "10", 0, 1000,
     "milliseconds 0 to 1000 (0 = reads end with each host run)",
     "milliseconds one read snapshot may be kept across host runs (0 = per run)",
     [](BoardSettings& s) -> SettingField { return &s.read_hold_ms; }},
    {"mail_batch_messages", Number, "64", 1, 4096, "messages 1 to 4096 (1 = every message commits alone)",
     "a durable board commits a bulk send's messages, their files synced together, this many at most",
     [](BoardSettings& s) -> SettingField { return &s.host.mail_batch_messages; }},
    {"mail_batch_ms", Number, "50", 1, 1000, "milliseconds 1 to 1000",
     "milliseconds a batch of a bulk send's messages may wait before it is committed",
     [](BoardSettings& s) -> SettingField { return &s.host.mail_batch_ms; }},
    {"web_port", PortOrOff, "8023", 0, 65535, "a port number 0 to 65535, or off",
     "the browser terminal's port (0 = any free port, off = none)",
     [](BoardSettings& s) -> SettingField { return &s.web_port; }},
    {"web_bind", Text, "", 0, kAnyLength, "",
     "IPv4 address of the browser terminal (empty = bind's)",
     [](BoardSettings& s) -> SettingField { return &s.web_bind; }},
    {"web_tls_cert", Text, "", 0, kAnyLength, "",
     "PEM certificate; with web_tls_key, the page is served over HTTPS",
     [](BoardSettings& s) -> SettingField { return &s.web_tls_cert; }},
    {"web_tls_key", Text, "", 0, kAnyLength, "",
     "PEM key of that certificate",
     [](BoardSettings& s) -> SettingField { return &s.web_tls_key; }},
    {"web_origins", List, "", 0, kAnyLength, "",
     "Origins allowed to open a terminal besides the page's own (comma-separated)",
     [](BoardSettings& s) -> SettingField { return &s.web_origins; }},
    {"web_hosts", List, "", 0, kAnyLength, "",
     "names the page answers to besides its address and localhost (comma-separated)",
     [](BoardSettings& s) -> SettingField { return &s.web_hosts; }},
    {"web_request_timeout", Number, "10", 1, 3600, "seconds 1 to 3600",
     "seconds to finish an HTTP request or WebSocket handshake",
     [](BoardSettings& s) -> SettingField { return &s.web_request_timeout; }},
    {"web_link_timeout", Number, "300", 10, 86400, "seconds 10 to 86400",
     "seconds a one-time file link lives",
     [](BoardSettings& s) -> SettingField { return &s.web_link_timeout; }},
    {"web_message_limit", Number, "65536", 1024, 16L * 1024 * 1024, "bytes 1024 to 16777216",
     "bytes in one WebSocket message from a page",
     [](BoardSettings& s) -> SettingField { return &s.web_message_limit; }},
    {"web_header_limit", Number, "8192", 1024, 65535, "bytes 1024 to 65535",
     "bytes of one request's headers",
     [](BoardSettings& s) -> SettingField { return &s.web_header_limit; }},
    {"user_list", Choice, "names", 0, 0, "ids, names or off",
     "what the callers' user list shows: user-IDs, user-IDs and real names, or nothing",
     [](BoardSettings& s) -> SettingField { return &s.user_list; }},
    {"message_length", Number, "160", 10, 1000, "characters 10 to 1000",
     "characters in one message a caller sends to another caller who is on",
     [](BoardSettings& s) -> SettingField { return &s.message_length; }},
    {"messages_per_minute", Number, "6", 1, 600, "a count 1 to 600",
     "messages one caller may send to callers online in a minute",
     [](BoardSettings& s) -> SettingField { return &s.messages_per_minute; }},
    {"last_callers", Number, "20", 1, 1000, "a count 1 to 1000",
     "calls the board's list of last callers keeps",
     [](BoardSettings& s) -> SettingField { return &s.last_callers; }},
    {"sysop_classes", List, "", 0, 19, "class names of at most 19 characters",
     "classes whose users get the sysop menu besides the sysop (comma-separated)",
     [](BoardSettings& s) -> SettingField { return &s.sysop_classes; }},
    {"news_size", Number, "16384", 256, 1L << 20, "bytes 256 to 1048576",
     "bytes of the news text (NEWS.TXT in the data directory) shown at login",
     [](BoardSettings& s) -> SettingField { return &s.news_size; }},
    {"smtp_relay", Text, "", 0, kAnyLength, "",
     "the relay internet mail goes out through, smtp://HOST:PORT (empty = no internet mail)",
     [](BoardSettings& s) -> SettingField { return &s.host.smtp_relay; }},
    {"smtp_user", Text, "", 0, kAnyLength, "",
     "the user name the relay asks for (empty = none)",
     [](BoardSettings& s) -> SettingField { return &s.host.smtp_user; }},
    {"smtp_password", Text, "", 0, kAnyLength, "",
     "the relay's password for smtp_user",
     [](BoardSettings& s) -> SettingField { return &s.host.smtp_password; }, true},
    {"mail_domain", Text, "localhost", 1, 253, "a domain name of 1 to 253 characters",
     "the board's internet domain: its users are USERID@mail_domain",
     [](BoardSettings& s) -> SettingField { return &s.host.mail_domain; }},
    {"smtp_give_up", Number, "72", 1, 720, "hours 1 to 720",
     "hours a copy waits for the relay before it is given up and its recipient told",
     [](BoardSettings& s) -> SettingField { return &s.host.smtp_give_up; }},
    {"smtp_retry", Number, "60", 1, 3600, "seconds 1 to 3600",
     "seconds before a copy the relay did not take is tried again; doubled each time, at most an hour",
     [](BoardSettings& s) -> SettingField { return &s.host.smtp_retry; }},
    {"smtp_timeout", Number, "60", 1, 3600, "seconds 1 to 3600",
     "seconds one hand-over to the relay may take",
     [](BoardSettings& s) -> SettingField { return &s.host.smtp_timeout; }},
    {"mail_out_per_user", Number, "20", 0, 100000, "a count 0 to 100000 (0 = none go out)",
     "internet copies of one user's mail (and address codes he asks for) in an hour",
     [](BoardSettings& s) -> SettingField { return &s.host.mail_out_per_user; }},
    {"mail_out_per_board", Number, "500", 0, 1000000, "a count 0 to 1000000 (0 = none go out)",
     "internet copies of the whole board in an hour",
     [](BoardSettings& s) -> SettingField { return &s.host.mail_out_per_board; }},
    {"mail_size_limit", Number, "10485760", 4096, 1L << 30, "bytes 4096 to 1073741824",
     "largest internet message in bytes, going out or coming in",
     [](BoardSettings& s) -> SettingField { return &s.host.mail_size_limit; }},
    {"module", Text, "", 0, kAnyLength, "",
     "the forms module's shared library (empty = the one built with the board)",
     [](BoardSettings& s) -> SettingField { return &s.module_path; }},
};

// Makes the two spellings of a key equal: "idle-timeout" from a command line and "idle_timeout"
// from the file both become "idle_timeout", the form the table uses. Letter case is kept, so
// "Port" does not match "port".
std::string normal_key(std::string_view key) {
  std::string k(trim_blanks(key));
  for (char& c : k) {
    if (c == '-') c = '_';
  }
  return k;
}

// Accepts a whole decimal number from low to high, both ends included, and leaves *out untouched
// on refusal. std::from_chars takes a leading minus but no plus sign, so "-5" parses and "+5" does
// not.
bool parse_int(std::string_view value, long low, long high, long* out) {
  value = trim_blanks(value);
  long v = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  // Three refusals in one: no digits or a number too big for long (ec), text left after the digits
  // (end), and a value out of range. For port, "23x" stops at the x and is refused, and "70000"
  // parses but exceeds 65535.
  if (ec != std::errc() || end != value.data() + value.size() || v < low || v > high) return false;
  *out = v;
  return true;
}

// The words are matched in lower case only, so "Yes" is refused. *out is written only on a match,
// which keeps the old value when store returns the refusal.
bool parse_bool(std::string_view value, bool* out) {
  value = trim_blanks(value);
  if (value == "1" || value == "yes" || value == "true" || value == "on") *out = true;
  else if (value == "0" || value == "no" || value == "false" || value == "off") *out = false;
  else return false;
  return true;
}

// Splits at commas, trims each piece and drops the empty ones, keeping order and duplicates: "a,
// ,b," gives "a" and "b". An empty value gives an empty list, which is how a list setting is
// cleared.
std::vector<std::string> parse_list(std::string_view value) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    // The last piece has no comma after it, so the end of the text stands in for one; start then
    // moves past the size and ends the loop.
    if (comma == std::string_view::npos) comma = value.size();
    const std::string_view item = trim_blanks(value.substr(start, comma - start));
    if (!item.empty()) items.emplace_back(item);
    start = comma + 1;
  }
  return items;
}

// A Choice row's words: its wanted text, "a, b or c".
bool one_of_choices(const SettingRow& row, std::string_view value) {
  // The refusal text doubles as the list of allowed words, so rewording it changes what the
  // setting accepts. For user_list, "ids, names or off" becomes "ids, names,off" and splits into
  // ids, names and off. The replacement holds no " or ", so the loop ends.
  std::string words(row.wanted);
  for (std::size_t at; (at = words.find(" or ")) != std::string::npos;) words.replace(at, 4, ",");
  for (const auto& word : parse_list(words)) {
    if (word == value) return true;
  }
  return false;
}

// The reverse of parse_list: "a" and "b" become "a, b", and parse_list trims the blank after the
// comma again. An item holding a comma would come back as two.
std::string join_list(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// Stores a number into whichever integer field a row names.
void store_number(const SettingField& field, long n) {
  // std::visit compiles this body for every pointer type the field may hold, so if constexpr has
  // to drop the assignment for strings, lists and bool. For those nothing is stored. The cast does
  // no range check: a row's low and high must fit the type of its field.
  std::visit([n](auto* f) {
    using T = std::remove_pointer_t<decltype(f)>;
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) *f = static_cast<T>(n);
  }, field);
}

// A number field's value, for the settings file.
long read_number(const SettingField& field) {
  // Mirrors store_number: every integer type widens to long, and a field of another type reads as
  // 0. Callers therefore use it only for Number and PortOrOff rows.
  return std::visit([](auto* f) -> long {
    using T = std::remove_pointer_t<decltype(f)>;
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) return static_cast<long>(*f);
    return 0;
  }, field);
}

// Parse value as row's type and store it; false when the row refuses it.
bool store(const SettingRow& row, std::string_view value, BoardSettings* s) {
  // The row's function returns a pointer into *s, so it is asked anew for each object and must not
  // be kept beyond it. Every case below checks the value before it writes through this pointer,
  // which is why a refusal leaves the old value in place.
  const SettingField field = row.field(*s);
  long n = 0;
  switch (row.type) {
    case Number:
      if (!parse_int(value, row.low, row.high, &n)) return false;
      store_number(field, n);
      return true;
    case PortOrOff:
      // Off is kept as the number kSshOff in the same integer field, for web_port as well as
      // ssh_port; setting_text turns it back into the word. The comparison is exact, without
      // trimming, and relies on apply_setting having trimmed the value.
      if (value == "off") n = kSshOff;
      else if (!parse_int(value, row.low, row.high, &n)) return false;
      store_number(field, n);
      return true;
    case Text:
      // For text, low and high are lengths in bytes, not values. new_user_class has 1 to 19, so an
      // empty name and one of 20 bytes are both refused, while a row with low 0 accepts an empty
      // value.
      if (static_cast<long>(value.size()) < row.low || static_cast<long>(value.size()) > row.high) return false;
      *std::get<std::string*>(field) = value;
      return true;
    case Switch:
      return parse_bool(value, std::get<bool*>(field));
    case Choice:
      // The row's low and high play no part for a choice; its wanted text alone decides. Checked
      // and stored forms are both trimmed, so the field holds exactly one of the words.
      if (!one_of_choices(row, trim_blanks(value))) return false;
      *std::get<std::string*>(field) = std::string(trim_blanks(value));
      return true;
    case List: {
      // The list is built aside and moved in only after every item has passed. With new_user_keys'
      // limit of 15, one name of 16 bytes refuses the whole list and the earlier keys stay. Here
      // high limits each item, not the number of items, and low is not consulted.
      std::vector<std::string> items = parse_list(value);
      for (const auto& item : items) {
        if (static_cast<long>(item.size()) > row.high) return false;
      }
      *std::get<std::vector<std::string>*>(field) = std::move(items);
      return true;
    }
  }
  // Every case above returns, so this is reached only by a type the switch does not list: a new
  // SettingType needs its own case here and in setting_text.
  return false;
}

}  // namespace

// The defaults are text and go through the same checks as a sysop's values. The result of store is
// not looked at, so a default outside its own row's range would silently leave the field without
// it; check this when adding or changing a row.
BoardSettings::BoardSettings() {
  for (const SettingRow& row : kRows) store(row, row.default_value, this);
}

// The span views the static table, so it stays valid while the program runs and keeps the order in
// which the settings file is written.
std::span<const SettingRow> setting_rows() { return kRows; }

// Needs the exact table spelling, so callers pass the key through normal_key first. The result
// points into the static table, needs no freeing, and is nullptr for an unknown name.
const SettingRow* find_setting(std::string_view key) {
  for (const SettingRow& row : kRows) {
    if (row.name == key) return &row;
  }
  return nullptr;
}

// Gives the value in a form that store reads back: 0 in ssh_port prints as "0" and kSshOff as
// "off", a switch as "yes" or "no", a list joined by commas. A secret row's value comes out in
// full, so whoever shows the text must look at row.secret, as settings_summary does.
std::string setting_text(const SettingRow& row, const BoardSettings& s) {
  // The row only points at its field; nothing is written through it here.
  const SettingField field = row.field(const_cast<BoardSettings&>(s));
  switch (row.type) {
    case Number:
      return std::to_string(read_number(field));
    case PortOrOff: {
      const long port = read_number(field);
      return port == kSshOff ? std::string("off") : std::to_string(port);
    }
    case Text:
    case Choice:
      return *std::get<std::string*>(field);
    case Switch:
      return *std::get<bool*>(field) ? "yes" : "no";
    case List:
      return join_list(*std::get<std::vector<std::string>*>(field));
  }
  return {};
}

// Changes *s only when it returns true, and writes *error only when it returns false. A port of
// "70000" gives: setting port: a port number 0 to 65535 (got "70000").
bool apply_setting(BoardSettings* s, std::string_view raw_key, std::string_view raw_value,
                   std::string* error) {
  const std::string key = normal_key(raw_key);
  // Trimming happens here for all types, because store keeps a Text value just as it is given.
  // Blanks inside a text survive, but those at its ends do not.
  const std::string_view value = trim_blanks(raw_value);
  const SettingRow* row = find_setting(key);
  if (row == nullptr) {
    *error = "unknown setting \"" + key + "\"";
    return false;
  }
  if (!store(*row, value, s)) {
    *error = "setting " + key + ": " + std::string(row->wanted) + " (got \"" + std::string(value) + "\")";
    return false;
  }
  return true;
}

bool apply_settings_text(BoardSettings* settings, std::string_view text, std::string_view where,
                         std::string* error) {
  BoardSettings work = *settings;
  std::size_t start = 0;
  int number = 0;
  // A last line without a newline is still read, since its end becomes the end of the text. Text
  // that ends in a newline leaves start at the size and adds no empty line.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_blanks(text.substr(start, end - start));
    start = end + 1;
    // Counted before blank and comment lines are skipped, so the number in an error is the line an
    // editor shows, starting at 1.
    ++number;
    // A # starts a comment only as the first character after leading blanks. In "port = 23 #
    // telnet" it belongs to the value, which is then refused as a number.
    if (line.empty() || line.front() == '#') continue;
    // The first = divides key from value, so a value may hold more of them: "smtp_password = a=b"
    // stores "a=b". When a key appears twice, the later line wins.
    const std::size_t eq = line.find('=');
    std::string reason;
    if (eq == std::string_view::npos) {
      reason = "expected key = value";
    } else if (!apply_setting(&work, line.substr(0, eq), line.substr(eq + 1), &reason)) {
    } else {
      // Reached only when the line was applied; both failing branches fall through to the error
      // below with reason filled in.
      continue;
    }
    *error = std::string(where) + ":" + std::to_string(number) + ": " + reason;
    return false;
  }
  *settings = std::move(work);
  return true;
}

// A file that cannot be opened counts as success and leaves the settings as they were, so a caller
// that needs the file must check for it separately. The path becomes the prefix of errors, as in
// PATH:3: expected key = value.
bool load_settings_file(BoardSettings* settings, const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;
  std::ostringstream text;
  // An empty file sets the stream's failbit because nothing was copied, but text.str() is then
  // simply empty and parses as no settings.
  text << in.rdbuf();
  return apply_settings_text(settings, text.str(), path, error);
}

// Fills *out as it goes, so after a false return it may hold part of the arguments and should be
// dropped. Options keep their order and repeats; for --data-dir the last one counts.
bool parse_command_line(int argc, char** argv, CommandLine* out, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Every argument must begin with two dashes and have something after them, so a single-dash
    // option, a stray word and a bare "--" all end here.
    if (arg.substr(0, 2) != "--" || arg.size() == 2) {
      *error = "unexpected argument \"" + std::string(arg) + "\"";
      return false;
    }
    arg.remove_prefix(2);
    std::string key;
    std::string value;
    // Kept apart from value because "--smtp-user=" gives an empty value on purpose; testing
    // value.empty() instead would swallow the next argument.
    bool has_value = false;
    if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
      key = normal_key(arg.substr(0, eq));
      value = arg.substr(eq + 1);
      has_value = true;
    } else {
      key = normal_key(arg);
    }
    // The one switch without a value. It is handled before the lookahead below, so in "--local
    // --port 2400" it does not take "--port" as its value.
    if (key == "local") {
      if (has_value) {
        *error = "--local takes no value";
        return false;
      }
      out->local = true;
      continue;
    }
    if (!has_value) {
      if (i + 1 >= argc) {
        *error = "--" + key + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like, which lets a negative number such as
      // "--new-user-credits -5" through. Advancing i keeps the loop from reading the value as an
      // option.
      value = argv[++i];
    }
    if (key == "data_dir") {
      out->data_dir = value;
    } else {
      // Only the name is checked here; a bad value shows up when the pair is applied. The error
      // quotes the option as typed, with its dashes, and cuts it at the = so the value is not
      // repeated.
      if (find_setting(key) == nullptr) {
        *error = "unknown option --" + std::string(arg.substr(0, arg.find('=')));
        return false;
      }
      out->options.emplace_back(key, value);
    }
  }
  // Tested after the loop because the option may stand anywhere. "--data-dir=" with nothing after
  // it counts as missing.
  if (out->data_dir.empty()) {
    *error = "--data-dir DIR is required";
    return false;
  }
  return true;
}

// One line of name=value pairs in table order. Values are not quoted, so a list such as "a, b"
// brings its own blank; the line is for reading, not for parsing back.
std::string settings_summary(const BoardSettings& settings) {
  std::string out;
  for (const SettingRow& row : kRows) {
    if (!out.empty()) out += ' ';
    const std::string value = setting_text(row, settings);
    // A secret shows only whether it is set: "smtp_password=(set)" or "smtp_password=". A new
    // secret row must carry the flag in the table, or its value is printed here.
    out += std::string(row.name) + "=" + (row.secret && !value.empty() ? "(set)" : row.secret ? "" : value);
  }
  return out;
}

// Writes the values held in settings, which are the defaults only if the caller changed nothing.
// Secret values are written in full, since this text is what the board reads back.
std::string default_settings_text(const BoardSettings& settings) {
  std::string out =
      "# Settings of this board. Every key can also be given on the command line of\n"
      "# torva-bbs as --key VALUE (for example --idle-timeout 600).\n";
  for (const SettingRow& row : kRows) {
    // The help text goes behind a # and must stay on one line: a line break inside it would make
    // apply_settings_text read the rest as a setting.
    out += "\n# " + std::string(row.help) + "\n";
    out += std::string(row.name) + " = " + setting_text(row, settings) + "\n";
  }
  return out;
}

}  // namespace server
