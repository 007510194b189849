// Fitting the board's own texts to a caller's screen: a line longer than the screen
// allows is broken at its last space before the limit (the space becomes the line end),
// or, for a word longer than a whole line, cut at the limit. Line ends (CR or LF) and
// ANSI escape sequences take no column; a CR LF pair is one line end. The column a text
// starts at is carried from call to call, so a prompt and its continuation fit together.
//
// Guarantees: no printed line takes more than width - 1 columns (the last column stays
// free, so no terminal wraps by itself); nothing but spaces is dropped or changed; a text
// that already fits comes back as it was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The host exports what this header declares (host/torva_host.map).
#pragma GCC visibility push(default)
namespace host {

// Columns a line may take at a screen width: width - 1, at least 10 (a narrower setting
// is taken as 11).
std::size_t usable_columns(int width);

// text fitted to the columns; *column is where the text starts and, on return, where it ends.
// line_end is inserted where a line is broken ("\r" for host texts, "\n" before translation).
std::string fit_to_screen(std::string_view text, std::size_t columns, std::size_t* column,
                          std::string_view line_end);

// Where the cursor is after text that started at column (line ends and escapes counted
// as above), for output that was not fitted.
std::size_t column_after(std::string_view text, std::size_t column);

}  // namespace host
#pragma GCC visibility pop
