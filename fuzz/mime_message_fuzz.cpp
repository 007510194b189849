// Any bytes as a message from outside, as `torva-sysop mail deliver` reads it: the parse
// never crashes, and what it keeps for the board (the subject, the text) converts to the
// board's code page; a header value made from any text is one line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/mime_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::mime::mime_init();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  host::mime::Incoming in;
  std::string why;
  if (host::mime::parse_message(bytes, &in, &why)) {
    (void)host::mime::board_from_utf8(in.subject);
    (void)host::mime::board_from_utf8(in.text);
    (void)host::mime::board_from_utf8(in.file_name);
  }
  const std::string value = host::mime::header_value(bytes, 200);
  if (value.size() > 200 || value.find_first_of("\r\n") != std::string::npos) std::abort();
  return 0;
}
