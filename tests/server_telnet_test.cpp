// The telnet layer: decoding that does not depend on how reads split the bytes,
// option events, IAC escaping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/net/telnet_codec.h"

namespace {

// Collects what the codec reports, joined across calls, so two decodings can be compared however
// many pieces each event came in.
struct Seen {
  std::string data;
  std::string sent;
  std::vector<std::pair<int, int>> sizes;
  std::vector<std::string> types;
  int interrupts = 0;
};

// The handlers are matched by position: user data, bytes to send to the peer, window size,
// terminal name, interrupt. They hold a bare pointer, so the Seen must outlive every call into the
// codec.
server::TelnetCodec::Events events_into(Seen* seen) {
  return {
      [seen](std::string_view d) { seen->data.append(d); },
      [seen](std::string_view s) { seen->sent.append(s); },
      [seen](int w, int h) { seen->sizes.emplace_back(w, h); },
      [seen](std::string_view t) { seen->types.emplace_back(t); },
      [seen]() { ++seen->interrupts; },
  };
}

// Takes ints because values such as 255 do not fit a signed char and would be refused as narrowing
// in a list of char.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

constexpr int IAC = 255, SB = 250, SE = 240, WILL = 251, IP = 244, BRK = 243;
constexpr int NAWS = 31, TTYPE = 24;

// A client's stream: text, a doubled IAC, NAWS 132x40, a TTYPE answer, an interrupt.
std::string client_stream() {
  std::string s = "ab";
  s += bytes({IAC, IAC});
  s += "c\r\n";
  // Each size is two bytes, high byte first: 0, 132 is a width of 132 and 0, 40 a height of 40.
  s += bytes({IAC, WILL, NAWS, IAC, SB, NAWS, 0, 132, 0, 40, IAC, SE});
  s += bytes({IAC, WILL, TTYPE, IAC, SB, TTYPE, 0});
  s += "XTERM";
  s += bytes({IAC, SE});
  // IP and BRK both count as an interrupt, which is why the test expects two.
  s += bytes({IAC, IP, IAC, BRK});
  s += "d";
  s += bytes({IAC, SB, NAWS, 0, 255, 255, 0, 24, IAC, SE});   // width 255: 255 doubled in SB
  return s;
}

// The cuts are ascending offsets into the stream: {3} gives bytes 0 to 2 and then the rest, and an
// empty list gives the whole stream in one call.
Seen decode_in_pieces(const std::string& stream, const std::vector<std::size_t>& cuts) {
  Seen seen;
  server::TelnetCodec codec(events_into(&seen));
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    codec.receive(std::string_view(stream).substr(at, cut - at));
    at = cut;
  }
  codec.receive(std::string_view(stream).substr(at));
  return seen;
}

TEST(TelnetCodec, DecodesTheSameWhateverTheReadsSplit) {
  const std::string stream = client_stream();
  const Seen whole = decode_in_pieces(stream, {});
  EXPECT_EQ(whole.data, std::string("ab\xff" "c\r\nd"));
  ASSERT_EQ(whole.sizes.size(), 2u);
  EXPECT_EQ(whole.sizes[0], std::make_pair(132, 40));
  EXPECT_EQ(whole.sizes[1], std::make_pair(255, 24));
  EXPECT_EQ(whole.types, std::vector<std::string>{"XTERM"});
  EXPECT_EQ(whole.interrupts, 2);

  // Tries every place where one read can end, including between the two bytes of a doubled IAC and
  // inside a subnegotiation.
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    const Seen two = decode_in_pieces(stream, {cut});
    EXPECT_EQ(two.data, whole.data) << "cut at " << cut;
    EXPECT_EQ(two.sizes, whole.sizes) << "cut at " << cut;
    EXPECT_EQ(two.types, whole.types) << "cut at " << cut;
    EXPECT_EQ(two.interrupts, whole.interrupts) << "cut at " << cut;
  }
  // A cut after every byte makes each read one byte long, so the decoder has to carry its state
  // across several reads in a row.
  std::vector<std::size_t> every;
  for (std::size_t i = 1; i < stream.size(); ++i) every.push_back(i);
  const Seen bytewise = decode_in_pieces(stream, every);
  EXPECT_EQ(bytewise.data, whole.data);
  EXPECT_EQ(bytewise.sizes, whole.sizes);
  EXPECT_EQ(bytewise.types, whole.types);
}

TEST(TelnetCodec, OpensWithEchoSgaNawsAndTtypeAndAsksForTheTerminalName) {
  Seen seen;
  server::TelnetCodec codec(events_into(&seen));
  codec.start();
  const std::string opening = seen.sent;
  for (int option : {1, 3}) {   // WILL ECHO, WILL SGA
    EXPECT_NE(opening.find(bytes({IAC, WILL, option})), std::string::npos) << option;
  }
  for (int option : {NAWS, TTYPE}) {   // DO
    EXPECT_NE(opening.find(bytes({IAC, 253, option})), std::string::npos) << option;
  }
  // Clears the opening so that the exact comparison below sees just the answer to WILL TTYPE.
  seen.sent.clear();
  codec.receive(bytes({IAC, WILL, TTYPE}));
  EXPECT_EQ(seen.sent, bytes({IAC, SB, TTYPE, 1, IAC, SE}));   // SEND
}

TEST(TelnetCodec, DoublesIacInUserDataAndKeepsOtherBytes) {
  Seen seen;
  server::TelnetCodec codec(events_into(&seen));
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  codec.send_data(all);
  // Bytes 0 to 254 go out as they are and 255 goes out twice, so 256 bytes become 257.
  std::string want = all.substr(0, 255) + bytes({IAC, IAC});
  EXPECT_EQ(seen.sent, want);

  // What goes out comes back in unchanged.
  Seen back;
  server::TelnetCodec peer(events_into(&back));
  peer.receive(seen.sent);
  EXPECT_EQ(back.data, all);
}

TEST(TelnetCodec, NegotiatesBinaryBothWaysOnRequest) {
  Seen seen;
  server::TelnetCodec codec(events_into(&seen));
  // Option 0 is binary transmission. Each direction is agreed separately, so both WILL and DO
  // (253) must be sent.
  codec.set_binary(true);
  EXPECT_NE(seen.sent.find(bytes({IAC, WILL, 0})), std::string::npos);
  EXPECT_NE(seen.sent.find(bytes({IAC, 253, 0})), std::string::npos);
}

}  // namespace
