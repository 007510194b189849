// A browser page's WebSocket as a caller's Transport: terminal bytes in binary frames,
// the page's window size and the board's file offers in small text messages.
//
// Page to board (text): "resize COLS ROWS", "cancel-upload".
// Board to page (text, JSON): {"download":URL,"name":NAME,"size":N},
//   {"upload":URL,"limit":N}, {"upload-end":true}.
#include <iconv.h>
#include <libwebsockets.h>

#include <cerrno>
#include <charconv>

#include "server/web/web_listener.h"
#include "server/web/web_session.h"

namespace server {

namespace {

bool is_utf8(std::string_view text) {
  const iconv_t cd = iconv_open("UTF-8", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* in = const_cast<char*>(text.data());
  std::size_t left = text.size();
  bool ok = true;
  while (ok && left > 0) {
    char buffer[256];
    char* put = buffer;
    std::size_t room = sizeof buffer;
    ok = iconv(cd, &in, &left, &put, &room) != static_cast<std::size_t>(-1) || errno == E2BIG;
  }
  iconv_close(cd);
  return ok;
}

}  // namespace

// UTF-8 text (a file's name) goes as it is; other bytes above 127 are escaped one by one.
std::string json_string(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  const bool utf8 = is_utf8(text);
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20 || u == 0x7f || (u > 0x7f && !utf8)) {   // controls, bytes of an 8-bit set
      out += "\\u00";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

WebTransport::WebTransport(WebSession* session, std::string peer)
    : session_(session), peer_(std::move(peer)) {}

WebTransport::~WebTransport() { close(); }

void WebTransport::start(Events events) {
  events_ = std::move(events);
  started_ = true;
  // The page reports its size as soon as it is open; until then the board's default.
  if (events_.terminal_type) events_.terminal_type("XTERM-256COLOR");
}

// Output waits in the session until the board flushes, as a socket's would, so the board
// decides when a burst goes out in one frame.
void WebTransport::send(std::string_view bytes) {
  if (session_ == nullptr || session_->closing || bytes.empty()) return;
  const bool was_empty = session_->out.empty();
  session_->out.append(bytes);
  if (was_empty && started_ && events_.output_queued) events_.output_queued();
}

// When nothing waits in the library and the socket takes bytes, the frame goes out at
// once: asking for a writable callback would make the library's loop add and remove the
// socket's write watch for every line the caller gets.
void WebTransport::flush() {
  if (session_ == nullptr || session_->out.empty()) return;
  WebSession* s = session_;
  if (s->control.empty() && !s->closing && !lws_send_pipe_choked(s->wsi)) {
    const std::size_t n = std::min(s->out.size(), kWebWriteChunk);
    if (write_frame(*s, std::string_view(s->out).substr(0, n), LWS_WRITE_BINARY)) {
      s->out.erase(0, n);
      if (s->out.empty()) return;
    }
  }
  lws_callback_on_writable(s->wsi);
  s->listener->kick();
}

std::size_t WebTransport::pending_output() const {
  return session_ == nullptr ? 0 : session_->out.size();
}

void WebTransport::set_input(bool on) {
  if (session_ == nullptr) return;
  lws_rx_flow_control(session_->wsi, on ? 1 : 0);
  session_->listener->kick();
}

void WebTransport::close() { end(1000, "goodbye"); }

void WebTransport::end(int code, std::string_view reason) {
  if (session_ == nullptr) return;
  WebSession* s = session_;
  s->close_code = code;
  s->close_reason.assign(reason);
  session_ = nullptr;
  s->listener->drop_links(this);
  s->transport = nullptr;
  s->closing = true;
  lws_callback_on_writable(s->wsi);
  s->listener->kick();
}

// The refusal's words close the page too (as the close frame's reason, without the line end).
void WebTransport::refuse(std::string_view text) {
  if (session_ != nullptr && !session_->closing) session_->out.append(text);
  std::string reason;
  for (char c : text) {
    if (c >= 0x20 && c < 0x7f) reason.push_back(c);
  }
  end(1008, reason);
}

void WebTransport::queue_control(const std::string& message) {
  if (session_ == nullptr || session_->closing) return;
  const bool was_empty = session_->out.empty() && session_->control.empty();
  session_->control += message;
  session_->control.push_back('\n');
  if (was_empty) {
    lws_callback_on_writable(session_->wsi);
    session_->listener->kick();
  }
}

bool WebTransport::offer_download(const std::string& path, const std::string& name, uint64_t size,
                                  const std::string& who) {
  if (session_ == nullptr) return false;
  const std::string url = session_->listener->add_download(this, path, name, who);
  queue_control("{\"download\":" + json_string(url) + ",\"name\":" + json_string(name) +
                ",\"size\":" + std::to_string(size) + "}");
  return true;
}

bool WebTransport::offer_upload(const std::string& path, uint64_t limit, UploadDone done) {
  if (session_ == nullptr) return false;
  const std::string url = session_->listener->add_upload(
      this, path, limit, [done = std::move(done)](const WebUploadResult& r) {
        if (done) done(r.whole, r.size, r.name, r.why);
      });
  queue_control("{\"upload\":" + json_string(url) + ",\"limit\":" + std::to_string(limit) + "}");
  return true;
}

void WebTransport::withdraw_upload() {
  if (session_ == nullptr) return;
  session_->listener->drop_uploads(this);
  queue_control("{\"upload-end\":true}");
}

void WebTransport::received(std::string_view bytes) {
  if (!started_) return;
  if (events_.input_arrived) events_.input_arrived();
  if (events_.data) events_.data(bytes);
}

void WebTransport::control(std::string_view message) {
  if (!started_) return;
  if (message.substr(0, 7) == "resize ") {
    int cols = 0;
    int rows = 0;
    const char* p = message.data() + 7;
    const char* end = message.data() + message.size();
    auto r = std::from_chars(p, end, cols);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ') return;
    r = std::from_chars(r.ptr + 1, end, rows);
    if (r.ec != std::errc() || r.ptr != end || cols < 1 || rows < 1) return;
    if (events_.window_size) events_.window_size(std::min(cols, 255), std::min(rows, 255));
  } else if (message == "cancel-upload" && session_ != nullptr) {
    session_->listener->cancel_uploads(this, "the caller cancelled it");
  }
}

void WebTransport::session_gone(std::string_view why) {
  if (session_ != nullptr) session_->listener->drop_links(this);
  session_ = nullptr;
  if (started_ && events_.hung_up) events_.hung_up(why);
}

}  // namespace server
