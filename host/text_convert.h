// Text from one character set to another with iconv, for the host's own conversions (the
// board's code page 437 and UTF-8, both ways).
//
// Guarantees: never fails. Each character the target lacks, and each byte that does not
// start a character of the source, becomes `replacement` once (a whole UTF-8 sequence is
// skipped as one), and the conversion goes on after it; when iconv has no such conversion
// every byte becomes `replacement`.
#pragma once

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

namespace host {

inline std::string convert_text(const char* to, const char* from, std::string_view text, char replacement) {
  const iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text.size(), replacement);
  std::string out;
  char buffer[512];
  char* in = const_cast<char*>(text.data());
  std::size_t left = text.size();
  while (left > 0) {
    char* put = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t r = iconv(cd, &in, &left, &put, &room);
    out.append(buffer, static_cast<std::size_t>(put - buffer));
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    out.push_back(replacement);   // EILSEQ or EINVAL: skip the character, or the stray byte
    std::size_t skip = 1;
    const auto lead = static_cast<unsigned char>(*in);
    if (errno == EILSEQ && lead >= 0xC2 && lead <= 0xF4) {
      const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      while (skip < length && skip < left && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
    }
    in += skip;
    left -= skip;
  }
  iconv_close(cd);
  return out;
}

}  // namespace host
