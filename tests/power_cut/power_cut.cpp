/*
 * Works out what a disk could hold after a power cut and rewrites a folder to match. The caller
 * takes a snapshot before the process starts, runs it with the environment given here, and after
 * the kill passes the snapshot and the journal to cut. That picks a point in the journal and
 * replays the records up to it into two separate models, one of file bytes and one of names,
 * joined by file ids. Chance then settles what was not synced, and the folder is emptied and
 * written anew.
 */
#include "tests/power_cut/power_cut.h"

#include "tests/power_cut/power_cut_journal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace power_cut {

namespace fs = std::filesystem;

namespace {

using Record = JournalRecord;
// The journal holds raw structs written by a C library, so both sides must agree on the layout: 8
// bytes for op and pad, three 8-byte fields and two 4-byte ones.
static_assert(sizeof(Record) == 40);

struct Change {   // of a file's bytes, not yet synced
  // When set, offset is the new size and data is not used.
  bool truncate;
  uint64_t offset;
  std::string data;
};

// Files are kept by id and not by path, so a rename or an unlink leaves their bytes and unsynced
// writes as they are.
struct File {
  std::string safe;
  std::vector<Change> pending;
};

struct NameChange {   // in one folder
  enum Kind { kAdd, kRemove, kAddFolder, kRemoveFolder } kind;
  std::string folder;
  std::string path;
  // -1 for folders, which have no contents to look up.
  int id;
  bool safe = false;
};

std::string folder_of(const std::string& path) { return fs::path(path).parent_path().string(); }

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Length may be less than the data, for a torn write, but not more. A gap before the offset is
// filled with zeros: 2 bytes at offset 5 of a 3-byte file give 7 bytes, with 3 and 4 zero.
void apply(std::string& bytes, const Change& c, std::size_t length) {
  if (c.truncate) {
    bytes.resize(c.offset);
    return;
  }
  if (bytes.size() < c.offset + length) bytes.resize(c.offset + length, '\0');
  std::memcpy(bytes.data() + c.offset, c.data.data(), length);
}

}  // namespace

std::vector<std::string> environment(const std::string& root, const std::string& journal) {
  return {"LD_PRELOAD=" + std::string(TORVA_POWER_CUT_SHIM), "TORVA_POWER_CUT_ROOT=" + root,
          "TORVA_POWER_CUT_JOURNAL=" + journal};
}

Snapshot take_snapshot(const std::string& root_dir) {
  Snapshot s;
  // The journal holds resolved paths, so the snapshot's keys must be resolved too or the two would
  // not match.
  const std::string root = fs::canonical(root_dir).string();
  s.folders.insert(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    if (entry.is_directory()) {
      s.folders.insert(path);
    } else if (entry.is_regular_file() && !path.ends_with("-shm")) {
      s.files[path] = slurp(path);
    }
  }
  return s;
}

std::size_t journal_size(const std::string& journal) {
  std::error_code ec;
  const auto size = fs::file_size(journal, ec);
  return ec ? 0 : static_cast<std::size_t>(size);
}

