#include "server/board_settings.h"
#include "server/text_trim.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace server {

namespace {

std::string normal_key(std::string_view key) {
  std::string k(trim_blanks(key));
  for (char& c : k) {
    if (c == '-') c = '_';
  }
  return k;
}

bool parse_int(std::string_view value, long low, long high, long* out) {
  value = trim_blanks(value);
  long v = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  if (ec != std::errc() || end != value.data() + value.size() || v < low || v > high) return false;
  *out = v;
  return true;
}

bool parse_bool(std::string_view value, bool* out) {
  value = trim_blanks(value);
  if (value == "1" || value == "yes" || value == "true" || value == "on") *out = true;
  else if (value == "0" || value == "no" || value == "false" || value == "off") *out = false;
  else return false;
  return true;
}

std::vector<std::string> parse_list(std::string_view value) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    const std::string_view item = trim_blanks(value.substr(start, comma - start));
    if (!item.empty()) items.emplace_back(item);
    start = comma + 1;
  }
  return items;
}

std::string join_list(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

}  // namespace

const std::vector<std::string>& setting_keys() {
  static const std::vector<std::string> keys = {
      "port", "bind", "ssh_port", "ssh_bind", "ssh_handshake_timeout", "ssh_keys_per_user", "ssh_handshakes",
      "channels", "text_size", "input_length", "idle_timeout", "idle_warning", "login_attempts",
      "login_timeout", "connections_per_address", "handshakes_per_address", "login_backoff_max", "output_limit",
      "output_stall_timeout", "upload_limit", "durable", "message_source", "refused_words",
      "new_user_class", "new_user_keys", "new_user_credits", "stack_size", "yield_budget_us", "read_hold_ms",
      "mail_batch_messages", "mail_batch_ms", "module",
      "web_port", "web_bind", "web_tls_cert", "web_tls_key", "web_origins", "web_hosts", "web_request_timeout",
      "web_link_timeout", "web_message_limit", "web_header_limit"};
  return keys;
}

