// The web listener: libwebsockets on a libuv loop inside the board's event loop, the
// page and its assets, the WebSocket handshake's checks and the one-time file links.
#include "server/web/web_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libwebsockets.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>

#include "server/web/web_assets.h"
#include "server/web/web_session.h"

namespace server {

bool write_frame(WebSession& s, std::string_view bytes, int kind) {
  std::string& frame = s.listener->frame_buffer();   // the library wants LWS_PRE bytes before
  frame.assign(LWS_PRE, '\0');
  frame.append(bytes);
  return lws_write(s.wsi, reinterpret_cast<unsigned char*>(frame.data()) + LWS_PRE, bytes.size(),
                   static_cast<lws_write_protocol>(kind)) == static_cast<int>(bytes.size());
}

namespace {

constexpr char kProtocol[] = "torva";
constexpr std::size_t kMaxControl = 1024;    // one control message from the page
constexpr std::size_t kWriteChunk = kWebWriteChunk;   // bytes per frame or body write
// How long a stopping board waits for its pages' last words and close frames to go out.
constexpr auto kGoodbyeWait = std::chrono::milliseconds(1000);

// Written by the board itself to a caller it does not take on, before the library sees it.
constexpr char kBusyAnswer[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 45\r\n"
    "Connection: close\r\n\r\nAll lines are busy. Please call again later.\n";
constexpr char kTooManyAnswer[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 65\r\n"
    "Connection: close\r\n\r\nToo many connections from your address. Please call again later.\n";

// Nothing but the board itself: scripts, styles, connections, images and fetches. Styles
// may also be inline because the terminal writes its measured cell sizes into style
// elements of its own; scripts never are.
constexpr char kSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'; "
    "img-src 'self' data:; font-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

std::string header(lws* wsi, lws_token_indexes which) {
  const int len = lws_hdr_total_length(wsi, which);
  if (len <= 0) return {};
  std::string value(static_cast<std::size_t>(len) + 1, '\0');
  if (lws_hdr_copy(wsi, value.data(), len + 1, which) < 0) return {};
  value.resize(static_cast<std::size_t>(len));
  return value;
}

std::string peer_address(lws* wsi) {
  char name[64] = {0};
  lws_get_peer_simple(wsi, name, sizeof name);
  return name;
}

// The common headers of every answer: status, type, length, the security policy and the
// rules that keep the page out of other sites' frames and caches.
bool begin_answer(lws* wsi, unsigned status, const char* type, uint64_t length, bool no_store,
                  unsigned char** p, unsigned char* end) {
  if (lws_add_http_common_headers(wsi, status, type, static_cast<lws_filepos_t>(length), p, end))
    return false;
  auto add = [&](const char* name, const char* value) {
    return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                       reinterpret_cast<const unsigned char*>(value),
                                       static_cast<int>(std::strlen(value)), p, end) == 0;
  };
  return add("content-security-policy:", kSecurityPolicy) &&
         add("x-content-type-options:", "nosniff") && add("referrer-policy:", "no-referrer") &&
         add("x-frame-options:", "DENY") &&
         add("cache-control:", no_store ? "no-store" : "no-cache");
}

// An answer: its headers at once, its body from the writable callbacks.
int send_answer(lws* wsi, WebSession* s, unsigned status, const char* type, std::string_view body,
                bool no_store) {
  unsigned char buffer[LWS_PRE + 2048];
  unsigned char* start = buffer + LWS_PRE;
  unsigned char* p = start;
  unsigned char* end = buffer + sizeof buffer - 1;
  if (!begin_answer(wsi, status, type, body.size(), no_store, &p, end) ||
      (s->close_after && lws_add_http_header_by_token(wsi, WSI_TOKEN_CONNECTION,
                                                      reinterpret_cast<const unsigned char*>("close"), 5, &p, end)) ||
      lws_finalize_write_http_header(wsi, start, &p, end))
    return -1;
  s->body = body;
  s->body_sent = 0;
  lws_callback_on_writable(wsi);
  return 0;
}

// A short plain-text answer (errors, the upload's result); the session keeps its text.
int answer_text(lws* wsi, WebSession* s, unsigned status, std::string_view text) {
  s->answer.assign(text);
  return send_answer(wsi, s, status, "text/plain; charset=utf-8", s->answer, true);
}

// The address this connection reached on the board's side ("" when it cannot be told).
std::string local_address(lws* wsi) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  const int fd = lws_get_socket_fd(lws_get_network_wsi(wsi));
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET)
    return {};
  char text[INET_ADDRSTRLEN] = {0};
  return inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr ? text : "";
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Whether the request names the board: its Host, less a port, is the bind address, the
// address the connection reached, localhost, or one of the set names. A page of another
// site whose name was made to point at the board carries that name, and is refused.
bool host_allowed(lws* wsi, const WebListener& listener) {
  const std::string host = header(wsi, WSI_TOKEN_HOST);
  std::string_view name = host;
  const std::size_t colon = name.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view port = name.substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    name = name.substr(0, colon);
  }
  if (name.empty()) return false;
  const std::string wanted = lower(name);
  if (wanted == "localhost" || wanted == lower(listener.settings().bind)) return true;
  for (const auto& allowed : listener.settings().hosts) {
    if (wanted == lower(allowed)) return true;
  }
  return wanted == local_address(wsi);
}

void log_wrong_host(lws* wsi, WebListener& listener, std::string_view what) {
  listener.log(what, "host \"" + header(wsi, WSI_TOKEN_HOST).substr(0, 80) + "\" from " + peer_address(wsi));
}

bool origin_allowed(lws* wsi, const WebListener& listener) {
  const std::string origin = header(wsi, WSI_TOKEN_ORIGIN);
  if (origin.empty()) return false;
  for (const auto& allowed : listener.settings().origins) {
    if (origin == allowed) return true;
  }
  const std::string host = header(wsi, WSI_TOKEN_HOST);
  if (host.empty()) return false;
  return origin == std::string(listener.tls() ? "https://" : "http://") + host;
}

// A refused WebSocket handshake: 403 with the page's headers, written at once (the
// library closes the connection after it).
int refuse_upgrade(lws* wsi) {
  static const char kBody[] = "This terminal opens only from the board's own page.\n";
  unsigned char buffer[LWS_PRE + 2048];
  unsigned char* start = buffer + LWS_PRE;
  unsigned char* p = start;
  unsigned char* end = buffer + sizeof buffer - 1;
  if (!begin_answer(wsi, 403, "text/plain; charset=utf-8", sizeof kBody - 1, true, &p, end) ||
      lws_add_http_header_by_token(wsi, WSI_TOKEN_CONNECTION, reinterpret_cast<const unsigned char*>("close"), 5,
                                   &p, end) ||
      lws_finalize_write_http_header(wsi, start, &p, end))
    return -1;
  std::memcpy(start, kBody, sizeof kBody - 1);
  if (lws_write(wsi, start, sizeof kBody - 1, LWS_WRITE_HTTP_FINAL) != static_cast<int>(sizeof kBody - 1))
    return -1;
  return 1;
}

// Whether a WebSocket handshake may go on: on /term, naming the board, from its page.
bool upgrade_allowed(lws* wsi, WebListener& listener) {
  if (!host_allowed(wsi, listener)) {
    log_wrong_host(wsi, listener, "web socket refused");
    return false;
  }
  if (header(wsi, WSI_TOKEN_GET_URI) != "/term" || !origin_allowed(wsi, listener)) {
    listener.log("web socket refused", "origin \"" + header(wsi, WSI_TOKEN_ORIGIN).substr(0, 80) +
                                           "\" from " + peer_address(wsi));
    return false;
  }
  return true;
}

int serve_get(lws* wsi, WebSession* s, WebListener& listener, std::string_view uri) {
  if (uri.substr(0, 6) == "/file/") {
    WebListener::Link* link = listener.find_link(uri.substr(6), false);
    if (link == nullptr) return answer_text(wsi, s, 404, "This link has expired or was used.\n");
    const std::string path = link->path;
    // The name as it was given (UTF-8), and a plain one for clients that lack the form.
    static const char kHex[] = "0123456789ABCDEF";
    std::string plain;
    std::string encoded;
    for (char c : link->name) {
      const auto u = static_cast<unsigned char>(c);
      plain.push_back(c == '"' || c == '\\' || u < 0x20 || u >= 0x7f ? '_' : c);
      if (std::isalnum(u) || std::strchr("!#$&+-.^_`|~", c) != nullptr) {
        encoded.push_back(c);
      } else {
        encoded.push_back('%');
        encoded.push_back(kHex[u >> 4]);
        encoded.push_back(kHex[u & 15]);
      }
    }
    std::string disposition = "content-disposition: attachment; filename=\"" + plain +
                              "\"; filename*=UTF-8''" + encoded +
                              "\x0d\x0a" "cache-control: no-store\x0d\x0a"
                              "x-content-type-options: nosniff\x0d\x0a";
    listener.log("web download", link->who + ": " + link->name + " to " + peer_address(wsi));
    listener.take_link(uri.substr(6));
    const int n = lws_serve_http_file(wsi, path.c_str(), "application/octet-stream",
                                      disposition.c_str(), static_cast<int>(disposition.size()));
    if (n < 0) return -1;
    if (n > 0 && lws_http_transaction_completed(wsi)) return -1;
    return 0;
  }
  const WebAsset* asset = find_web_asset(uri == "/" ? "/index.html" : uri);
  if (asset == nullptr) return answer_text(wsi, s, 404, "Not found.\n");
  return send_answer(wsi, s, 200, asset->type.data(), asset->body, false);
}

int begin_upload(lws* wsi, WebSession* s, WebListener& listener, std::string_view uri) {
  if (uri.substr(0, 8) != "/upload/") return answer_text(wsi, s, 404, "Not found.\n");
  const std::string token(uri.substr(8));
  WebListener::Link* link = listener.find_link(token, true);
  if (link == nullptr) return answer_text(wsi, s, 404, "This upload is no longer waiting.\n");
  // A link serves one upload: from here on the session holds what it needs, and the
  // connection ends with its answer.
  WebListener::Link taken = std::move(*link);
  listener.take_link(token);
  s->close_after = true;
  const std::string length_text = header(wsi, WSI_TOKEN_HTTP_CONTENT_LENGTH);
  char* stop = nullptr;
  const unsigned long long length = std::strtoull(length_text.c_str(), &stop, 10);
  WebUploadResult refused;
  if (length_text.empty() || stop == nullptr || *stop != '\0') {
    refused.why = "the page did not give the file's length";
  } else if (length > taken.limit) {
    refused.why = "larger than the upload limit of " + std::to_string(taken.limit) + " bytes";
  }
  int fd = -1;
  if (refused.why.empty()) {
    fd = ::open(taken.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) refused.why = std::string("the board cannot store the file: ") + std::strerror(errno);
  }
  if (!refused.why.empty()) {
    listener.log("upload refused", refused.why);
    if (taken.done) taken.done(refused);
    return answer_text(wsi, s, 413, "Refused: " + refused.why + ".\n");
  }
  s->upload_file = fdopen(fd, "wb");
  s->upload_path = taken.path;
  s->upload_done = std::move(taken.done);
  s->upload_expected = length;
  s->upload_received = 0;
  // The page names the file in the address (?name=..., UTF-8); the host makes a plain
  // file name of it.
  char name[1024] = {0};
  std::string given;
  // The library copies "name=value" into the buffer and points at the value in it.
  if (const char* value = lws_get_urlarg_by_name(wsi, "name=", name, sizeof name)) given = value;
  s->upload_name = std::move(given);
  return 0;
}

// Ends the upload being received; true when it is stored whole.
bool end_upload(WebSession* s, bool whole, std::string why) {
  if (s->upload_file == nullptr) return false;
  bool ok = whole && s->upload_received == s->upload_expected;
  if (std::fflush(s->upload_file) != 0 || fsync(fileno(s->upload_file)) != 0) {
    if (ok) why = "the board could not write the file";
    ok = false;
  }
  std::fclose(s->upload_file);
  s->upload_file = nullptr;
  if (!ok && why.empty()) why = "the file arrived in part";
  if (!ok) ::unlink(s->upload_path.c_str());
  WebUploadResult r;
  r.whole = ok;
  r.size = s->upload_received;
  r.name = s->upload_name;
  r.why = ok ? "" : why;
  auto done = std::move(s->upload_done);
  s->upload_done = nullptr;
  if (done) done(r);
  return ok;
}

int write_body(lws* wsi, WebSession* s) {
  const std::size_t left = s->body.size() - s->body_sent;
  const std::size_t n = std::min(left, kWriteChunk);
  const bool last = n == left;
  if (!write_frame(*s, s->body.substr(s->body_sent, n), last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP))
    return -1;
  s->body_sent += n;
  if (!last) {
    lws_callback_on_writable(wsi);
    return 0;
  }
  s->body = {};
  if (s->close_after) return -1;   // the library writes what it holds, then closes
  return lws_http_transaction_completed(wsi) ? -1 : 0;
}

// The library's own write of a close frame (its enum keeps the value, unnamed).
constexpr int kWriteClose = 4;

// The close frame, with its status and reason, then the end of the connection. While
// the library reads (receiving) it sends the frame itself; when the socket is writable
// the frame is written here, since the library would end the connection without it.
int close_socket(lws* wsi, WebSession* s, int code, std::string reason, bool writable) {
  reason.resize(std::min<std::size_t>(reason.size(), 123));   // a close frame's payload is at most 125
  s->close_sent = true;
  if (!writable) {
    lws_close_reason(wsi, static_cast<lws_close_status>(code), reinterpret_cast<unsigned char*>(reason.data()),
                     reason.size());
    return -1;
  }
  std::string payload;
  payload.push_back(static_cast<char>(code >> 8));
  payload.push_back(static_cast<char>(code & 0xff));
  payload += reason;
  write_frame(*s, payload, kWriteClose);
  return -1;
}

// One round of the caller's output: control messages first (they are small), then up to
// kWriteChunk terminal bytes in one binary frame.
int write_socket(lws* wsi, WebSession* s) {
  if (!s->control.empty()) {
    const std::size_t nl = s->control.find('\n');
    const std::string message = s->control.substr(0, nl);
    s->control.erase(0, nl == std::string::npos ? s->control.size() : nl + 1);
    if (!write_frame(*s, message, LWS_WRITE_TEXT)) return -1;
  } else if (!s->out.empty()) {
    const std::size_t n = std::min(s->out.size(), kWriteChunk);
    if (!write_frame(*s, std::string_view(s->out).substr(0, n), LWS_WRITE_BINARY)) return -1;
    s->out.erase(0, n);
  }
  if (!s->control.empty() || !s->out.empty()) {
    lws_callback_on_writable(wsi);
    return 0;
  }
  if (s->closing) return close_socket(wsi, s, s->close_code, s->close_reason, true);
  return 0;
}

int receive_socket(lws* wsi, WebSession* s, const char* in, std::size_t len) {
  const WebListener& listener = *s->listener;
  if (!s->in_message) s->message_bytes = 0;
  s->message_bytes += len;
  const bool ends = lws_is_final_fragment(wsi) && lws_remaining_packet_payload(wsi) == 0;
  s->in_message = !ends;
  const bool binary = lws_frame_is_binary(wsi) != 0;
  const std::size_t bound = binary ? listener.settings().max_message : kMaxControl;
  // What the frame still announces counts at once, so a huge frame is refused at its start.
  if (s->message_bytes + lws_remaining_packet_payload(wsi) > bound) {
    s->listener->log("web message too long", peer_address(wsi));
    return close_socket(wsi, s, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, "message too long", false);
  }
  if (binary) {
    if (s->transport != nullptr && !s->closing) s->transport->received(std::string_view(in, len));
    return 0;
  }
  s->partial.append(in, len);
  if (!ends) return 0;
  std::string message;
  message.swap(s->partial);
  if (s->transport != nullptr && !s->closing) s->transport->control(message);
  return 0;
}

int callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t len) {
  auto* listener = static_cast<WebListener*>(lws_context_user(lws_get_context(wsi)));
  if (listener == nullptr) return lws_callback_http_dummy(wsi, reason, user, in, len);
  if (reason == LWS_CALLBACK_WSI_DESTROY) {
    listener->end_session(wsi);
    listener->forget(wsi);
    return 0;
  }
  if (reason == LWS_CALLBACK_FILTER_HTTP_CONNECTION || reason == LWS_CALLBACK_HTTP ||
      reason == LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION) {
    listener->headers_in(lws_get_network_wsi(wsi));
  }
  const bool begins = reason == LWS_CALLBACK_HTTP_BIND_PROTOCOL || reason == LWS_CALLBACK_HTTP ||
                      reason == LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION ||
                      reason == LWS_CALLBACK_ESTABLISHED;
  WebSession* s = listener->session(wsi, begins);
  switch (reason) {
    case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE:
      return upgrade_allowed(wsi, *listener) ? 0 : refuse_upgrade(wsi);
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
      return upgrade_allowed(wsi, *listener) ? 0 : 1;
    case LWS_CALLBACK_ESTABLISHED: {
      if (s == nullptr) return -1;
      s->kind = WebSession::Kind::kSocket;
      auto transport = std::make_unique<WebTransport>(s, peer_address(wsi));
      s->transport = transport.get();
      listener->accepted(std::move(transport));
      return 0;
    }
    case LWS_CALLBACK_RECEIVE:
      if (s == nullptr) return -1;
      return receive_socket(wsi, s, static_cast<const char*>(in), len);
    case LWS_CALLBACK_SERVER_WRITEABLE:
      if (s == nullptr) return -1;
      return write_socket(wsi, s);
    case LWS_CALLBACK_CLOSED:
      if (s != nullptr && s->transport != nullptr) {
        s->transport->session_gone("connection dropped");
        s->transport = nullptr;
      }
      return 0;
    case LWS_CALLBACK_HTTP: {
      if (s == nullptr) return -1;
      const std::string_view uri(static_cast<const char*>(in), len);
      if (!host_allowed(wsi, *listener)) {
        log_wrong_host(wsi, *listener, "web request refused");
        s->close_after = true;
        return answer_text(wsi, s, 421, "This board does not answer to that name.\n");
      }
      if (lws_hdr_total_length(wsi, WSI_TOKEN_POST_URI) > 0) return begin_upload(wsi, s, *listener, uri);
      if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) > 0) return serve_get(wsi, s, *listener, uri);
      return answer_text(wsi, s, 405, "Only GET and POST are served here.\n");
    }
    case LWS_CALLBACK_HTTP_BODY:
      if (s == nullptr || s->upload_file == nullptr) return 0;   // a failed upload's rest is dropped
      s->upload_received += len;
      if (std::fwrite(in, 1, len, s->upload_file) != len) {
        listener->log("upload refused", std::string("the board could not write the file: ") + std::strerror(errno));
        end_upload(s, false, "the board could not write the file");
        s->upload_failed = true;
      }
      return 0;
    case LWS_CALLBACK_HTTP_BODY_COMPLETION:
      if (s == nullptr) return -1;
      if (s->upload_failed) return answer_text(wsi, s, 507, "The board could not store the file.\n");
      if (s->upload_file == nullptr) return answer_text(wsi, s, 404, "Not found.\n");
      {
        const bool whole = s->upload_received == s->upload_expected;
        if (end_upload(s, whole, "")) return answer_text(wsi, s, 200, "Received.\n");
        if (!whole) return answer_text(wsi, s, 400, "The file arrived in part.\n");
        listener->log("upload refused", "the board could not write the file");
        return answer_text(wsi, s, 507, "The board could not store the file.\n");
      }
    case LWS_CALLBACK_HTTP_WRITEABLE:
      if (s == nullptr || s->body.empty()) return 0;
      return write_body(wsi, s);
    case LWS_CALLBACK_HTTP_FILE_COMPLETION:
      return lws_http_transaction_completed(wsi) ? -1 : 0;
    default:
      break;
  }
  return lws_callback_http_dummy(wsi, reason, user, in, len);
}

