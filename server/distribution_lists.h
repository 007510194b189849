// Distribution lists as the board and the sysop tool see them: the .DIS files of the lists
// folder, read by the very rules a send to a list (the forms module's D) reads them by,
// and the text of a new one.
//
// A list file is "KEY=name" on line 1 (empty: any sender may use it), "COST=credits" on
// line 2, then one user-ID a line. Guarantees: reading never changes a file; a file that
// is not a list (no '=' on line 1 or 2) is reported as such, not skipped silently; a
// list's name is its file name without ".DIS", upper-cased, and only a plain name (letters,
// digits, '-' and '_', 1 to 8 characters) is ever written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

struct DistributionList {
  std::string name;                    // SALES for SALES.DIS
  bool usable = true;                  // false: line 1 or 2 has no '=' (no send can use it)
  std::string key;                     // "" when any sender may use it
  int32_t cost = 0;
  std::vector<std::string> members;    // user-IDs as written, trimmed as a send trims them
};

// Every .DIS file directly in folder, by name; empty when the folder cannot be read.
std::vector<DistributionList> read_distribution_lists(const std::filesystem::path& folder);
// The list of that name (any case); nullopt when there is no such file.
std::optional<DistributionList> read_distribution_list(const std::filesystem::path& folder,
                                                       std::string_view name);

// A name a list file may be written under (see above).
bool plain_list_name(std::string_view name);
// The file's text for a list: the key and cost lines, then the members, one a line.
std::string distribution_list_text(const DistributionList& list);

}  // namespace server
