// Any text, limit and macros through expand_text. Input: limit (2 bytes), then the text,
// then name/value pairs, all NUL-separated. The buffer is exactly the size the caller must
// provide, so any write past it is a finding. On success a text that started shorter than
// the limit is still shorter; on failure the text is one of the two failure texts.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "macro/macro_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input = split_fuzz_input(data, size);
  const std::string& text = input.texts[0];
  const uint16_t limit = input.number;

  MacroTable* table = create_macro_table();
  for (std::size_t i = 1; i + 1 < input.texts.size(); i += 2) {
    set_macro(table, input.texts[i].c_str(), input.texts[i + 1].c_str());
  }

  std::size_t room = std::max<std::size_t>(text.size() + 1, limit) + kExpandFailureRoom;
  std::vector<char> buffer(room);
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);

  int16_t result = expand_text(table, buffer.data(), limit);
  std::size_t length = strnlen(buffer.data(), room);
  if (length == room) std::abort();
  if (result == 1) {
    if (text.size() < limit && length >= limit) std::abort();
  } else if (result == 0) {
    if (std::strcmp(buffer.data(), kNameTooLong) != 0 && std::strcmp(buffer.data(), kTooLarge) != 0) {
      std::abort();
    }
  } else {
    std::abort();
  }
  free_macro_table(table);
  return 0;
}
