// What the web listener keeps per libwebsockets connection, and the WebSocket caller's
// Transport. Shared by web_listener.cpp (the library's callback) and web_transport.cpp.
//
// NOTES ON THE DESIGN
//  (1) A WebSession lives as long as its library connection (wsi); a WebTransport as long
//      as the board keeps it. They point at each other while both live; whichever goes
//      first clears the other's pointer, so neither ever reaches a freed one.
//  (2) Output waits in the session, not the transport, so a transport the board closes
//      right after its last words still has them written before the close.
//  (3) The library is never called from inside its own callback for this wsi except as
//      its documentation allows (write in WRITEABLE, flow control, callback_on_writable).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "server/net/transport.h"
#include "server/web/web_listener.h"

struct lws;

namespace server {

class WebListener;
class WebTransport;

constexpr std::size_t kWebWriteChunk = 16384;   // bytes of terminal output in one frame

struct WebSession {
  enum class Kind { kHttp, kSocket };
  Kind kind = Kind::kHttp;
  lws* wsi = nullptr;
  WebListener* listener = nullptr;
  // WebSocket caller
  WebTransport* transport = nullptr;
  std::string out;              // terminal bytes waiting for the socket
  std::string control;          // control messages waiting (one per line)
  std::string partial;          // a text message arriving in fragments
  std::size_t message_bytes = 0;   // of the message arriving now
  bool in_message = false;         // a message has begun and not ended
  bool closing = false;         // the board is done: write what waits, then close
  int close_code = 1000;        // the close frame's status once closing (RFC 6455 7.4)
  std::string close_reason = "goodbye";
  bool close_sent = false;      // the close frame is written
  // HTTP answer being written: an asset, or an upload's answer
  std::string_view body;        // an asset's bytes, or answer
  std::string answer;           // a short answer's text
  std::size_t body_sent = 0;
  // Upload being received
  std::string upload_path;
  std::function<void(const WebUploadResult&)> upload_done;
  std::FILE* upload_file = nullptr;
  uint64_t upload_expected = 0;
  uint64_t upload_received = 0;
  std::string upload_name;
  bool upload_failed = false;   // the file could not be stored: the rest is read and dropped
  bool close_after = false;     // the connection ends with this answer (after an upload)
};

class WebTransport final : public Transport {
 public:
  WebTransport(WebSession* session, std::string peer);
  ~WebTransport() override;

  std::string_view kind() const override { return "web"; }
  const std::string& peer() const override { return peer_; }
  const std::string& authenticated_user() const override { return no_user_; }
  bool carries_transfers() const override { return false; }

  void start(Events events) override;
  void send(std::string_view bytes) override;
  void flush() override;
  std::size_t pending_output() const override;
  void set_binary(bool) override {}
  void set_input(bool on) override;
  void close() override;
  void refuse(std::string_view text) override;

  // Files by link: the page is told to fetch, or to show a file picker.
  bool carries_links() const override { return true; }
  bool offer_download(const std::string& path, const std::string& name, uint64_t size,
                      const std::string& who) override;
  bool offer_upload(const std::string& path, uint64_t limit, UploadDone done) override;
  void withdraw_upload() override;

  // From the session (web_listener.cpp)
  void received(std::string_view bytes);
  void control(std::string_view message);
  void session_gone(std::string_view why);

 private:
  void queue_control(const std::string& message);
  void end(int code, std::string_view reason);   // close with that status
  WebSession* session_;
  std::string peer_;
  std::string no_user_;
  Events events_;
  bool started_ = false;
};

// One frame (or HTTP body piece) of kind (the library's write protocol) for the session's
// connection, through the listener's reused buffer; false when the library refused it.
bool write_frame(WebSession& s, std::string_view bytes, int kind);

// A JSON string literal of text (quotes included), for the control messages.
std::string json_string(std::string_view text);

}  // namespace server