CutReport cut(const std::string& root_dir, const Snapshot& before, const std::string& journal,
              std::size_t from, std::mt19937& random) {
  CutReport report;
  const std::string root = fs::canonical(root_dir).string();
  std::map<int, File> files;
  std::map<std::string, int> live;   // every name as the process last saw it
  // Writes, sizes and syncs are recorded by inode without a path; opens and creations fill this
  // map so they can be tied to a file.
  std::map<uint64_t, int> by_inode;
  std::vector<NameChange> names;
  int next_id = 0;
  for (const auto& [path, bytes] : before.files) {
    files[next_id].safe = bytes;
    live[path] = next_id++;
  }
  auto id_of = [&](const std::string& path) {
    auto it = live.find(path);
    if (it != live.end()) return it->second;
    live[path] = next_id;   // a file the journal did not see made
    return next_id++;
  };

  const std::string bytes = slurp(journal);
  // The record starts at or after `from`; the cut falls before one of them, or at the end.
  // A record the kill stopped halfway is not in the journal.
  std::vector<std::size_t> starts;
  std::size_t whole = 0;
  // This first pass only measures: it finds where the last whole record ends and which records a
  // cut may precede.
  while (whole + sizeof(Record) <= bytes.size()) {
    Record r;
    std::memcpy(&r, bytes.data() + whole, sizeof r);
    const std::size_t next = whole + sizeof r + r.path_length + r.path2_length + r.data_length;
    if (next > bytes.size()) break;
    if (whole >= from && r.op != 'N') starts.push_back(whole);   // cuts fall between changes of the disk
    whole = next;
  }
  // One cut in three falls at the end, after all the caller was told: the state most
  // acknowledgements are checked against.
  const std::size_t end = starts.empty() || std::uniform_int_distribution<int>(0, 2)(random) == 0
                              ? whole
                              : starts[std::uniform_int_distribution<std::size_t>(0, starts.size() - 1)(random)];
  // Replay starts at the beginning even when `from` is later, because the snapshot is the state
  // before the first record.
  std::size_t at = 0;
  while (at < end) {
    Record r;
    if (bytes.size() - at < sizeof r) {
      ADD_FAILURE() << "journal ends inside a record";
      break;
    }
    std::memcpy(&r, bytes.data() + at, sizeof r);
    at += sizeof r;
    if (bytes.size() - at < r.path_length + r.path2_length + r.data_length) {
      ADD_FAILURE() << "journal ends inside a record";
      break;
    }
    const std::string path = bytes.substr(at, r.path_length);
    at += r.path_length;
    const std::string path2 = bytes.substr(at, r.path2_length);
    at += r.path2_length;
    std::string data = bytes.substr(at, r.data_length);
    at += r.data_length;
    ++report.cut_at;
    switch (r.op) {
      case 'N':
        report.told += data;
        break;
      case 'O':
        by_inode[r.ino] = id_of(path);
        break;
      case 'C': {
        // A created file gets a new id even if its name or inode was used before, which keeps its
        // bytes apart from the older file's.
        const int id = next_id++;
        files[id];
        live[path] = id;
        by_inode[r.ino] = id;
        names.push_back({NameChange::kAdd, folder_of(path), path, id});
        break;
      }
      case 'W':
      case 'T':
        if (by_inode.count(r.ino))
          files[by_inode[r.ino]].pending.push_back({r.op == 'T', r.offset, std::move(data)});
        break;
      case 'S':
        if (by_inode.count(r.ino)) {
          File& f = files[by_inode[r.ino]];
          // Applied in the order written, since later writes may overlap earlier ones or follow a
          // truncation.
          for (const Change& c : f.pending) apply(f.safe, c, c.data.size());
          f.pending.clear();
        }
        break;
      case 'K':
        if (by_inode.count(r.ino)) {
          File& f = files[by_inode[r.ino]];
          // The record has the file's whole content, so it replaces the bytes instead of adding to
          // them.
          f.safe = std::move(data);
          f.pending.clear();
        }
        break;
      case 'D':
        // Marks only the changes replayed so far; a name changed in this folder later needs
        // another sync.
        for (NameChange& n : names)
          if (n.folder == path) n.safe = true;
        break;
      case 'R': {
        // Paths below a renamed folder are not rewritten in this model, so such a record fails the
        // test.
        if (r.offset != 0) {
          ADD_FAILURE() << "a folder was renamed: " << path << " to " << path2;
          break;
        }
        const int id = id_of(path);
        live.erase(path);
        live[path2] = id;
        // Two separate changes, so a cut may leave the file under both names, one of them or
        // neither.
        names.push_back({NameChange::kRemove, folder_of(path), path, id});
        names.push_back({NameChange::kAdd, folder_of(path2), path2, id});
        break;
      }
      case 'U': {
        const int id = id_of(path);
        live.erase(path);
        names.push_back({NameChange::kRemove, folder_of(path), path, id});
        break;
      }
      case 'M':
        names.push_back({NameChange::kAddFolder, folder_of(path), path, -1});
        break;
      case 'X':
        names.push_back({NameChange::kRemoveFolder, folder_of(path), path, -1});
        break;
      default:
        ADD_FAILURE() << "journal record of unknown kind " << int(r.op);
        return report;
    }
  }

  // The names the disk holds: the snapshot's, then every safe change and, at random,
  // the others.
  std::map<std::string, int> kept;
  // Both loops walk the same sorted map, so counting again from 0 gives the ids handed out above.
  int first_id = 0;   // the snapshot's files have the first ids, in the same order
  for (const auto& entry : before.files) kept[entry.first] = first_id++;
  std::set<std::string> folders = before.folders;
  std::bernoulli_distribution coin(0.5);
  for (const NameChange& n : names) {
    if (!n.safe && !coin(random)) {
      ++report.names_lost;
      continue;
    }
    switch (n.kind) {
      case NameChange::kAdd: kept[n.path] = n.id; break;
      case NameChange::kRemove:
        // The id is compared because the name may belong to another file here: if a move onto x
        // was lost and the later removal of x was kept, the older x stays.
        if (auto it = kept.find(n.path); it != kept.end() && it->second == n.id) kept.erase(it);
        break;
      case NameChange::kAddFolder: folders.insert(n.path); break;
      case NameChange::kRemoveFolder: folders.erase(n.path); break;
    }
  }

  // The bytes each file holds: what was synced, then each later write kept, lost or torn.
  std::uniform_int_distribution<int> fate(0, 2);
  std::map<int, std::string> contents;
  for (auto& [id, f] : files) {
    std::string b = f.safe;
    for (const Change& c : f.pending) {
      const int what = fate(random);
      if (what == 0) {
        ++report.writes_lost;
      } else if (what == 1 || c.truncate || c.data.size() < 2) {
        apply(b, c, c.data.size());
      } else {
        ++report.writes_torn;
        // Keeps a leading part and drops at least one byte: a 10-byte write leaves 1 to 9.
        apply(b, c, std::uniform_int_distribution<std::size_t>(1, c.data.size() - 1)(random));
      }
    }
    contents[id] = std::move(b);
  }

  auto reachable = [&](const std::string& path) {
    // A folder that was lost takes everything below it along, so each parent up to the root must
    // have survived.
    for (std::string f = folder_of(path); f.size() > root.size(); f = folder_of(f))
      if (!folders.count(f)) return false;
    return true;
  };
  for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
  for (const std::string& f : folders)
    if (f.size() > root.size() && reachable(f + "/x")) fs::create_directories(f);
  // Two names may share an id when half of a move was lost; both then get the same bytes.
  for (const auto& [path, id] : kept) {
    if (!reachable(path)) continue;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents[id];
  }
  return report;
}

}  // namespace power_cut
