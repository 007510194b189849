// Word wrapping of the board's own texts; see host/screen_text.h.
#include "host/screen_text.h"

#include <algorithm>

namespace host {
namespace {

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// Length of the escape sequence at text[at] (ESC [ parameters final, or ESC and one byte).
std::size_t escape_length(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return 1;
  if (text[at + 1] != '[') return 2;
  std::size_t i = at + 2;
  while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
  return std::min(i + 1, text.size()) - at;
}

}  // namespace

std::size_t usable_columns(int width) { return static_cast<std::size_t>(std::max(width, 11) - 1); }

std::size_t column_after(std::string_view text, std::size_t column) {
  // Without an escape every byte is a column: count from the last line end. (An escape
  // sequence may hold bytes that would otherwise end a line, so then every byte is read.)
  if (text.find('\x1b') == std::string_view::npos) {
    std::size_t from = text.size();
    while (from > 0 && !is_line_end(text[from - 1])) --from;
    return from == 0 ? column + text.size() : text.size() - from;
  }
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\x1b') {
      i += escape_length(text, i);
      continue;
    }
    column = is_line_end(text[i]) ? 0 : column + 1;
    ++i;
  }
  return column;
}

std::string fit_to_screen(std::string_view text, std::size_t columns, std::size_t* column,
                          std::string_view line_end) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t col = *column;
  // Where the current line may be broken: its last space (replaced by the line end) or,
  // when the text starts in the middle of a line, the text's start (the line end goes
  // before it).
  std::size_t last_space = std::string::npos;   // in out
  std::size_t col_after_space = 0;              // columns the line has after that space
  bool at_start = col > 0;
  auto new_line = [&] {
    col = 0;
    last_space = std::string::npos;
    at_start = false;
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\x1b') {
      const std::size_t n = escape_length(text, i);
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    if (is_line_end(c)) {
      out.push_back(c);
      ++i;
      new_line();
      continue;
    }
    if (col >= columns) {
      if (c == ' ') {
        // A space at the limit ends the line itself.
        out.append(line_end);
        ++i;
        new_line();
        continue;
      }
      if (last_space != std::string::npos) {
        out.replace(last_space, 1, line_end);
        const std::size_t carried = col_after_space;
        new_line();
        col = carried;
      } else if (at_start) {
        out.insert(0, line_end);
        const std::size_t carried = column_after(std::string_view(out).substr(line_end.size()), 0);
        new_line();
        col = carried;
      } else {
        out.append(line_end);   // a word longer than a line
        new_line();
      }
    }
    if (c == ' ') {
      last_space = out.size();
      col_after_space = 0;
    } else if (last_space != std::string::npos) {
      ++col_after_space;
    }
    out.push_back(c);
    ++col;
    ++i;
  }
  *column = col;
  return out;
}

}  // namespace host