bool apply_setting(BoardSettings* s, std::string_view raw_key, std::string_view raw_value,
                   std::string* error) {
  const std::string key = normal_key(raw_key);
  const std::string_view value = trim_blanks(raw_value);
  long n = 0;
  auto bad = [&](const char* what) {
    *error = "setting " + key + ": " + what + " (got \"" + std::string(value) + "\")";
    return false;
  };
  if (key == "port") {
    if (!parse_int(value, 0, 65535, &n)) return bad("a port number 0 to 65535");
    s->port = static_cast<int>(n);
  } else if (key == "bind") {
    if (value.empty()) return bad("an IP address");
    s->bind = value;
  } else if (key == "ssh_port") {
    if (value == "off") {
      s->ssh_port = kSshOff;
    } else {
      if (!parse_int(value, 0, 65535, &n)) return bad("a port number 0 to 65535, or off");
      s->ssh_port = static_cast<int>(n);
    }
  } else if (key == "ssh_bind") {
    s->ssh_bind = value;
  } else if (key == "ssh_handshake_timeout") {
    if (!parse_int(value, 1, 3600, &n)) return bad("seconds 1 to 3600");
    s->ssh_handshake_timeout = static_cast<int>(n);
  } else if (key == "ssh_keys_per_user") {
    if (!parse_int(value, 1, 100, &n)) return bad("a count 1 to 100");
    s->ssh_keys_per_user = static_cast<int>(n);
  } else if (key == "ssh_handshakes") {
    if (!parse_int(value, 1, 10000, &n)) return bad("a count 1 to 10000");
    s->ssh_handshakes = static_cast<int>(n);
  } else if (key == "channels") {
    if (!parse_int(value, 1, 32767, &n)) return bad("a channel count 1 to 32767");
    s->host.channel_count = static_cast<int>(n);
  } else if (key == "text_size") {
    if (!parse_int(value, 256, 60000, &n)) return bad("a text size 256 to 60000");
    s->host.text_size = static_cast<int>(n);
  } else if (key == "input_length") {
    if (!parse_int(value, 16, 1024, &n)) return bad("an input length 16 to 1024");
    s->host.input_length = static_cast<int>(n);
  } else if (key == "idle_timeout") {
    if (!parse_int(value, 0, 86400, &n)) return bad("seconds 0 to 86400 (0 = never)");
    s->idle_timeout = static_cast<int>(n);
  } else if (key == "idle_warning") {
    if (!parse_int(value, 0, 3600, &n)) return bad("seconds 0 to 3600 (0 = no warning)");
    s->idle_warning = static_cast<int>(n);
  } else if (key == "login_attempts") {
    if (!parse_int(value, 1, 10, &n)) return bad("a count 1 to 10");
    s->login_attempts = static_cast<int>(n);
  } else if (key == "login_timeout") {
    if (!parse_int(value, 0, 86400, &n)) return bad("seconds 0 to 86400 (0 = none)");
    s->login_timeout = static_cast<int>(n);
  } else if (key == "connections_per_address") {
    if (!parse_int(value, 0, 10000, &n)) return bad("a count 0 to 10000 (0 = no cap)");
    s->connections_per_address = static_cast<int>(n);
  } else if (key == "handshakes_per_address") {
    if (!parse_int(value, 0, 10000, &n)) return bad("a count 0 to 10000 (0 = no cap)");
    s->handshakes_per_address = static_cast<int>(n);
  } else if (key == "login_backoff_max") {
    if (!parse_int(value, 0, 3600, &n)) return bad("seconds 0 to 3600 (0 = no delay)");
    s->login_backoff_max = static_cast<int>(n);
  } else if (key == "output_limit") {
    if (!parse_int(value, 65536, 1L << 30, &n)) return bad("bytes 65536 to 1073741824");
    s->output_limit = n;
  } else if (key == "output_stall_timeout") {
    if (!parse_int(value, 1, 86400, &n)) return bad("seconds 1 to 86400");
    s->output_stall_timeout = static_cast<int>(n);
  } else if (key == "upload_limit") {
    if (!parse_int(value, 1024, 1L << 40, &n)) return bad("bytes 1024 to 1099511627776");
    s->upload_limit = n;
  } else if (key == "durable") {
    if (!parse_bool(value, &s->host.durable)) return bad("yes or no");
  } else if (key == "message_source") {
    s->host.message_source = value;
  } else if (key == "refused_words") {
    s->host.refused_words = parse_list(value);
  } else if (key == "new_user_class") {
    if (value.empty() || value.size() > 19) return bad("a class name of 1 to 19 characters");
    s->host.new_user_class = value;
  } else if (key == "new_user_keys") {
    std::vector<std::string> keys = parse_list(value);
    for (const auto& k : keys) {
      if (k.size() > 15) return bad("key names of at most 15 characters");
    }
    s->host.new_user_keys = std::move(keys);
  } else if (key == "new_user_credits") {
    if (!parse_int(value, -2147483647L - 1, 2147483647L, &n)) return bad("a 32-bit number");
    s->host.new_user_credits = static_cast<int32_t>(n);
  } else if (key == "stack_size") {
    if (!parse_int(value, 0, 16L * 1024 * 1024, &n)) return bad("bytes 0 to 16777216 (0 = default)");
    s->host.dialogue_stack_size = static_cast<std::size_t>(n);
  } else if (key == "yield_budget_us") {
    if (!parse_int(value, 0, 100000, &n)) return bad("microseconds 0 to 100000 (0 = a yield always waits its turn)");
    s->host.yield_budget_us = static_cast<int>(n);
  } else if (key == "read_hold_ms") {
    if (!parse_int(value, 0, 1000, &n)) return bad("milliseconds 0 to 1000 (0 = reads end with each host run)");
    s->read_hold_ms = static_cast<int>(n);
  } else if (key == "mail_batch_messages") {
    if (!parse_int(value, 1, 4096, &n)) return bad("messages 1 to 4096 (1 = every message commits alone)");
    s->host.mail_batch_messages = static_cast<int>(n);
  } else if (key == "mail_batch_ms") {
    if (!parse_int(value, 1, 1000, &n)) return bad("milliseconds 1 to 1000");
    s->host.mail_batch_ms = static_cast<int>(n);
  } else if (key == "module") {
    s->module_path = value;
  } else if (key == "web_port") {
    if (value == "off") {
      s->web_port = -1;
    } else {
      if (!parse_int(value, 0, 65535, &n)) return bad("a port number 0 to 65535, or off");
      s->web_port = static_cast<int>(n);
    }
  } else if (key == "web_bind") {
    s->web_bind = value;
  } else if (key == "web_tls_cert") {
    s->web_tls_cert = value;
  } else if (key == "web_tls_key") {
    s->web_tls_key = value;
  } else if (key == "web_origins") {
    s->web_origins = parse_list(value);
  } else if (key == "web_hosts") {
    s->web_hosts = parse_list(value);
  } else if (key == "web_request_timeout") {
    if (!parse_int(value, 1, 3600, &n)) return bad("seconds 1 to 3600");
    s->web_request_timeout = static_cast<int>(n);
  } else if (key == "web_link_timeout") {
    if (!parse_int(value, 10, 86400, &n)) return bad("seconds 10 to 86400");
    s->web_link_timeout = static_cast<int>(n);
  } else if (key == "web_message_limit") {
    if (!parse_int(value, 1024, 16L * 1024 * 1024, &n)) return bad("bytes 1024 to 16777216");
    s->web_message_limit = static_cast<int>(n);
  } else if (key == "web_header_limit") {
    if (!parse_int(value, 1024, 65535, &n)) return bad("bytes 1024 to 65535");
    s->web_header_limit = static_cast<int>(n);
  } else {
    *error = "unknown setting \"" + key + "\"";
    return false;
  }
  return true;
}

