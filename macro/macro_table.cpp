// The macro table: a counted array of owned name/value copies, each marked literal or not,
// searched linearly from the seed entry, names compared without regard to case.
#include "macro/macro_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kSeedName = "JUNKMACRO";
constexpr const char* kSeedValue = "JUNKMACRO's value is right here";

[[noreturn]] void out_of_memory(const char* what) {
  std::fprintf(stderr, "torva macro engine: out of memory while %s\n", what);
  std::abort();
}

void* zeroed(std::size_t size, const char* what) {
  void* block = std::calloc(1, size);
  if (block == nullptr) out_of_memory(what);
  return block;
}

char* copy_text(const char* text, const char* what) {
  std::size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy == nullptr) out_of_memory(what);
  std::memcpy(copy, text, size);
  return copy;
}

unsigned char fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

// Equality of two names with ASCII letters compared without regard to case; the same in
// every locale.
bool same_name(const char* a, const char* b) {
  auto* x = reinterpret_cast<const unsigned char*>(a);
  auto* y = reinterpret_cast<const unsigned char*>(b);
  for (; fold(*x) == fold(*y); ++x, ++y) {
    if (*x == 0) return true;
  }
  return false;
}

// The first entry whose name equals name, or nullptr.
MacroEntry* find_entry(MacroTable* table, const char* name) {
  for (uint16_t i = 0; i < table->count; ++i) {
    if (same_name(table->entries[i]->name, name)) return table->entries[i];
  }
  return nullptr;
}

// Appends a new entry named name with no value yet.
MacroEntry* append_entry(MacroTable* table, const char* name) {
  if (table->count == UINT16_MAX) {
    std::fprintf(stderr, "torva macro engine: macro table full (%u entries)\n", table->count);
    std::abort();
  }
  std::size_t slots = std::size_t(table->count) + 1;
  auto** grown = static_cast<MacroEntry**>(std::realloc(table->entries, slots * sizeof(MacroEntry*)));
  if (grown == nullptr) out_of_memory("growing a macro table");
  table->entries = grown;
  auto* entry = static_cast<MacroEntry*>(zeroed(sizeof(MacroEntry), "adding a macro"));
  entry->name = copy_text(name, "adding a macro");
  table->entries[table->count] = entry;
  ++table->count;
  return entry;
}

// Gives entry a copy of value. A value no longer than the old one goes into the old
// block (memmove: it may be a part of that block); otherwise the copy is made before the
// old value goes, so a value taken from the table itself stays valid while it is copied.
void store_value(MacroEntry* entry, const char* value) {
  const std::size_t size = std::strlen(value) + 1;
  if (entry->value != nullptr && std::strlen(entry->value) + 1 >= size) {
    std::memmove(entry->value, value, size);
    return;
  }
  char* copy = copy_text(value, "setting a macro");
  std::free(entry->value);
  entry->value = copy;
}

}  // namespace

MacroTable* create_macro_table() {
  auto* table = static_cast<MacroTable*>(zeroed(sizeof(MacroTable), "creating a macro table"));
  set_macro(table, kSeedName, kSeedValue);
  return table;
}

namespace {

void set_entry(MacroTable* table, const char* name, const char* value, uint16_t literal) {
  MacroEntry* entry = find_entry(table, name);
  if (entry == nullptr) entry = append_entry(table, name);
  store_value(entry, value);
  entry->literal = literal;
}

void set_entry_at(MacroTable* table, uint16_t slot, const char* name, const char* value, uint16_t literal) {
  if (slot < table->count && same_name(table->entries[slot]->name, name)) {
    store_value(table->entries[slot], value);
    table->entries[slot]->literal = literal;
    return;
  }
  set_entry(table, name, value, literal);
}

}  // namespace

void set_macro(MacroTable* table, const char* name, const char* value) { set_entry(table, name, value, 0); }

void set_macro_at(MacroTable* table, uint16_t slot, const char* name, const char* value) {
  set_entry_at(table, slot, name, value, 0);
}

void set_literal_macro(MacroTable* table, const char* name, const char* value) {
  set_entry(table, name, value, 1);
}

void set_literal_macro_at(MacroTable* table, uint16_t slot, const char* name, const char* value) {
  set_entry_at(table, slot, name, value, 1);
}

const char* macro_value(MacroTable* table, const char* name) {
  MacroEntry* entry = find_entry(table, name);
  return entry == nullptr ? kNotDefined : entry->value;
}

int16_t macro_defined(MacroTable* table, const char* name) {
  return find_entry(table, name) == nullptr ? 0 : 1;
}

const MacroEntry* macro_entry(MacroTable* table, const char* name) { return find_entry(table, name); }

void free_macro_table(MacroTable* table) {
  if (table == nullptr) return;
  for (uint16_t i = 0; i < table->count; ++i) {
    std::free(table->entries[i]->name);
    std::free(table->entries[i]->value);
    std::free(table->entries[i]);
  }
  std::free(table->entries);
  std::free(table);
}
