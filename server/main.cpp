// torva-bbs: the board. Reads the settings (the data directory's torva.conf, then the
// command line), creates the data directory when it is missing, starts the host with
// the forms module, and serves telnet and SSH users (or, with --local, the terminal) until
// SIGINT or SIGTERM, which stop it in order.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "host/storage.h"
#include "server/board.h"
#include "server/board_init.h"
#include "server/board_settings.h"
#include "server/net/event_loop.h"

namespace {

// An error line as it may reach a terminal: control bytes and bytes above 126 (a binary
// file quoted in a message) are shown as \xNN.
std::string printable(const std::string& text) {
  std::string out;
  for (char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    if (u >= 0x20 && u < 0x7f) {
      out.push_back(ch);
    } else {
      // With u unsigned, both indexes stay within 0 to 15: byte 0x1b gives u >> 4 = 1 and u & 15 =
      // 11, shown as \x1b.
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

// Status 1 means the board could not start or run; usage() returns 2 for a bad command line.
int fail(const std::string& error) {
  std::cerr << "torva-bbs: " << printable(error) << "\n";
  return 1;
}

void print_usage(std::ostream& out) {
  out << "usage: torva-bbs --data-dir DIR [--local] [--port N] [--ssh-port N|off] [--web-port N|off]\n"
         "                [--KEY VALUE for any setting]\n"
         "       torva-bbs --help\n"
         "settings (DIR/torva.conf, or --KEY VALUE here), with their defaults:\n";
  for (const server::SettingRow& row : server::setting_rows()) {
    std::string name(row.name);
    std::string shown = row.default_value.empty() ? std::string("(none)") : std::string(row.default_value);
    name.resize(std::max<std::size_t>(name.size(), 24), ' ');
    shown.resize(std::max<std::size_t>(shown.size(), 10), ' ');
    out << "  " << name << " " << shown << " " << row.help << "\n";
  }
  out << "--module FILE.so is the module setting; --local runs one channel on the terminal.\n"
         "Users, forms, mail and backups: torva-sysop --help\n";
}

int usage(const std::string& error) {
  std::cerr << "torva-bbs: " << printable(error) << "\n";
  print_usage(std::cerr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
      print_usage(std::cout);
      return 0;
    }
  }
  server::CommandLine cl;
  std::string error;
  if (!server::parse_command_line(argc, argv, &cl, &error)) return usage(error);

  server::BoardSettings settings;
  // Check the command line before anything is created.
  for (const auto& [key, value] : cl.options) {
    server::BoardSettings probe;
    if (!server::apply_setting(&probe, key, value, &error)) return usage(error);
  }
  if (!std::filesystem::exists(cl.data_dir)) {
    // A restore stopped half-way leaves DIR.partial: an empty board made in its place
    // would hide that the board's data is not there.
    std::filesystem::path named(cl.data_dir);
    if (!named.has_filename()) named = named.parent_path();
    const std::string partial = named.string() + ".partial";
    if (std::filesystem::exists(partial)) {
      return fail("the data directory " + cl.data_dir + " is missing and " + partial +
                  " is left from a restore that did not finish; remove " + partial +
                  " and run the restore again (or remove it to start an empty board)");
    }
    server::BoardSettings fresh;
    for (const auto& [key, value] : cl.options) server::apply_setting(&fresh, key, value, &error);
    const char* given = std::getenv("TORVA_SYSOP_PASSWORD");
    const std::string password = given != nullptr && *given ? given : server::generate_password();
    if (!server::init_data_dir(cl.data_dir, fresh, password, &error)) {
      return fail(error);
    }
    std::cout << "Created the data directory " << cl.data_dir << ".\n";
    if (given == nullptr || !*given) {
      std::cout << "The sysop's user-ID is SYSOP; its password (shown only this once) is: " << password
                << "\n";
    }
    std::cout << server::keys_note(cl.data_dir);
    std::cout.flush();
  }
  if (!server::load_settings_file(&settings, (std::filesystem::path(cl.data_dir) / "torva.conf").string(),
                                  &error)) {
    return fail(error);
  }
  for (const auto& [key, value] : cl.options) server::apply_setting(&settings, key, value, &error);
  settings.host.data_dir = cl.data_dir;
  settings.local = cl.local;

  // Said before the start, which a shortage of mappings stops with the runtime's own line.
  const std::string mappings = server::mapping_shortfall(settings.host.channel_count);
  if (!mappings.empty()) std::cerr << "torva-bbs: warning: " << mappings << "\n";
  server::EventLoop loop;
  server::Board board(loop, settings);
  if (!board.start(&error)) {
    return fail(error);
  }
  const std::string descriptors = server::descriptor_shortfall(settings.host.channel_count);
  if (!descriptors.empty()) {
    std::cerr << "torva-bbs: warning: " << descriptors << "\n";
    host::audit("start warning", descriptors);
  }
  if (!mappings.empty()) host::audit("start warning", mappings);
  loop.catch_stop_signals([&loop](int signal) {
    host::audit("stop signal", signal == 2 ? "SIGINT" : "SIGTERM");
    loop.stop();
  });
  if (settings.local) {
    if (!board.start_local(&error)) {
      return fail(error);
    }
  } else {
    if (!board.listen(&error)) {
      std::cerr << "torva-bbs: " << printable(error) << "\n";
      board.shutdown();
      return 1;
    }
    std::cout << "TORVA is running on " << settings.bind << ":" << board.port()
              << ". Connect with: telnet " << settings.bind << " " << board.port() << "\n";
    if (board.ssh_port() > 0) {
      const std::string& address = settings.ssh_bind.empty() ? settings.bind : settings.ssh_bind;
      std::cout << "SSH on " << address << ":" << board.ssh_port() << ", host key "
                << board.host_key_fingerprint() << ".\n"
                << "Connect with: ssh -p " << board.ssh_port() << " USER@" << address << "\n";
    }
    if (board.web_port() > 0) {
      const std::string& at = settings.web_bind.empty() ? settings.bind : settings.web_bind;
      std::cout << "In a browser: " << (board.web_tls() ? "https://" : "http://") << at << ":"
                << board.web_port() << "/\n";
    }
    std::cout << "Stop it with Ctrl-C.\n";
    std::cout.flush();
  }
  loop.run();
  board.shutdown();
  if (!settings.local) std::cout << "TORVA stopped.\n";
  return 0;
}
