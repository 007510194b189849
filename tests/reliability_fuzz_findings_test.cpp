// Faults the fuzz targets found, kept as regression tests: the telnet input path and the
// sysop tool's form import.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "server/form_text_file.h"
#include "server/net/telnet_codec.h"

namespace {

// The user data the telnet layer decodes from bytes fed in reads of `chunk` bytes.
std::string decoded(std::string_view bytes, std::size_t chunk) {
  std::string data;
  server::TelnetCodec::Events events;
  events.data = [&](std::string_view d) { data.append(d); };
  server::TelnetCodec codec(events);
  for (std::size_t at = 0; at < bytes.size(); at += chunk) codec.receive(bytes.substr(at, chunk));
  return data;
}

// libtelnet starts inflating a client's input when the client sends IAC SB COMPRESS2
// IAC SE, although the server never agreed to compression: 227 bytes became 200,000
// characters of input, and what followed decoded differently for different splits.
TEST(TelnetInput, AClientCannotSwitchOnCompressionOfItsOwnInput) {
  const std::string start_compression = "\xff\xfa\x56\xff\xf0";
  // A zlib stream (deflate of 64 'A' and CR LF) after the subnegotiation stays bytes.
  const std::string zlib_stream("\x78\x9c\x73\x74\xa4\x0c\xf0\x72\x01\x00\x31\x24\x10\x58", 14);
  struct Case {
    const char* name;
    std::string after;    // sent after the subnegotiation
    std::string wanted;   // the user data decoded from it
  } cases[] = {
      {"plain text", "hello\r\n", "hello\r\n"},
      {"a compressed stream", zlib_stream, zlib_stream},
      {"a doubled IAC", "a\xff\xff" "b\r\n", "a\xff" "b\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t chunk : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(64)}) {
      SCOPED_TRACE(chunk);
      EXPECT_EQ(decoded(start_compression + c.after, chunk), c.wanted);
    }
  }
}

// The same inside a subnegotiation that another IAC SB cuts short.
TEST(TelnetInput, CompressionCannotBeSwitchedOnFromInsideAnotherSubnegotiation) {
  const std::string bytes = std::string("\xff\xfa\x1f\x00\x50", 5) + "\xff\xfa\x56\xff\xf0" + "ok\r\n";
  for (std::size_t chunk : {std::size_t(1), std::size_t(4), bytes.size()}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(decoded(bytes, chunk), "ok\r\n");
  }
}

// A command structure the scan does not foresee still started inflation (the fuzz input
// kept as fuzz/corpus/telnet_input/regression-compression-started-unforeseen), and what
// followed decoded differently for different splits: now nothing after that point is
// decoded, whatever the split.
TEST(TelnetInput, InputAfterAnUnforeseenCompressionStartIsNeverDecoded) {
  const char* source = std::getenv("TORVA_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::ifstream in(std::string(source) + "/fuzz/corpus/telnet_input/regression-compression-started-unforeseen",
                   std::ios::binary);
  const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(input.size(), 1u);
  const std::string_view bytes = std::string_view(input).substr(1);   // the target's first byte picks the split
  const std::string whole = decoded(bytes, bytes.size());
  for (std::size_t chunk = 1; chunk <= 7; ++chunk) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(decoded(bytes, chunk), whole);
  }
}

// A NUL in a header was taken into the field: "Name: A\0BCD" passed the name rule with
// five characters and was stored as the one-character name "A".
TEST(FormImport, AHeaderWithANulByteIsRefusedWithItsLine) {
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"name", std::string("Name: A\0BCD\n\ntext\n", 18)},
      {"description", std::string("Name: MEMO\nDescription: a\0b\n\ntext\n", 34)},
      {"key", std::string("Name: MEMO\nKey: K\0\n\n", 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server::FormText form;
    std::string error;
    EXPECT_FALSE(server::parse_form_file(c.file, 2048, &form, &error));
    EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
  }
}

}  // namespace
