// The board's settings: the settings file of the data directory (torva.conf) and the
// command line, which overrides it key by key.
//
// Settings file: one "key = value" per line; '#' starts a comment line; blank lines are
// ignored. Every key is also a command-line option: --key VALUE or --key=VALUE, with '-'
// and '_' interchangeable (--idle-timeout 600). Lists are comma-separated.
// Guarantees: an unknown key, a value out of range or a line without '=' is refused with
// an error naming the file, line and key; nothing is half applied.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/host_driver.h"

namespace server {

inline constexpr int kSshOff = -1;   // ssh_port = off

struct BoardSettings {
  host::Settings host;                // data_dir, channels, text size, new users, ...
  std::string bind = "127.0.0.1";
  int port = 2323;
  int ssh_port = 2222;                // 0 = any free port; kSshOff = no SSH listener
  std::string ssh_bind;               // "" = the same address as bind
  int ssh_handshake_timeout = 30;     // seconds from connect to a shell for an SSH caller
  int ssh_keys_per_user = 8;          // SSH public keys one user may keep
  int ssh_handshakes = 64;            // SSH connections before their shell at once
  int idle_timeout = 900;             // seconds without a keystroke before hang-up; 0 = never
  int idle_warning = 60;              // seconds before that hang-up the user is warned; 0 = never
  int login_attempts = 3;             // wrong passwords per connection before hang-up
  int login_timeout = 120;            // seconds for the whole login or registration; 0 = none
  int connections_per_address = 16;   // connections at once from one address; 0 = no cap
  int handshakes_per_address = 16;    // SSH handshakes, HTTP header waits of one address; 0 = no cap
  int login_backoff_max = 30;         // longest delay (s) of a check after failures per ID/address
  long output_limit = 1048576;        // bytes of output waiting before a caller's input is held
  int output_stall_timeout = 60;      // seconds above output_limit before a hang-up
  long upload_limit = 4194304;        // bytes of one upload (text capture or ZMODEM)
  int web_port = 8023;                // the browser terminal's port; 0 = any free; -1 = off
  std::string web_bind;               // "" = the bind setting
  std::string web_tls_cert;           // both set: HTTPS and WSS
  std::string web_tls_key;
  std::vector<std::string> web_origins;   // Origins allowed besides the page's own
  std::vector<std::string> web_hosts;     // Host names the page answers to besides its own
  int web_request_timeout = 10;       // seconds to finish an HTTP request or handshake
  int web_link_timeout = 300;         // seconds a one-time file link lives
  int web_message_limit = 65536;      // bytes in one WebSocket message from a page
  int web_header_limit = 8192;        // bytes in one request's header block
  int read_hold_ms = 10;              // longest a read snapshot is kept across host runs; 0 = per run
  std::string module_path;            // the forms module's shared library
  bool local = false;                 // one channel on the terminal, as the sysop
};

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

// Every key with its value on one line ("port=2323 bind=127.0.0.1 ..."), for the audit
// log at start; no setting holds a secret.
std::string settings_summary(const BoardSettings& settings);

// Every key the settings file knows, for help texts.
const std::vector<std::string>& setting_keys();

}  // namespace server