const lws_protocols kProtocols[] = {
    {kProtocol, callback, 0, 4096, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

}  // namespace

WebListener::WebListener(EventLoop& loop, WebSettings settings, Accept accept, Log log, Admission& admission)
    : loop_(loop),
      settings_(std::move(settings)),
      accept_(std::move(accept)),
      log_(std::move(log)),
      admission_(admission) {}

WebListener::~WebListener() { stop(); }

bool WebListener::start(std::string* error) {
  lws_set_log_level(LLL_ERR, [](int, const char* line) {
    (void)line;   // the library's own lines stay out of the board's terminal
  });
  uv_ = std::make_unique<uv_loop_s>();
  if (uv_loop_init(uv_.get()) != 0) {
    uv_.reset();
    *error = "cannot start the web listener's loop";
    return false;
  }
  void* foreign[] = {uv_.get()};
  lws_context_creation_info info{};
  info.port = CONTEXT_PORT_NO_LISTEN_SERVER;   // the board accepts, the library adopts
  info.protocols = kProtocols;
  info.options = LWS_SERVER_OPTION_LIBUV | LWS_SERVER_OPTION_VALIDATE_UTF8 |
                 LWS_SERVER_OPTION_DISABLE_IPV6;
  info.foreign_loops = foreign;
  info.user = this;
  info.max_http_header_data = static_cast<unsigned short>(std::min<std::size_t>(settings_.max_header, 65535));
  info.max_http_header_pool = kHeaderPool;
  info.timeout_secs = static_cast<unsigned>(settings_.request_seconds);
  info.keepalive_timeout = settings_.request_seconds;
  info.timeout_secs_ah_idle = static_cast<unsigned>(settings_.request_seconds);
  if (!settings_.tls_cert.empty()) {
    info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
    info.ssl_cert_filepath = settings_.tls_cert.c_str();
    info.ssl_private_key_filepath = settings_.tls_key.c_str();
  }
  context_ = lws_create_context(&info);
  if (context_ == nullptr) {
    *error = "cannot listen for the web on " + settings_.bind + ":" + std::to_string(settings_.port) +
             (settings_.tls_cert.empty() ? "" : " (or the TLS certificate and key cannot be read)");
    stop();
    return false;
  }
  vhost_ = lws_get_vhost_by_name(context_, "default");
  listener_ = Listener::open(
      loop_, settings_.bind, settings_.port, [this](int fd, std::string peer) { adopt(fd, std::move(peer)); },
      error);
  if (vhost_ == nullptr || listener_ == nullptr) {
    if (vhost_ == nullptr) *error = "cannot start the web front";
    stop();
    return false;
  }
  listener_->on_exhaustion(kBusyAnswer, [this](std::string_view what) {
    log("descriptors exhausted", "web: " + std::string(what));
  });
  port_ = listener_->port();
  uv_fd_ = uv_backend_fd(uv_.get());
  loop_.watch(uv_fd_, EPOLLIN, [this](uint32_t) { pump(); });
  pump();
  return true;
}

void WebListener::adopt(int fd, std::string peer) {
  Admission::Refusal why;
  Admission::Slot slot = admission_.admit(peer, Admission::Pool::kHeaderWait, &why);
  if (!slot) {
    if (!tls()) {
      const std::string_view answer = why == Admission::Refusal::kPoolFull ? kBusyAnswer : kTooManyAnswer;
      (void)!::write(fd, answer.data(), answer.size());
    }
    ::close(fd);
    return;
  }
  lws* wsi = lws_adopt_socket_vhost(vhost_, fd);   // closes fd when it fails
  if (wsi == nullptr) {
    log("web caller dropped", peer + ": the connection could not be taken on");
    return;
  }
  admitted_[wsi] = std::move(slot);
  kick();
}

void WebListener::headers_in(lws* wsi) {
  const auto at = admitted_.find(wsi);
  if (at != admitted_.end()) at->second.leave_pool();
}

void WebListener::forget(lws* wsi) { admitted_.erase(wsi); }

void WebListener::pump() {
  if (kick_timer_ != 0) loop_.cancel_timer(kick_timer_);
  kick_timer_ = 0;
  uv_run(uv_.get(), UV_RUN_NOWAIT);
  if (uv_timer_ != 0) loop_.cancel_timer(uv_timer_);
  uv_timer_ = 0;
  const int wait = uv_backend_timeout(uv_.get());
  if (wait >= 0) {
    uv_timer_ = loop_.add_timer(std::chrono::milliseconds(wait), [this] {
      uv_timer_ = 0;
      pump();
    });
  }
}

void WebListener::kick() {
  if (kick_timer_ != 0 || uv_ == nullptr) return;
  kick_timer_ = loop_.add_timer(std::chrono::milliseconds(0), [this] {
    kick_timer_ = 0;
    pump();
  });
}

// Every page still open is told the board goes away (1001), after what waits for it; the
// wait is bounded, so a page that takes nothing cannot hold the board's stop.
void WebListener::say_goodbye() {
  auto waiting = [this] {
    for (auto& [wsi, s] : sessions_) {
      if (s->kind == WebSession::Kind::kSocket && !s->close_sent) return true;
    }
    return false;
  };
  for (auto& [wsi, s] : sessions_) {
    if (s->kind != WebSession::Kind::kSocket || s->close_sent) continue;
    s->closing = true;
    s->close_code = LWS_CLOSE_STATUS_GOINGAWAY;
    s->close_reason = "the board is shutting down";
    lws_callback_on_writable(wsi);
  }
  const auto until = std::chrono::steady_clock::now() + kGoodbyeWait;
  while (waiting()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      log("web close timed out", "pages that took nothing were dropped without a close frame");
      return;
    }
    const int next = uv_backend_timeout(uv_.get());
    pollfd p{uv_fd_, POLLIN, 0};
    ::poll(&p, 1, next >= 0 ? std::min<int>(next, static_cast<int>(left.count())) : static_cast<int>(left.count()));
    uv_run(uv_.get(), UV_RUN_NOWAIT);
  }
}

