// Internet messages as bytes: the RFC 5322 message a board message goes out as (built with
// GMime), and what a message from outside holds (parsed with GMime, HTML read as text with
// libxml2's HTML parser). The host's own; safe on any thread once mime_init has run.
//
// Guarantees: every header value given to build_message is one line of printable text
// (header_value made it so), non-ASCII encoded as RFC 2047 words; the built message has
// CR LF line ends. parse_message never fails on a message GMime can read: a part it cannot
// decode is left out.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace host::mime {

void mime_init();   // once per process; any later call does nothing

// A value for one header line: CR, LF and other control characters become spaces,
// runs of blanks one, cut to max bytes (never inside a UTF-8 character).
std::string header_value(std::string_view text, std::size_t max = 200);
// The board's code page 437 to UTF-8, and back ('?' for what 437 lacks).
std::string utf8_from_board(std::string_view text);
std::string board_from_utf8(std::string_view text);

struct Outgoing {
  std::string from_name, from_address;   // UTF-8
  std::string to_address;
  std::string subject;                   // UTF-8
  std::string text;                      // UTF-8, lines ending in LF
  std::string message_id;                // without the angle brackets
  std::time_t date = 0;
  bool has_file = false;
  std::string file_name;                 // UTF-8
  std::string file_bytes;
};
std::string build_message(const Outgoing& message);

struct Incoming {
  std::string from;       // the first From address
  std::string to;         // the To addresses, as "a@b, c@d"
  std::string subject;    // UTF-8
  std::string text;       // UTF-8: the first plain-text part, else the first HTML part as text
  bool has_file = false;  // the first attachment
  std::string file_name;
  std::string file_bytes;
};
// False with a reason when the bytes are not an internet message: GMime finds no header
// block, or it has no From address.
bool parse_message(std::string_view bytes, Incoming* out, std::string* why);

}  // namespace host::mime
