// Power cuts for tests: what a disk would hold had the power failed at the moment a
// board was killed, found from the journal its preloaded power_cut_shim wrote.
//
// Model (the strict one: only what was synced is safe):
//  - A file's bytes are safe once the file is synced (fsync or fdatasync) after they were
//    written; bytes written since its last sync are each write kept, lost, or torn (a
//    random part of it kept), at random, in the order written.
//  - A name made (a hard link among them), moved or removed in a folder is safe once that
//    folder is synced after it; a change of names not yet safe is kept or lost at random (a file's move in two
//    halves, its old folder and its new, each on its own; a folder's move whole, safe
//    once both folders are synced, its names going with it).
//  - A sync of everything (sync, syncfs) makes every byte and name before it safe.
//  - What the folder held when the journal started is safe (the snapshot).
// A seed repeats a cut exactly.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace power_cut {

// The environment entries that make a process record its changes under root.
std::vector<std::string> environment(const std::string& root, const std::string& journal);

// Every file and folder under root, with contents: the state a cut starts from.
struct Snapshot {
  std::map<std::string, std::string> files;   // absolute path -> bytes
  std::set<std::string> folders;              // absolute paths, root included
};
Snapshot take_snapshot(const std::string& root);

struct CutReport {
  std::string told;         // what callers had been sent before the cut
  std::size_t cut_at = 0;   // the journal's records before the cut
  bool at_end = false;      // the cut fell after the journal's last record
  int writes_lost = 0;      // writes not yet synced, dropped
  int writes_torn = 0;      // writes not yet synced, kept in part
  int names_lost = 0;       // changes of names not yet synced, dropped
  int links = 0;            // hard links made before the cut
};

// Replace everything under root with what the disk holds after a cut before a random
// change of the disk recorded at or after byte `from` of the journal (its start: 0), or
// at its end (one cut in three), as if the power had failed at that point. An unreadable journal or one the model cannot follow fails the test.
CutReport cut(const std::string& root, const Snapshot& before, const std::string& journal,
              std::size_t from, std::mt19937& random);

// The journal's size in bytes now (0 when there is none): a `from` for cut.
std::size_t journal_size(const std::string& journal);

}  // namespace power_cut