void WebListener::stop() {
  listener_.reset();
  if (context_ != nullptr && uv_fd_ >= 0) say_goodbye();
  if (uv_timer_ != 0) loop_.cancel_timer(uv_timer_);
  if (kick_timer_ != 0) loop_.cancel_timer(kick_timer_);
  uv_timer_ = kick_timer_ = 0;
  if (uv_fd_ >= 0) loop_.unwatch(uv_fd_);
  uv_fd_ = -1;
  if (context_ != nullptr) {
    lws_context_destroy(context_);
    context_ = nullptr;
  }
  // What the library did not end itself: its connections are gone with the context.
  for (auto& [wsi, session] : sessions_) finish_session(*session);
  sessions_.clear();
  admitted_.clear();
  if (uv_ != nullptr) {
    // The library closes its handles on the loop: run it until they are gone (bounded,
    // so a stuck handle cannot hold the board's stop).
    for (int i = 0; i < 1000 && uv_run(uv_.get(), UV_RUN_NOWAIT) != 0; ++i) {
    }
    if (uv_loop_close(uv_.get()) != 0) {
      (void)uv_.release();   // handles still refer to it: left to the process's end
    } else {
      uv_.reset();
    }
  }
}

// The map owns the sessions; the connection's opaque pointer finds its own at once.
WebSession* WebListener::session(lws* wsi, bool create) {
  if (auto* known = static_cast<WebSession*>(lws_get_opaque_user_data(wsi))) return known;
  if (!create) return nullptr;
  auto s = std::make_unique<WebSession>();
  s->wsi = wsi;
  s->listener = this;
  WebSession* made = s.get();
  sessions_[wsi] = std::move(s);
  lws_set_opaque_user_data(wsi, made);
  return made;
}

