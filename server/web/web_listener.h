// The board's web front: one HTTP (or HTTPS) listener on libwebsockets that serves the
// terminal page and turns each of its WebSockets into a caller's Transport.
//
// libwebsockets runs on a libuv loop of its own whose one descriptor is watched by the
// board's epoll set, so every callback of it runs on the board's thread, between the
// board's other handlers, and nothing here blocks.
//
// What it serves:
//   GET /              the terminal page (built into the program, with its scripts)
//   GET /<asset>       the page's scripts and style sheets, and nothing else
//   WS  /term          a caller: binary frames carry terminal bytes both ways, text
//                      frames carry the page's and the board's small control messages
//   GET /file/<token>  a one-time download of a file the board offered to that caller
//   POST /upload/<token>  a one-time upload into the caller's pending upload
//
// Guarantees:
//  - Every request (the page, the socket, the one-time links) must name the board in its
//    Host: its bind address, the address the connection reached, localhost, or one of the
//    set names; any other is refused (421, or 403 for a socket), so a page of another
//    site cannot reach the board through a browser by pointing its own name at it.
//  - Every connection is accepted by the board (server/net/listener.h) and admitted
//    (server/net/admission.h) before the library reads a byte of it: counted per address, and
//    in the pool of requests waiting for their headers; a caller refused is answered 503.
//  - A WebSocket is accepted only on /term and only from an allowed Origin: the page's
//    own (the request's Host, by the scheme the listener speaks) or one of the set list.
//  - A WebSocket always ends with a close frame: 1000 when the caller's session ends,
//    1008 when the board refuses the caller, 1001 when the board stops, 1009 for a
//    message beyond the bound.
//  - Every answer carries a strict Content-Security-Policy (the page may load and connect
//    to nothing but the board), no cookie is ever set, and file answers are not cached.
//  - Bounds, each a setting: a request's header block, a WebSocket message, an upload, the
//    time a client has to finish its request or handshake; a client that breaks one is
//    answered (413, 431, close 1009) or dropped, alone.
//  - A one-time link works once, for the caller it was made for, until it expires or the
//    caller hangs up; an upload is handed on only when its whole body arrived, is always
//    answered (also when the board cannot store it), and ends its connection, so bytes
//    beyond its length are never read as another request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/net/admission.h"
#include "server/net/event_loop.h"
#include "server/net/listener.h"
#include "server/net/transport.h"

struct lws_context;
struct lws;
struct lws_vhost;
struct uv_loop_s;

namespace server {

struct WebSettings {
  std::string bind = "127.0.0.1";
  int port = 8023;                       // 0 = any free port (port() tells which)
  std::string tls_cert;                  // both set: HTTPS and WSS; else plain HTTP
  std::string tls_key;
  std::vector<std::string> origins;      // allowed Origins besides the page's own
  std::vector<std::string> hosts;        // names the board answers to besides its own
  std::size_t max_message = 65536;       // bytes in one WebSocket message
  std::size_t max_header = 8192;         // bytes in one request's header block
  int request_seconds = 10;              // to finish a request or a handshake
  int link_seconds = 300;                // a one-time link's life
};

struct WebSession;

// The page's side of a file offer, as the board sees it.
struct WebUploadResult {
  bool whole = false;                    // every byte the page announced arrived
  uint64_t size = 0;
  std::string name;                      // the file's name on the caller's machine
  std::string why;                       // why not, when not whole
};

class WebListener {
 public:
  using Accept = std::function<void(std::unique_ptr<Transport>)>;
  using Log = std::function<void(std::string_view what, std::string_view detail)>;

  // The library's pool of requests waiting for their headers; the board's Admission keeps
  // it from filling, and any one address from taking more than its share of it.
  static constexpr int kHeaderPool = 64;

  // Every connection is accepted here (server/net/listener.h, which also answers a caller when
  // descriptors run out) and admitted by admission before the library sees a byte of it.
  WebListener(EventLoop& loop, WebSettings settings, Accept accept, Log log, Admission& admission);
  ~WebListener();
  WebListener(const WebListener&) = delete;
  WebListener& operator=(const WebListener&) = delete;

  bool start(std::string* error);
  int port() const { return port_; }
  bool tls() const { return !settings_.tls_cert.empty(); }

  // One-time links, bound to the transport they are offered on (a WebTransport of this
  // listener); they die with it.
  // who: the caller it is for, named in the log line of the fetch.
  std::string add_download(const void* owner, std::string path, std::string name, std::string who);
  using UploadDone = std::function<void(const WebUploadResult&)>;
  std::string add_upload(const void* owner, std::string path, uint64_t limit, UploadDone done);
  void drop_links(const void* owner);
  void drop_uploads(const void* owner);   // its waiting upload links, without a word
  // Ends the owner's waiting uploads as not whole, for why.
  void cancel_uploads(const void* owner, std::string_view why);

  // Internal to the listener's callback (web_listener.cpp).
  struct Link {
    const void* owner = nullptr;
    bool upload = false;
    std::string path;
    std::string name;
    std::string who;
    uint64_t limit = 0;
    UploadDone done;
    std::chrono::steady_clock::time_point expires;
  };
  Link* find_link(std::string_view token, bool upload);
  void take_link(std::string_view token);
  const WebSettings& settings() const { return settings_; }
  void accepted(std::unique_ptr<Transport> t) { accept_(std::move(t)); }
  void log(std::string_view what, std::string_view detail) { if (log_) log_(what, detail); }
  void kick();                            // run the library's loop after this round
  WebSession* session(lws* wsi, bool create);   // what is kept for wsi
  void end_session(lws* wsi);
  void finish_session(WebSession& s);
  std::string& frame_buffer() { return frame_; }   // reused for every frame written
  void headers_in(lws* wsi);              // a request's headers are in: its wait is over
  void forget(lws* wsi);                  // the connection is gone: its admission too

 private:
  void pump();
  void say_goodbye();
  void stop();
  void adopt(int fd, std::string peer);
  std::string new_token();

  EventLoop& loop_;
  WebSettings settings_;
  Accept accept_;
  Log log_;
  std::unique_ptr<uv_loop_s> uv_;
  Admission& admission_;
  lws_context* context_ = nullptr;
  lws_vhost* vhost_ = nullptr;
  std::unique_ptr<Listener> listener_;
  std::unordered_map<lws*, Admission::Slot> admitted_;   // by the connection's network wsi
  int port_ = 0;
  int uv_fd_ = -1;
  EventLoop::TimerId kick_timer_ = 0;
  EventLoop::TimerId uv_timer_ = 0;
  std::unordered_map<std::string, Link> links_;
  std::unordered_map<lws*, std::unique_ptr<WebSession>> sessions_;
  std::string frame_;
};

}  // namespace server
