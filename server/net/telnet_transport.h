// Telnet on a TCP socket: one caller's connection, decoded and encoded by TelnetCodec
// (negotiation, NAWS, TTYPE, IAC doubling and undoubling, BINARY for transfers).
//
// Guarantees (beside those of Transport and StreamTransport):
//  - start() sends the opening negotiation; window size and terminal type are reported
//    as the client tells them, and again whenever it tells them anew.
//  - In binary mode (file transfers) IAC is still doubled and undoubled, as the telnet
//    protocol wants, so every byte value crosses unchanged.
//  - refuse() writes its text raw, before any negotiation, and closes.
#pragma once

#include <memory>
#include <string>

#include "server/net/stream_transport.h"
#include "server/net/telnet_codec.h"

namespace server {

class TelnetTransport final : public StreamTransport {
 public:
  TelnetTransport(EventLoop& loop, int fd, std::string peer);

  std::string_view kind() const override { return "telnet"; }
  bool carries_transfers() const override { return true; }
  void send(std::string_view bytes) override;
  void set_binary(bool on) override;

 private:
  void on_start() override;
  void received(std::string_view bytes) override;

  std::unique_ptr<TelnetCodec> codec_;
};

}  // namespace server