// The library is done with wsi: its upload ends unfinished, its caller is hung up.
void WebListener::end_session(lws* wsi) {
  const auto it = sessions_.find(wsi);
  if (it == sessions_.end()) return;
  std::unique_ptr<WebSession> s = std::move(it->second);
  sessions_.erase(it);
  lws_set_opaque_user_data(wsi, nullptr);
  finish_session(*s);
}

void WebListener::finish_session(WebSession& s) {
  end_upload(&s, false, "the connection dropped");
  if (s.transport != nullptr) {
    s.transport->session_gone("connection dropped");
    s.transport = nullptr;
  }
}

std::string WebListener::new_token() {
  static std::random_device device;
  static const char kDigits[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 4; ++i) {
    uint32_t r = device();
    for (int j = 0; j < 8; ++j, r >>= 4) token.push_back(kDigits[r & 15]);
  }
  return token;
}

std::string WebListener::add_download(const void* owner, std::string path, std::string name, std::string who) {
  Link link;
  link.owner = owner;
  link.path = std::move(path);
  link.name = std::move(name);
  link.who = std::move(who);
  link.expires = std::chrono::steady_clock::now() + std::chrono::seconds(settings_.link_seconds);
  std::string token = new_token();
  links_[token] = std::move(link);
  return "/file/" + token;
}

