// Any text and defined names through next_blank, scanned from the start to the end as the
// blank-filling dialogue does. Input: 2 ignored bytes, then the text, then names, all
// NUL-separated. Every returned position lies inside the text and moves forward; a reported
// name has 1 to 63 letters and digits, stands right before the position after two at-signs
// and is not defined; the empty name comes only at the terminator; the text is unchanged.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "macro/macro_table.h"

namespace {

bool letters_and_digits(const char* name, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input = split_fuzz_input(data, size);
  MacroTable* table = create_macro_table();
  for (std::size_t i = 1; i < input.texts.size(); ++i) set_macro(table, input.texts[i].c_str(), "v");

  std::string text = input.texts[0];
  const std::string before = text;
  char* const terminator = text.data() + text.size();
  char* position = text.data();
  for (;;) {
    char name[kMaxMacroName + 1];
    std::memset(name, 0x55, sizeof name);
    char* next = next_blank(table, position, name);
    if (next < position || next > terminator) std::abort();
    std::size_t n = strnlen(name, sizeof name);
    if (n == sizeof name) std::abort();
    if (n == 0) {
      if (next != terminator) std::abort();
      break;
    }
    if (n > kMaxMacroName || !letters_and_digits(name, n)) std::abort();
    if (next - text.data() < std::ptrdiff_t(n + 2)) std::abort();
    if (std::memcmp(next - n, name, n) != 0 || std::memcmp(next - n - 2, "@@", 2) != 0) std::abort();
    if (macro_defined(table, name) != 0) std::abort();
    position = next;
  }
  if (text != before) std::abort();
  free_macro_table(table);
  return 0;
}
