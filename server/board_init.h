// Creating a board's data directory: the settings file, the message source and module
// description, the folders, the databases, the SSH host key, the sysop account and sample
// forms.
//
// Guarantees: the directory appears whole or not at all. Everything is built in a
// temporary sibling directory that is renamed into place at the end; on any failure
// it is removed and the reason returned. The sysop password is never stored in the
// clear (only its yescrypt hash) and never logged.
#pragma once

#include <string>

#include "server/board_settings.h"

namespace server {

inline constexpr const char* kSysopId = "SYSOP";

// A random password of 16 letters and digits, from the system's random source.
std::string generate_password();

// Create dir (which must not exist) with a sysop account whose password is password.
bool init_data_dir(const std::string& dir, const BoardSettings& settings, const std::string& password,
                   std::string* error);

// False with a reason naming torva-sysop when dir holds a board (its settings file or
// mail base) whose form file TORVA.DAT or accounts file ACCOUNTS.DAT is gone: started so,
// the board would make an empty one without a word.
bool data_dir_whole(const std::string& dir, std::string* error);

// The line that refuses a start when the forms module could not open one of its files
// (file, as the module named it) for the reason why; for TORVA.DAT it names the sysop
// tool's ways out. Run with an empty form library instead, the board would hide the loss.
std::string module_file_refused(const std::string& dir, const std::string& file, const std::string& why);

// Start checks: a warning naming both numbers when `channels` need more than the process
// can give them, "" when they fit. Descriptors (after the board raised its limit): each
// channel may hold three (the caller's socket and, during a transfer, the pipes to its program).
// Memory mappings (before the host starts): each channel's stack takes two, guard page
// included, and the kernel allows a process vm.max_map_count of them.
std::string descriptor_shortfall(int channels);
std::string mapping_shortfall(int channels);

// What a new board's sysop is told after the data directory is made: which keys new users
// get and how to grant the others with the sysop tool.
std::string keys_note(const std::string& dir);

// The folder holding the message source and description file shipped with the board.
std::string shipped_data_folder();

// The forms module built with the board, loaded when the settings name no other.
std::string default_module_path();

// A user-ID is 2 to 29 characters: letters, digits and spaces, not all spaces.
bool valid_user_id(std::string_view id);

// Copy text into a fixed field, NUL-terminated, cut to fit.
template <std::size_t N>
void set_field(char (&field)[N], std::string_view text) {
  const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  for (std::size_t i = 0; i < N; ++i) field[i] = i < n ? text[i] : '\0';
}

}  // namespace server
