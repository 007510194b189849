// In-place expansion of @@NAME references, tilde escapes and insertion marks.
//
// Invariants while the cursor p moves through the text:
//  (1) length is the text's real length (terminator excluded); estimate is never below it.
//  (2) estimate only grows by a value's length less its name's, and a growth that reaches
//      limit fails, so a text that starts shorter than limit never reaches limit bytes.
//  (3) scanning resumes at the second byte of an inserted value: its first byte carries
//      the mark, which makes it no at-sign, tilde, letter or digit. A literal value is
//      passed over whole: no byte of it is ever scanned.
#include <cstring>

#include "macro/macro_table.h"
#include "macro/name_scan.h"

namespace {

int16_t fail(char* text, const char* failure) {
  std::memcpy(text, failure, std::strlen(failure) + 1);
  return 0;
}

}  // namespace

int16_t expand_text(MacroTable* table, char* text, uint16_t limit) {
  auto* const start = reinterpret_cast<unsigned char*>(text);
  std::size_t length = std::strlen(text);
  std::size_t estimate = length;
  unsigned char* p = start;

  for (;;) {
    p = reinterpret_cast<unsigned char*>(std::strpbrk(reinterpret_cast<char*>(p), "~@"));
    if (p == nullptr) return 1;
    if (*p == macro::kTilde) {
      std::size_t rest = length - std::size_t(p - start);  // tilde and what follows it
      std::memmove(p, p + 1, rest);                          // terminator included
      --length;
      --estimate;
      if (*p == 0) return 1;
      ++p;
      continue;
    }
    if (!macro::starts_reference(p)) {
      ++p;
      continue;
    }

    unsigned char* s = p;
    std::size_t n = macro::name_run(s + 2);
    if (n > kMaxMacroName) return fail(text, kNameTooLong);
    char name[kMaxMacroName + 1];
    std::memcpy(name, s + 2, n);
    name[n] = 0;

    const MacroEntry* entry = macro_entry(table, name);
    const char* value = entry != nullptr ? entry->value : kNotDefined;
    const bool literal = entry != nullptr && entry->literal != 0;
    std::size_t value_length = std::strlen(value);
    if (value_length > n) {
      estimate += value_length - n;
      if (estimate >= limit) return fail(text, kTooLarge);
    }

    unsigned char* after = s + 2 + n;
    std::size_t tail = length - std::size_t(after - start) + 1;  // terminator included
    std::memmove(s + value_length, after, tail);
    std::memcpy(s, value, value_length);
    length = length + value_length - (n + 2);

    if (*s == 0) return 1;
    *s |= 0x80;
    p = literal && value_length > 0 ? s + value_length : s + 1;
  }
}