bool apply_settings_text(BoardSettings* settings, std::string_view text, std::string_view where,
                         std::string* error) {
  BoardSettings work = *settings;
  std::size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_blanks(text.substr(start, end - start));
    start = end + 1;
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    std::string reason;
    if (eq == std::string_view::npos) {
      reason = "expected key = value";
    } else if (!apply_setting(&work, line.substr(0, eq), line.substr(eq + 1), &reason)) {
    } else {
      continue;
    }
    *error = std::string(where) + ":" + std::to_string(number) + ": " + reason;
    return false;
  }
  *settings = std::move(work);
  return true;
}

bool load_settings_file(BoardSettings* settings, const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;
  std::ostringstream text;
  text << in.rdbuf();
  return apply_settings_text(settings, text.str(), path, error);
}

bool parse_command_line(int argc, char** argv, CommandLine* out, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.substr(0, 2) != "--" || arg.size() == 2) {
      *error = "unexpected argument \"" + std::string(arg) + "\"";
      return false;
    }
    arg.remove_prefix(2);
    std::string key;
    std::string value;
    bool has_value = false;
    if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
      key = normal_key(arg.substr(0, eq));
      value = arg.substr(eq + 1);
      has_value = true;
    } else {
      key = normal_key(arg);
    }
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
      value = argv[++i];
    }
    if (key == "data_dir") {
      out->data_dir = value;
    } else {
      bool known = false;
      for (const auto& k : setting_keys()) known = known || k == key;
      if (!known) {
        *error = "unknown option --" + std::string(arg.substr(0, arg.find('=')));
        return false;
      }
      out->options.emplace_back(key, value);
    }
  }
  if (out->data_dir.empty()) {
    *error = "--data-dir DIR is required";
    return false;
  }
  return true;
}

std::string settings_summary(const BoardSettings& settings) {
  std::istringstream in(default_settings_text(settings));
  std::string line, out;
  while (std::getline(in, line)) {
    const std::size_t eq = line.find(" = ");
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    out += (out.empty() ? "" : " ") + line.substr(0, eq) + "=" + line.substr(eq + 3);
  }
  return out;
}

