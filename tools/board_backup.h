// Backing up and restoring a board's data directory, while the board runs or not.
//
// Guarantees:
//  - backup_board takes each database with SQLite's online backup, so every database of
//    the copy is one consistent state of it (every write committed before the backup of
//    that database began is in it) while the board goes on writing. The databases are
//    copied before the folders, so an attachment of a copied message is copied too.
//  - Every copied database passes PRAGMA integrity_check before the backup counts as made.
//  - The target appears whole or not at all: the copy is built in TARGET.partial, then
//    renamed into place; on a failure it is removed and the reason returned. A
//    TARGET.partial already there (a copy stopped halfway) is refused, with what to do.
//  - True only once the copy is on disk: every file and folder of it synced before the
//    rename, and the folder that holds TARGET (with any folder made for it) after it, so
//    a power cut after success never loses it.
//  - The board's lock (torva.lock, with the running board's process number) and the
//    side files of open databases are left out.
//  - restore_board copies a backup into a data directory that does not exist yet, the
//    same way and with the same checks; it never writes over a board.
#pragma once

#include <cstddef>
#include <string>

namespace tools {

struct CopyCounts {
  std::size_t databases = 0;
  std::size_t files = 0;   // every other file, folders included
};

bool backup_board(const std::string& data_dir, const std::string& target, CopyCounts* counts,
                  std::string* error);
bool restore_board(const std::string& backup, const std::string& data_dir, CopyCounts* counts,
                   std::string* error);

}  // namespace tools
