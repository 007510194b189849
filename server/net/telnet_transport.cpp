/*
 * Puts a TelnetCodec between the byte stream and the caller's events. Bytes read go through
 * received() into the codec and come out as events; bytes sent go through it into queue().
 */
#include "server/net/telnet_transport.h"

namespace server {

TelnetTransport::TelnetTransport(EventLoop& loop, int fd, std::string peer)
    : StreamTransport(loop, fd, fd, true, std::move(peer)) {}

void TelnetTransport::on_start() {
  TelnetCodec::Events ev;
  ev.data = [this](std::string_view d) {
    if (events().data) events().data(d);
  };
  ev.send = [this](std::string_view b) { queue(b); };
  ev.window_size = [this](int w, int h) {
    if (events().window_size) events().window_size(w, h);
  };
  ev.terminal_type = [this](std::string_view t) {
    if (events().terminal_type) events().terminal_type(t);
  };
  ev.interrupt = [this] {
    if (events().interrupt) events().interrupt();
  };
  // The codec is stored before its start(), which queues the opening negotiation at once through
  // ev.send.
  codec_ = std::make_unique<TelnetCodec>(std::move(ev));
  codec_->start();
}

void TelnetTransport::received(std::string_view bytes) {
  if (codec_) codec_->receive(bytes);
}

void TelnetTransport::send(std::string_view bytes) {
  // Without a codec, which exists only from on_start() on, the bytes are dropped.
  if (codec_) codec_->send_data(bytes);
}

void TelnetTransport::set_binary(bool on) {
  if (codec_) codec_->set_binary(on);
}

}  // namespace server
