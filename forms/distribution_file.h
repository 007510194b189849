// Reading a distribution file: the list of recipients a bulk send goes to.
//
// A distribution file is a text file. Line 1 is "any text=KEY", line 2 "any text=COST",
// every further line one user-ID. This unit holds the pure rules for it, with no host
// service behind them, so they can be checked and fuzzed on their own:
//  - Lines are read at most 99 characters at a time into the channel's 100-byte
//    distribution line; the rest of a longer line is read as the next line. A line ends
//    at LF, CR or CR LF, and the line end is never part of what a line holds nor counted
//    in its length: only a line of more than 99 characters is split.
//  - The field of line 1 or 2 is what follows the first '=', without leading and trailing
//    spaces; a line without '=' makes the file unusable.
//  - The cost is a signed decimal (leading blanks and a sign allowed, reading stops at the
//    first non-digit, no digits give 0), held to the 32-bit range instead of overflowing.
//  - A list name a user types is acceptable only as a relative path that stays where it
//    is put: no absolute path, no drive letter, no ".." part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr std::size_t kDistributionLineSize = 100;   // 99 characters and the terminator
inline constexpr const char* kDistributionExtension = ".DIS";

// Read the next piece of a line (at most 99 characters) into line, its line end dropped.
// 1 when something was read, 0 at the end of the file (line is then empty).
[[nodiscard]] int16_t read_distribution_line(FILE* stream, char* line);

// The field after the first '=' of line 1 or 2, trimmed in place; nullptr without '='.
char* distribution_field(char* line);

// The cost a field names; see the rules above.
int32_t distribution_cost(const char* field);

// 1 when a typed list name may be opened: relative, no drive letter, no ".." part, no
// control character, not empty.
[[nodiscard]] int16_t distribution_name_acceptable(const char* name);

// The file name for a typed list name: the name itself, with ".DIS" appended when it holds
// no '.'. 0 (and out empty) when the result would not fit out_size bytes.
[[nodiscard]] int16_t distribution_file_name(const char* typed, char* out, std::size_t out_size);
