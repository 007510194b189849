// Any keys in the full-screen editor, driven as the board drives it: the caller's buffer of
// exactly the capacity holds the starting text (with no NUL inside when the text is as long
// as the buffer), the keys arrive in the reads the input gives, and a save stores the text
// into that buffer. The text is never longer than capacity - 1 bytes, the save never writes
// past the buffer (the sanitizers see the buffer's end) and always leaves a NUL inside it.
//
// Input: a 16-bit number (the capacity, 2 to 2048, and the screen's size), then
// NUL-separated texts: the starting text, then one read of keys each.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_input.h"
#include "server/terminal/screen_editor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzInput input = split_fuzz_input(data, size);
  const std::size_t capacity = 2 + input.number % 2047;
  const int width = 20 + (input.number >> 11) % 4 * 30;
  const int height = 5 + (input.number >> 13) * 8;

  const std::string& start = input.texts.front();
  auto buffer = std::make_unique<char[]>(capacity);
  std::memset(buffer.get(), 0, capacity);
  std::memcpy(buffer.get(), start.data(), std::min(start.size(), capacity));

  server::ScreenEditor editor(std::string_view(buffer.get(), strnlen(buffer.get(), capacity)), capacity, width,
                              height);
  if (editor.text().size() > capacity - 1) std::abort();
  if (editor.cut() != (start.size() >= capacity)) std::abort();
  std::string screen = editor.redraw();
  for (std::size_t i = 1; i < input.texts.size(); ++i) {
    const server::ScreenEditor::Outcome outcome = editor.feed(input.texts[i], &screen);
    if (editor.text().size() > capacity - 1) std::abort();
    if (outcome == server::ScreenEditor::Outcome::kSaved) {
      editor.store({buffer.get(), capacity});
      if (strnlen(buffer.get(), capacity) == capacity) std::abort();
      break;
    }
    if (outcome == server::ScreenEditor::Outcome::kAbandoned) break;
  }
  return 0;
}
