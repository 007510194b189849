// The board's settings: the settings file of the data directory (torva.conf) and the
// command line, which overrides it key by key.
//
// Every setting is one row of one table (setting_rows): its name, type, default, range and
// help. The parser, --help, the settings file a new board starts with and the start-up
// settings line are all read from that table, and a default-made BoardSettings holds every
// row's default.
//
// Settings file: one "key = value" per line; '#' starts a comment line; blank lines are
// ignored. Every key is also a command-line option: --key VALUE or --key=VALUE, with '-'
// and '_' interchangeable (--idle-timeout 600). Lists are comma-separated.
// Guarantees: an unknown key, a value out of range or a line without '=' is refused with
// an error naming the file, line and key; nothing is half applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "host/host_driver.h"

namespace server {

inline constexpr int kSshOff = -1;   // ssh_port = off (web_port = off likewise)

// The fields the rows of setting_rows fill; their defaults are the rows' defaults.
struct BoardSettings {
  BoardSettings();                    // every setting at its row's default

  host::Settings host;                // data_dir, channels, text size, new users, ...
  std::string bind;
  int port;
  int ssh_port;                       // 0 = any free port; kSshOff = no SSH listener
  std::string ssh_bind;               // "" = the same address as bind
  int ssh_handshake_timeout;          // seconds from connect to a shell for an SSH caller
  int ssh_keys_per_user;              // SSH public keys one user may keep
  int ssh_handshakes;                 // SSH connections before their shell at once
  int idle_timeout;                   // seconds without a keystroke before hang-up; 0 = never
  int idle_warning;                   // seconds before that hang-up the user is warned; 0 = never
  int login_attempts;                 // wrong passwords per connection before hang-up
  int login_timeout;                  // seconds for the whole login or registration; 0 = none
  int connections_per_address;        // connections at once from one address; 0 = no cap
  int handshakes_per_address;         // SSH handshakes, HTTP header waits of one address; 0 = no cap
  int login_backoff_max;              // longest delay (s) of a check after failures per ID/address
  long output_limit;                  // bytes of output waiting before a caller's input is held
  int output_stall_timeout;           // seconds above output_limit before a hang-up
  long upload_limit;                  // bytes of one upload (text capture or ZMODEM)
  int web_port;                       // the browser terminal's port; 0 = any free; kSshOff = off
  std::string web_bind;               // "" = the bind setting
  std::string web_tls_cert;           // both set: HTTPS and WSS
  std::string web_tls_key;
  std::vector<std::string> web_origins;   // Origins allowed besides the page's own
  std::vector<std::string> web_hosts;     // Host names the page answers to besides its own
  int web_request_timeout;            // seconds to finish an HTTP request or handshake
  int web_link_timeout;               // seconds a one-time file link lives
  int web_message_limit;              // bytes in one WebSocket message from a page
  int web_header_limit;               // bytes in one request's header block
  int read_hold_ms;                   // longest a read snapshot is kept across host runs; 0 = per run
  std::string user_list;              // what the user list shows: "names", "ids" or "off"
  int message_length;                 // characters in one message to a caller online
  int messages_per_minute;            // messages one caller may send in a minute
  int last_callers;                   // calls the list of last callers keeps
  std::vector<std::string> sysop_classes;   // classes that get the sysop menu beside the sysop
  int news_size;                      // bytes of NEWS.TXT shown at login
  std::string module_path;            // the forms module's shared library
  bool local = false;                 // one channel on the terminal, as the sysop
};

// How a row's value is written and checked.
enum class SettingType : uint8_t {
  Number,      // a whole number from low to high
  PortOrOff,   // a port number from low to high, or "off" (kSshOff)
  Text,        // text of low to high characters
  Switch,      // yes/no, on/off, true/false, 1/0
  List,        // comma-separated texts, each of at most high characters
  Choice,      // one of the words the row's wanted text lists ("ids, names or off")
};

// Where a row's value lives in BoardSettings.
using SettingField = std::variant<int*, long*, std::size_t*, bool*, std::string*, std::vector<std::string>*>;
static_assert(std::is_same_v<int32_t, int>, "new_user_credits is held as an int field");

struct SettingRow {
  std::string_view name;            // the key, as the settings file spells it
  SettingType type;
  std::string_view default_value;   // as the settings file writes it
  long low;                         // Number, PortOrOff: the smallest value; Text: shortest
  long high;                        // the largest value; Text, List: the longest text
  std::string_view wanted;          // what a refused value should have been
  std::string_view help;            // one line for --help and the settings file
  SettingField (*field)(BoardSettings&);
  bool secret = false;              // the start-up line says only whether it is set
};

// Every setting, in the order of the settings file.
std::span<const SettingRow> setting_rows();
// The row of a key (already in the '_' spelling), or nullptr.
const SettingRow* find_setting(std::string_view key);
// A row's value in s as the settings file writes it.
std::string setting_text(const SettingRow& row, const BoardSettings& s);

// Apply one key; false with *error when the key is unknown or its value is not valid.
bool apply_setting(BoardSettings* settings, std::string_view key, std::string_view value,
                   std::string* error);
// Apply every line of a settings file's text; where names the file in errors.
bool apply_settings_text(BoardSettings* settings, std::string_view text, std::string_view where,
                         std::string* error);
// Read DIR/torva.conf when it exists.
bool load_settings_file(BoardSettings* settings, const std::string& path, std::string* error);

// The command line: --data-dir, --local, --module and every settings key. The settings
// file of the data directory is read first, then the command line applied over it.
struct CommandLine {
  std::string data_dir;
  bool local = false;
  std::vector<std::pair<std::string, std::string>> options;   // key, value in order given
};
bool parse_command_line(int argc, char** argv, CommandLine* out, std::string* error);

// The settings file a new data directory starts with: every key, documented.
std::string default_settings_text(const BoardSettings& settings);

// Every key with its value on one line ("bind=127.0.0.1 port=2323 ..."), for the audit
// log at start; a secret row (smtp_password) shows only "(set)" or nothing.
std::string settings_summary(const BoardSettings& settings);

}  // namespace server