std::string WebListener::add_upload(const void* owner, std::string path, uint64_t limit, UploadDone done) {
  Link link;
  link.owner = owner;
  link.upload = true;
  link.path = std::move(path);
  link.limit = limit;
  link.done = std::move(done);
  link.expires = std::chrono::steady_clock::now() + std::chrono::seconds(settings_.link_seconds);
  std::string token = new_token();
  links_[token] = std::move(link);
  return "/upload/" + token;
}

WebListener::Link* WebListener::find_link(std::string_view token, bool upload) {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = links_.begin(); it != links_.end();) {   // expired links go on every look-up
    if (it->second.expires <= now) {
      it = links_.erase(it);
    } else {
      ++it;
    }
  }
  const auto it = links_.find(std::string(token));
  if (it == links_.end() || it->second.upload != upload) return nullptr;
  return &it->second;
}

void WebListener::take_link(std::string_view token) { links_.erase(std::string(token)); }

void WebListener::drop_links(const void* owner) {
  for (auto it = links_.begin(); it != links_.end();) {
    if (it->second.owner == owner) it = links_.erase(it);
    else ++it;
  }
}

void WebListener::drop_uploads(const void* owner) {
  for (auto it = links_.begin(); it != links_.end();) {
    if (it->second.owner == owner && it->second.upload) it = links_.erase(it);
    else ++it;
  }
}

void WebListener::cancel_uploads(const void* owner, std::string_view why) {
  std::vector<UploadDone> ended;
  for (auto it = links_.begin(); it != links_.end();) {
    if (it->second.owner == owner && it->second.upload) {
      ended.push_back(std::move(it->second.done));
      it = links_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& done : ended) {
    WebUploadResult r;
    r.why = std::string(why);
    if (done) done(r);
  }
}

}  // namespace server

