// The client side of the browser terminal's WebSocket, for the load benchmarks: the
// handshake a page makes, a page's frame of typed bytes, and the board's frames taken
// apart again. Enough for the board's own frames (unmasked, at most 64 KiB), nothing more.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

inline std::string ws_handshake(int port) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  return "GET /term HTTP/1.1\r\nHost: " + host +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: torva\r\nOrigin: http://" + host + "\r\n\r\n";
}

// A binary frame of bytes typed, masked as a client's must be.
inline std::string ws_frame(std::string_view payload) {
  std::string f;
  f.push_back(static_cast<char>(0x82));
  if (payload.size() < 126) {
    f.push_back(static_cast<char>(0x80 | payload.size()));
  } else {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(payload.size() >> 8));
    f.push_back(static_cast<char>(payload.size() & 0xff));
  }
  static const char kMask[4] = {0x1f, 0x2e, 0x3d, 0x4c};
  f.append(kMask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(static_cast<char>(payload[i] ^ kMask[i % 4]));
  return f;
}

// Moves the terminal bytes of every whole frame in raw (after the handshake's answer,
// which it drops first) to text; what is not whole yet stays in raw.
inline void ws_take(std::string& raw, bool& upgraded, std::string& text) {
  if (!upgraded) {
    const auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return;
    raw.erase(0, end + 4);
    upgraded = true;
  }
  std::size_t at = 0;
  while (at + 2 <= raw.size()) {
    const auto opcode = static_cast<unsigned char>(raw[at]) & 0x0f;
    std::size_t len = static_cast<unsigned char>(raw[at + 1]) & 0x7f;
    std::size_t head = 2;
    if (len == 126) {
      if (at + 4 > raw.size()) break;
      len = (static_cast<std::size_t>(static_cast<unsigned char>(raw[at + 2])) << 8) |
            static_cast<unsigned char>(raw[at + 3]);
      head = 4;
    } else if (len == 127) {
      if (at + 10 > raw.size()) break;
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(raw[at + 2 + i]);
      head = 10;
    }
    if (at + head + len > raw.size()) break;
    if (opcode == 2 || opcode == 0) text.append(raw, at + head, len);
    at += head + len;
  }
  raw.erase(0, at);
}

}  // namespace bench
