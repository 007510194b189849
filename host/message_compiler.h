// The message-file compiler: reads a message source (docs/MESSAGES.md describes the
// format), checks every message text, and writes the compiled file that modules open
// with host_open_messages; and reads a compiled file back.
//
// Compiled file layout (all integers little-endian):
//   0 magic "TORVAMCV" (8) | 8 version (u16) = 1 | 10 reserved (u16) = 0
//   12 message count (u32) | 16 option count (u32) | 20 payload length (u32)
//   24 payload checksum (u32, FNV-1a) | 28 payload
// Payload: every message as number (u16), length (u32), text bytes; then every option as
// number (u16), type (u8: 'c', 't' or 'l'), length (u32), value bytes. Texts carry CR
// as their line end and no terminator.
//
// Guarantees: a source or compiled file with a fault is refused as a whole, with an
// error that names the message or option and the source line; a source that lacks an
// option its module requires is refused naming the option; the compiled file is
// written to a temporary name and renamed, so a reader never sees half a file.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host::messages {

// One conversion of a message text: its place in the text and what it takes.
struct Conversion {
  enum Kind : char { kText = 's', kInt = 'd', kLong = 'l', kChar = 'c', kPercent = '%' };
  Kind kind;
  char letter;             // the conversion letter as written: s d i u c %
  std::string flags;       // flags, width and precision as written ("-10", ".5")
  std::size_t begin;       // offset of the '%'
  std::size_t end;         // offset after the conversion letter
};

// The conversions of a text, in order. False with a reason for an unknown or
// incomplete conversion (a '%' at the end, "%q", "%*d", a width above 999).
bool parse_conversions(std::string_view text, std::vector<Conversion>* out, std::string* error);

struct Option {
  char type;               // 'c' char, 't' text, 'l' long
  std::string value;
};

struct MessageSet {
  std::map<int, std::string> messages;
  std::map<int, Option> options;
  std::map<int, std::string> names;   // from the source only; the compiled file has none
};

// A message's name: an upper-case letter, then upper-case letters, digits and '_', at most
// 40 characters. Each name is given to one message at most.
bool is_message_name(std::string_view text);

// Parse a message source. False with "line N: ..." naming the message or option at fault.
bool parse_source(std::string_view source, MessageSet* out, std::string* error);

std::string encode_compiled(const MessageSet& set);
bool decode_compiled(std::string_view bytes, MessageSet* out, std::string* error);

// An option a module cannot do without: present, of this type, and for a key (a text
// that grants a right) not empty, since an empty key is held by everyone.
struct RequiredOption {
  int number;
  char type;               // 'c', 't' or 'l'
  bool key;                // an empty text is refused
  const char* role;        // named in the error: "the edit key"
};

// False with "option N (role) ..." for the first required option that is missing, of
// another type, or an empty key.
bool check_required_options(const MessageSet& set, std::span<const RequiredOption> required,
                            std::string* error);

// Read the compiled file at path and check it as a source is checked: whole, and holding
// every required option. False with a reason naming the file and what is at fault.
bool check_compiled_file(const std::string& path, std::span<const RequiredOption> required,
                         std::string* error);

// Compile source_path into target_path. False with a reason, and the target untouched,
// when the source cannot be read, has a fault or lacks a required option.
bool compile_file(const std::string& source_path, const std::string& target_path,
                  std::string* error, std::span<const RequiredOption> required = {});

}  // namespace host::messages
