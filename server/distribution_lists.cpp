// Reading and writing distribution list files; see distribution_lists.h.
#include "server/distribution_lists.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "forms/distribution_file.h"

namespace server {

namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The extension keeps its dot and is compared in upper case, so sales.dis counts as well as
// SALES.DIS. A file called just ".dis" has no extension to std::filesystem and is passed over.
bool has_list_extension(const std::filesystem::path& file) {
  return upper(file.extension().string()) == kDistributionExtension;
}

// A user-ID line as the send trims it: spaces at both ends, then every character at the
// end that is not a letter or digit; fewer than two characters left names nobody.
std::string member_of(std::string line) {
  // On a line of spaces only, the search gives npos and everything is erased; npos + 1 then wraps
  // to 0 in the next erase, so the line simply ends up empty.
  line.erase(0, line.find_first_not_of(' '));
  line.erase(line.find_last_not_of(' ') + 1);
  while (line.size() > 1 && !std::isalnum(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line.size() < 2 ? std::string() : line;
}

// Returns nullopt only when the file cannot be opened. A bad header still gives a list, with its
// name set and usable false, so a caller can show it.
std::optional<DistributionList> read_file(const std::filesystem::path& file) {
  const std::unique_ptr<FILE, int (*)(FILE*)> stream(std::fopen(file.c_str(), "r"), &std::fclose);
  if (!stream) return std::nullopt;
  DistributionList list;
  list.name = upper(file.stem().string());
  char line[kDistributionLineSize] = {};
  // Lines count from 1 because the first two are the key and the cost. From the third on, " BOB. "
  // is kept as "BOB", while a lone "-" is dropped.
  for (int number = 1; read_distribution_line(stream.get(), line) != 0; ++number) {
    if (number <= 2) {
      const char* field = distribution_field(line);
      if (field == nullptr) {
        list.usable = false;
        list.members.clear();
        return list;
      }
      if (number == 1) list.key = field;
      else list.cost = distribution_cost(field);
      continue;
    }
    std::string member = member_of(line);
    if (!member.empty()) list.members.push_back(std::move(member));
  }
  return list;
}

}  // namespace

std::vector<DistributionList> read_distribution_lists(const std::filesystem::path& folder) {
  std::vector<DistributionList> lists;
  std::error_code ec;
  // Passing ec makes a folder that cannot be opened an empty range instead of an exception, hence
  // an empty result.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec) || !has_list_extension(entry.path())) continue;
    if (auto list = read_file(entry.path())) lists.push_back(std::move(*list));
  }
  // Directory iteration has no defined order, so the sort is what makes the result stable.
  std::sort(lists.begin(), lists.end(),
            [](const DistributionList& a, const DistributionList& b) { return a.name < b.name; });
  return lists;
}

std::optional<DistributionList> read_distribution_list(const std::filesystem::path& folder,
                                                       std::string_view name) {
  if (!plain_list_name(name)) return std::nullopt;
  // The name is compared with upper-cased stems, not joined into a path, so "sales" finds
  // Sales.dis on a case-sensitive file system too; the first match wins.
  const std::string wanted = upper(name);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec) || !has_list_extension(entry.path())) continue;
    if (upper(entry.path().stem().string()) == wanted) return read_file(entry.path());
  }
  return std::nullopt;
}

bool plain_list_name(std::string_view name) {
  if (name.empty() || name.size() > 8) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

// The name is not part of the text. An empty key, cost 5 and member BOB give
// "KEY=\nCOST=5\nBOB\n".
std::string distribution_list_text(const DistributionList& list) {
  std::string text = "KEY=" + list.key + "\nCOST=" + std::to_string(list.cost) + "\n";
  for (const auto& member : list.members) text += member + "\n";
  return text;
}

}  // namespace server
