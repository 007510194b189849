#include "tests/power_cut/power_cut.h"

#include "tests/power_cut/power_cut_journal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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

// A name made or removed in one folder (folders are known by number, so a folder moved
// keeps its names), or a folder moved, which the disk keeps whole or not at all.
struct NameChange {
  enum Kind { kAdd, kRemove, kMoveFolder } kind = kAdd;
  int folder = 0;    // where the name is made or removed; a move's new folder
  std::string leaf;
  bool is_folder = false;   // what the name names: a folder's number or a file's
  int id = -1;
  bool safe = false;
  int old_folder = -1;   // of a move: the old folder and name, and whether that folder was synced after it
  std::string old_leaf;
  bool old_safe = true;
};

using Name = std::pair<int, std::string>;   // folder, leaf
struct Named {
  bool is_folder;
  int id;
  bool operator==(const Named&) const = default;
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
  std::map<std::string, int> live;      // every file's name as the process last saw it
  std::map<std::string, int> folders;   // every folder's, root included (0)
  std::map<uint64_t, int> by_inode;
  std::map<Name, Named> kept;           // what the snapshot held, then what the disk keeps
  std::vector<NameChange> names;
  int next_id = 0;
  int next_folder = 0;
  folders[root] = next_folder++;
  auto leaf_of = [](const std::string& path) { return fs::path(path).filename().string(); };
  // A folder's number; one the journal did not see made was there already.
  std::function<int(const std::string&)> folder_id = [&](const std::string& path) {
    auto it = folders.find(path);
    if (it != folders.end()) return it->second;
    const int parent = path.size() > root.size() ? folder_id(folder_of(path)) : 0;
    const int id = next_folder++;
    folders[path] = id;
    kept[{parent, leaf_of(path)}] = {true, id};
    return id;
  };
  for (const std::string& folder : before.folders) folder_id(folder);
  for (const auto& [path, bytes] : before.files) {
    files[next_id].safe = bytes;
    kept[{folder_id(folder_of(path)), leaf_of(path)}] = {false, next_id};
    live[path] = next_id++;
  }
  auto id_of = [&](const std::string& path) {
    auto it = live.find(path);
    if (it != live.end()) return it->second;
    live[path] = next_id;   // a file the journal did not see made
    kept[{folder_id(folder_of(path)), leaf_of(path)}] = {false, next_id};
    return next_id++;
  };
  auto name_change = [&](NameChange::Kind kind, const std::string& path, bool is_folder, int id) {
    NameChange n;
    n.kind = kind;
    n.folder = folder_id(folder_of(path));
    n.leaf = leaf_of(path);
    n.is_folder = is_folder;
    n.id = id;
    names.push_back(n);
  };
  // Every name under `old_path` is under `new_path` now.
  auto moved = [](std::map<std::string, int>& paths, const std::string& old_path, const std::string& new_path) {
    std::map<std::string, int> out;
    for (const auto& [path, id] : paths) {
      const bool under = path == old_path || (path.starts_with(old_path) && path[old_path.size()] == '/');
      out[under ? new_path + path.substr(old_path.size()) : path] = id;
    }
    paths.swap(out);
  };

  const std::string bytes = slurp(journal);
  // The record starts at or after `from`; the cut falls before one of them, or at the end.
  // A record the kill stopped halfway is not in the journal.
  std::vector<std::size_t> starts;
  std::size_t whole = 0;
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
  report.at_end = end == whole;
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
        const int id = next_id++;
        files[id];
        live[path] = id;
        by_inode[r.ino] = id;
        name_change(NameChange::kAdd, path, false, id);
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
          for (const Change& c : f.pending) apply(f.safe, c, c.data.size());
          f.pending.clear();
        }
        break;
      case 'K':
        if (by_inode.count(r.ino)) {
          File& f = files[by_inode[r.ino]];
          f.safe = std::move(data);
          f.pending.clear();
        }
        break;
      case 'D': {
        const int folder = folder_id(path);
        for (NameChange& n : names) {
          if (n.folder == folder) n.safe = true;
          if (n.old_folder == folder) n.old_safe = true;
        }
        break;
      }
      case 'A':
        for (auto& [id, f] : files) {
          for (const Change& c : f.pending) apply(f.safe, c, c.data.size());
          f.pending.clear();
        }
        for (NameChange& n : names) n.safe = n.old_safe = true;
        break;
      case 'R': {
        if (r.offset != 0) {
          NameChange n;
          n.kind = NameChange::kMoveFolder;
          n.folder = folder_id(folder_of(path2));
          n.leaf = leaf_of(path2);
          n.is_folder = true;
          n.id = folder_id(path);
          n.old_folder = folder_id(folder_of(path));
          n.old_leaf = leaf_of(path);
          n.old_safe = n.old_folder == n.folder;
          names.push_back(n);
          moved(folders, path, path2);
          moved(live, path, path2);
          break;
        }
        const int id = id_of(path);
        live.erase(path);
        live[path2] = id;
        name_change(NameChange::kRemove, path, false, id);
        name_change(NameChange::kAdd, path2, false, id);
        break;
      }
      case 'L': {   // the file `path` names gets the name path2 too
        ++report.links;
        const int id = id_of(path);
        live[path2] = id;
        name_change(NameChange::kAdd, path2, false, id);
        break;
      }
      case 'U': {
        const int id = id_of(path);
        live.erase(path);
        name_change(NameChange::kRemove, path, false, id);
        break;
      }
      case 'M': {
        const int id = next_folder++;
        name_change(NameChange::kAdd, path, true, id);
        folders[path] = id;
        break;
      }
      case 'X': {
        const int id = folder_id(path);
        name_change(NameChange::kRemove, path, true, id);
        folders.erase(path);
        break;
      }
      default:
        ADD_FAILURE() << "journal record of unknown kind " << int(r.op);
        return report;
    }
  }

  // The names the disk holds: the snapshot's, then every safe change and, at random,
  // the others.
  std::bernoulli_distribution coin(0.5);
  for (const NameChange& n : names) {
    if (!(n.safe && n.old_safe) && !coin(random)) {
      ++report.names_lost;
      continue;
    }
    const Named named{n.is_folder, n.id};
    switch (n.kind) {
      case NameChange::kAdd: kept[{n.folder, n.leaf}] = named; break;
      case NameChange::kRemove:
        if (auto it = kept.find({n.folder, n.leaf}); it != kept.end() && it->second == named) kept.erase(it);
        break;
      case NameChange::kMoveFolder:
        if (auto it = kept.find({n.old_folder, n.old_leaf}); it != kept.end() && it->second == named) kept.erase(it);
        kept[{n.folder, n.leaf}] = named;
        break;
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
        apply(b, c, std::uniform_int_distribution<std::size_t>(1, c.data.size() - 1)(random));
      }
    }
    contents[id] = std::move(b);
  }

  // Written out from the root down: a folder whose name was lost takes its names along.
  std::map<int, std::vector<std::pair<std::string, Named>>> within;
  for (const auto& [name, named] : kept) within[name.first].push_back({name.second, named});
  for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
  std::set<int> written{0};
  std::function<void(int, const fs::path&)> write_out = [&](int folder, const fs::path& at) {
    for (const auto& [leaf, named] : within[folder]) {
      if (named.is_folder) {
        if (!written.insert(named.id).second) continue;
        fs::create_directory(at / leaf);
        write_out(named.id, at / leaf);
      } else {
        std::ofstream out(at / leaf, std::ios::binary | std::ios::trunc);
        out << contents[named.id];
      }
    }
  };
  write_out(0, root);
  return report;
}

}  // namespace power_cut
