// Macro tables and the expansion of @@NAME references in a text.
//
// A MacroTable holds the name/value texts of the message being prepared on one channel.
// It owns copies of every text set; entries are never removed or reordered. Every table
// starts with the seed entry JUNKMACRO. Names are compared without regard to case (ASCII
// letters only: "Name", "NAME" and "name" are one macro, which keeps the spelling it was
// first set with). Look-up is a linear search from the seed entry. A value set again keeps
// its block when the new text fits in it.
//
// A value is either macro text (set_macro: references and tildes inside it are expanded
// like the form's own, after its first byte) or literal text (set_literal_macro: what the
// host filled in from stored data, inserted as it is, nothing inside it expanded again).
// Setting a value again gives it the kind of the routine that set it.
//
// expand_text works in place in the caller's buffer; a replacement that would bring the
// running estimate to the limit fails, so a text that starts shorter than the limit stays
// shorter than it. The buffer needs room for limit bytes and for the longer failure text
// with its terminator (kExpandFailureRoom bytes).
#pragma once

#include <cstddef>
#include <cstdint>

struct MacroEntry {
  char* name;
  char* value;
  uint16_t literal;   // 1: the value is inserted as it is; 0: it is expanded in its turn
};
static_assert(offsetof(MacroEntry, name) == 0);
static_assert(offsetof(MacroEntry, value) == 8);
static_assert(offsetof(MacroEntry, literal) == 16);
static_assert(sizeof(MacroEntry) == 24);

struct MacroTable {
  uint16_t count;
  MacroEntry** entries;
};
static_assert(offsetof(MacroTable, count) == 0);
static_assert(offsetof(MacroTable, entries) == 8);
static_assert(sizeof(MacroTable) == 16);

inline constexpr std::size_t kMaxMacroName = 63;
inline constexpr std::size_t kExpandFailureRoom = 29;
inline constexpr const char* kNotDefined = "<Not defined>";
inline constexpr const char* kNameTooLong = "Macro name too long.";
inline constexpr const char* kTooLarge = "Message too large to expand.";

// A new table holding only the seed entry; allocation failure aborts with a message.
MacroTable* create_macro_table();
// Gives name a copy of value: replaces the value of an existing entry in place, or appends a
// new last entry. value may be a text the table itself holds.
void set_macro(MacroTable* table, const char* name, const char* value);
// set_macro for a caller that sets the same names again and again (the recipient macros of
// a bulk send): when entry slot holds name it is used without a search, which is the entry
// set_macro finds, as a table never holds a name twice; otherwise set_macro.
void set_macro_at(MacroTable* table, uint16_t slot, const char* name, const char* value);
// set_macro and set_macro_at for a value that is literal text: expand_text copies it into
// the text without looking inside it.
void set_literal_macro(MacroTable* table, const char* name, const char* value);
void set_literal_macro_at(MacroTable* table, uint16_t slot, const char* name, const char* value);
// The value of name, or kNotDefined; valid until name is set again or the table is freed.
const char* macro_value(MacroTable* table, const char* name);
// 1 when an entry has that name, else 0.
int16_t macro_defined(MacroTable* table, const char* name);
// The entry that has that name, or nullptr; valid until the table is freed.
const MacroEntry* macro_entry(MacroTable* table, const char* name);
// Releases every text, entry, the entry array and the table; nullptr is ignored.
void free_macro_table(MacroTable* table);
// Expands every @@NAME reference and tilde escape of text in place, marking the first byte
// of each inserted value with bit 7; a literal value is passed over whole, the others are
// scanned from their second byte. 1 on success; 0 when text now holds kNameTooLong or
// kTooLarge.
int16_t expand_text(MacroTable* table, char* text, uint16_t limit);
// From position, the next reference whose name is not empty, at most 63 characters and
// undefined: copies it into name (64 bytes) and returns the position after it; at the
// end, name is empty and the terminator's position is returned.
char* next_blank(MacroTable* table, char* position, char* name);
