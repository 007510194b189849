// The scanner for blanks: references whose names the table does not hold. It reads the
// text only, and treats a marked byte like any other byte that is not part of a name.
#include <cstring>

#include "macro/macro_table.h"
#include "macro/name_scan.h"

char* next_blank(MacroTable* table, char* position, char* name) {
  auto* p = reinterpret_cast<unsigned char*>(position);
  while (*p != 0) {
    if (*p == macro::kTilde) {
      p += p[1] == 0 ? 1 : 2;
      continue;
    }
    if (!macro::starts_reference(p)) {
      ++p;
      continue;
    }
    unsigned char* first = p + 2;
    std::size_t n = macro::name_run(first);
    p = first + n;
    if (n == 0 || n > kMaxMacroName) continue;
    std::memcpy(name, first, n);
    name[n] = 0;
    if (macro_defined(table, name) == 0) return reinterpret_cast<char*>(p);
  }
  name[0] = 0;
  return reinterpret_cast<char*>(p);
}
