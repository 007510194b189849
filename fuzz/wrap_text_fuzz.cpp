// Any text and width through wrap_text. Input: width (2 bytes), then the text (up to the
// first NUL). The text keeps its length; each byte, once its mark is cleared (a control
// byte other than CR or TAB giving '?'), is unchanged or was a CR or space and is now a CR or space; no byte keeps bit 7;
// a text without marks is left exactly as it was.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "forms/text_wrap.h"
#include "fuzz/fuzz_input.h"

namespace {

// A marked byte once wrapping cleared its mark: a control byte other than CR or TAB, and
// DEL, become '?' so that no inserted value can reach a terminal as a control byte.
unsigned char unmarked(unsigned char b) {
  const unsigned char cleared = b & 0x7F;
  if ((b & 0x80) == 0) return b;
  if ((cleared < 0x20 && cleared != 13 && cleared != '\t') || cleared == 0x7F) return '?';
  return cleared;
}

bool cr_or_space(unsigned char b) { return b == 13 || b == ' '; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input = split_fuzz_input(data, size);
  const std::string& before = input.texts[0];
  std::vector<char> text(before.begin(), before.end());
  text.push_back(0);

  wrap_text(text.data(), input.number);

  if (std::strlen(text.data()) != before.size()) std::abort();
  bool had_marks = false;
  for (std::size_t i = 0; i < before.size(); ++i) {
    auto was = static_cast<unsigned char>(before[i]);
    auto now = static_cast<unsigned char>(text[i]);
    had_marks |= (was & 0x80) != 0;
    if (now & 0x80) std::abort();
    unsigned char cleared = unmarked(was);
    if (now != cleared && !(cr_or_space(cleared) && cr_or_space(now))) std::abort();
  }
  if (!had_marks && std::memcmp(text.data(), before.data(), before.size()) != 0) std::abort();
  return 0;
}
