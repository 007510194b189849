// The columns of the board's lists of callers (who is online, the user list, the last
// callers), laid out alike: two blanks in front, a heading row, each column as wide as
// its longest entry and one blank after it, the user-ID cut first when the screen is
// narrow.
//
// Guarantees: a row is never wider than the columns it is laid out for (from 36 up); a
// cell is cut to its column, never wrapped.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace server {

inline constexpr std::size_t kListIndent = 2;
inline constexpr std::size_t kListMaxId = 29;   // a whole user-ID

// text cut or filled with blanks to width, and the blank that ends the column.
inline std::string list_cell(std::string_view text, std::size_t width) {
  std::string cell(text.substr(0, std::min(text.size(), width)));
  cell.append(width - cell.size(), ' ');
  return cell + " ";
}

// The width of a column holding heading and the longest of the entries, at most limit.
template <typename Entries, typename Text>
std::size_t list_column_width(std::string_view heading, const Entries& entries, Text text, std::size_t limit) {
  std::size_t width = heading.size();
  for (const auto& e : entries) width = std::max(width, std::string_view(text(e)).size());
  return std::min(width, limit);
}

// What is left for the user-ID of a row of columns whose other cells take fixed (their
// blanks included): at least the heading's width, at most wanted.
inline std::size_t list_id_width(std::size_t columns, std::size_t fixed, std::size_t wanted) {
  const std::size_t room = columns > kListIndent + fixed + 1 ? columns - kListIndent - fixed - 1 : 0;
  return std::max<std::size_t>(std::min(wanted, room), 7);
}

}  // namespace server
