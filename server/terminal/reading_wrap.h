// Mail shown on a screen narrower than it was written for: the mail reader re-wraps a
// message for display when one of its lines would not fit, so that a terminal never breaks
// a word in two ("w / as discussed"). The stored message is never changed.
//
// The rule: lines end with CR (an LF beside it is dropped). A paragraph is a run of lines
// that are neither blank nor quoted and does not begin with a space; its lines are joined
// with one space and broken again at the last space that fits, a word longer than a whole
// line cut at the limit. Blank lines stay. A quoted line (up to three letters or digits
// and '>', as replies quote, or '>' alone, after optional spaces) and a line that begins
// with a space stay lines of their own, only broken at spaces when they are too wide.
//
// Guarantees: a text whose every line fits comes back as it was; otherwise no line of the
// result is longer than columns, and the words are those of the text, in its order.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace server {

std::string wrap_for_reading(std::string_view text, std::size_t columns);

}  // namespace server