std::string default_settings_text(const BoardSettings& s) {
  std::ostringstream o;
  o << "# Settings of this board. Every key can also be given on the command line of\n"
       "# torva-bbs as --key VALUE (for example --idle-timeout 600).\n\n"
       "# Network: the address and port to listen on, and how many users at once.\n"
    << "bind = " << s.bind << "\n"
    << "port = " << s.port << "\n"
    << "channels = " << s.host.channel_count << "\n\n"
    << "# SSH: the port (0 = any free port, off = no SSH), the address (empty = bind's),\n"
    << "# the seconds a caller has from connecting to a shell, how many public keys one\n"
    << "# user may keep, and how many SSH callers may be logging in at once.\n"
    << "ssh_port = " << (s.ssh_port == kSshOff ? std::string("off") : std::to_string(s.ssh_port)) << "\n"
    << "ssh_bind = " << s.ssh_bind << "\n"
    << "ssh_handshake_timeout = " << s.ssh_handshake_timeout << "\n"
    << "ssh_keys_per_user = " << s.ssh_keys_per_user << "\n"
    << "ssh_handshakes = " << s.ssh_handshakes << "\n\n"
    << "# Seconds without a keystroke before a user is hung up (0 = never).\n"
    << "idle_timeout = " << s.idle_timeout << "\n"
    << "# Seconds before that hang-up at which the user is warned (0 = no warning).\n"
    << "idle_warning = " << s.idle_warning << "\n"
    << "# Wrong passwords one connection may try before it is hung up.\n"
    << "login_attempts = " << s.login_attempts << "\n"
    << "# Seconds for the whole login or registration dialogue (0 = no limit).\n"
    << "login_timeout = " << s.login_timeout << "\n"
    << "# Connections at once from one address (0 = no cap).\n"
    << "connections_per_address = " << s.connections_per_address << "\n"
    << "# Of the SSH connections before their shell, and of the web front's requests waiting\n"
    << "# for their headers, this many at once from one address (0 = no cap but the one above).\n"
    << "handshakes_per_address = " << s.handshakes_per_address << "\n"
    << "# Failed logins slow the next check of the same user-ID or address: 1 s, 2 s, 4 s, ...\n"
    << "# up to this many seconds (0 = no such delay).\n"
    << "login_backoff_max = " << s.login_backoff_max << "\n\n"
    << "# Bytes of output waiting for a caller before their input is no longer read, and\n"
    << "# seconds the output may stay above that before the caller is hung up.\n"
    << "output_limit = " << s.output_limit << "\n"
    << "output_stall_timeout = " << s.output_stall_timeout << "\n\n"
    << "# Largest upload in bytes, ASCII text or ZMODEM.\n"
    << "upload_limit = " << s.upload_limit << "\n\n"
    << "# Capacity of a form text and of message texts, and the longest line a user may type.\n"
    << "text_size = " << s.host.text_size << "\n"
    << "input_length = " << s.host.input_length << "\n\n"
    << "# Every database write is flushed to disk before it returns (yes/no).\n"
    << "durable = " << (s.host.durable ? "yes" : "no") << "\n\n"
    << "# The message source compiled into TORVA.MCV at every start (empty = TORVA.MSG).\n"
    << "message_source = " << s.host.message_source << "\n\n"
    << "# Words that raise a line's input rating (comma-separated).\n"
    << "refused_words = " << join_list(s.host.refused_words) << "\n\n"
    << "# What a newly registered user gets: class name, keys (comma-separated), credits.\n"
    << "new_user_class = " << s.host.new_user_class << "\n"
    << "new_user_keys = " << join_list(s.host.new_user_keys) << "\n"
    << "new_user_credits = " << s.host.new_user_credits << "\n\n"
    << "# Bytes of each channel's dialogue stack (0 = the built-in default).\n"
    << "stack_size = " << s.host.dialogue_stack_size << "\n\n"
    << "# Microseconds a dialogue that yields (a listing, a bulk send) may go on at once\n"
    << "# before the other callers get their turn (0 = it always waits its turn).\n"
    << "yield_budget_us = " << s.host.yield_budget_us << "\n\n"
    << "# Milliseconds the board may keep one read snapshot of its files across host runs\n"
    << "# while busy (0 = each run ends its reads); the sysop tool's writes wait this long.\n"
    << "read_hold_ms = " << s.read_hold_ms << "\n\n"
    << "# A durable board commits the messages of a bulk send in batches, their files\n"
    << "# synced together: at most this many messages, this many milliseconds old.\n"
    << "mail_batch_messages = " << s.host.mail_batch_messages << "\n"
    << "mail_batch_ms = " << s.host.mail_batch_ms << "\n\n"
    << "# The browser terminal: its port (0 = any free port, off = none) and address\n"
       "# (empty = bind); a TLS\n"
       "# certificate and key (PEM files) to serve HTTPS; the Origins allowed to open a\n"
       "# terminal besides the board's own page (comma-separated, e.g. https://bbs.example.org);\n"
       "# the names the page is reached by besides its address and localhost (e.g. bbs.example.org).\n"
    << "web_port = " << (s.web_port < 0 ? std::string("off") : std::to_string(s.web_port)) << "\n"
    << "web_bind = " << s.web_bind << "\n"
    << "web_tls_cert = " << s.web_tls_cert << "\n"
    << "web_tls_key = " << s.web_tls_key << "\n"
    << "web_origins = " << join_list(s.web_origins) << "\n"
    << "web_hosts = " << join_list(s.web_hosts) << "\n"
    << "# Its bounds: seconds to finish a request or handshake, seconds a one-time file\n"
       "# link lives, bytes in one message from the page, bytes of a request's headers.\n"
    << "web_request_timeout = " << s.web_request_timeout << "\n"
    << "web_link_timeout = " << s.web_link_timeout << "\n"
    << "web_message_limit = " << s.web_message_limit << "\n"
    << "web_header_limit = " << s.web_header_limit << "\n\n"
    << "# The forms module's shared library (empty = the one built with the server).\n"
    << "module = " << s.module_path << "\n";
  return o.str();
}

}  // namespace server
