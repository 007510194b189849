// Any bytes from a telnet client, through the telnet layer and the line assembler, the way
// a connection feeds them: the data, lines, echo and negotiation answers are the same
// however the socket's reads split the bytes; every line is at most the longest line a
// user may type and holds no control byte; and user data sent to a client comes back
// unchanged through a second telnet layer (IAC doubled and undoubled).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "server/terminal/line_assembler.h"
#include "server/net/telnet_codec.h"

namespace {

constexpr std::size_t kLongestLine = 255;

// Everything one connection made of the bytes, in order; runs of data merged into one item.
struct Seen {
  std::vector<std::string> events;
  std::vector<std::string> lines;
  std::string echo;
  bool interrupted = false;   // Ctrl-X typed (one flag per read, so compared as a flag)

  void add(const std::string& kind, std::string_view text) {
    if (kind == "data" && !events.empty() && events.back().rfind("data:", 0) == 0) {
      events.back().append(text);
    } else {
      events.push_back(kind + ":" + std::string(text));
    }
  }
};

Seen run_connection(std::string_view bytes, std::size_t chunk) {
  Seen seen;
  server::LineAssembler assembler(kLongestLine);
  server::TelnetCodec::Events events;
  events.data = [&](std::string_view data) {
    seen.add("data", data);
    server::LineAssembler::Output out;
    assembler.feed(data, &out);
    for (std::string& line : out.lines) seen.lines.push_back(std::move(line));
    seen.echo += out.echo;
    seen.interrupted = seen.interrupted || out.interrupted;
  };
  events.send = [&](std::string_view out) { seen.add("send", out); };
  events.window_size = [&](int width, int height) {
    seen.add("naws", std::to_string(width) + "x" + std::to_string(height));
  };
  events.terminal_type = [&](std::string_view name) { seen.add("ttype", name); };
  events.interrupt = [&] { seen.add("interrupt", ""); };
  server::TelnetCodec codec(events);
  codec.start();
  for (std::size_t at = 0; at < bytes.size(); at += chunk) codec.receive(bytes.substr(at, chunk));
  seen.lines.push_back(assembler.pending());   // the line still being typed counts too
  return seen;
}

void check_lines(const Seen& seen) {
  for (const std::string& line : seen.lines) {
    if (line.size() > kLongestLine) std::abort();
    for (char c : line) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7F) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 7;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Seen whole = run_connection(bytes, bytes.size() + 1);
  const Seen split = run_connection(bytes, chunk);
  check_lines(whole);
  if (whole.events != split.events || whole.lines != split.lines || whole.echo != split.echo ||
      whole.interrupted != split.interrupted) {
    std::abort();
  }

  // The same bytes as user data to a client: what the client's telnet layer decodes is
  // exactly what was sent.
  std::string wire;
  server::TelnetCodec::Events out_events;
  out_events.send = [&](std::string_view out) { wire.append(out); };
  server::TelnetCodec sender(out_events);
  std::string received;
  server::TelnetCodec::Events in_events;
  in_events.data = [&](std::string_view in) { received.append(in); };
  server::TelnetCodec receiver(in_events);
  sender.send_data(bytes);
  receiver.receive(wire);
  if (received != bytes) std::abort();
  return 0;
}
