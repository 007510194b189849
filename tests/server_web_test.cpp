// The browser terminal's HTTP and WebSocket layer against a real torva-bbs: what the page
// is served with, who may open a terminal, and hostile clients, each of which is answered
// or dropped alone while another caller goes on being served.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/board_process.h"

namespace {

using namespace std::chrono_literals;
using e2e::BoardProcess;
using Clock = std::chrono::steady_clock;

using e2e::contains;

// A raw client: plain HTTP requests and WebSocket frames made by hand, so that a test can
// also send what no browser would.
class RawClient {
 public:
  // The client owns the socket. A failed connection leaves a negative descriptor, which ok()
  // reports and the destructor skips.
  explicit RawClient(int port) : fd_(e2e::connect_loopback(port)) {}
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool send_bytes(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // The board may drop this client in mid-send. MSG_NOSIGNAL turns that into an error return,
      // where SIGPIPE would end the whole test program. A short send is continued from done.
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Everything until the peer closes or nothing more comes within quiet.
  std::string read_until(const std::string& text, std::chrono::milliseconds deadline = 5s) {
    // The result is the whole buffer, including what earlier calls read, whether the text came or
    // the time ran out.
    const auto until = Clock::now() + deadline;
    while (!contains(got_, text) && Clock::now() < until && !closed_) read_some(50ms);
    return got_;
  }
  // The end of the connection shows up only once the bytes before it have been read, so this keeps
  // reading into the buffer while it waits.
  bool closed_within(std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    while (!closed_ && Clock::now() < until) read_some(50ms);
    return closed_;
  }
  // Does one wait and at most one read. A timeout changes nothing; an orderly end and a receive
  // error both mark the connection as closed.
  void read_some(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) closed_ = true;
    else got_.append(buffer, static_cast<std::size_t>(n));
  }

  // The WebSocket handshake on /term; true when the board answered 101.
  bool upgrade(const std::string& origin, const std::string& path = "/term") {
    // Host uses the port given to set_port(), so that must be called first for the Host and the
    // board's own Origin to agree.
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_of()) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Protocol: torva\r\n";
    // An empty origin leaves the header out altogether, which is how a test asks as a client that
    // sends none.
    if (!origin.empty()) request += "Origin: " + origin + "\r\n";
    request += "\r\n";
    send_bytes(request);
    read_until("\r\n\r\n", 3s);
    // Searching backwards from position 0 can match just at the very start, so this is a test for
    // the prefix.
    const bool ok = got_.rfind("HTTP/1.1 101", 0) == 0;
    const std::size_t end = got_.find("\r\n\r\n");
    // Removes the response head and keeps whatever came after it, so the buffer starts at the
    // first frame. terminal_text() counts on that. If no complete head arrived, the buffer is
    // emptied.
    got_.erase(0, end == std::string::npos ? got_.size() : end + 4);
    return ok;
  }
  // A client frame (masked, as a client's must be).
  static std::string frame(int opcode, const std::string& payload, bool fin = true) {
    std::string f;
    // The top bit says that this frame ends its message; the low four bits are the opcode.
    f.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
    const std::size_t n = payload.size();
    // The length takes one of three forms: up to 125 in the second byte itself, up to 65535 as 126
    // and two bytes, above that as 127 and eight bytes. A payload of 70000 takes the last form and
    // ends in the bytes 1, 17, 112. The 0x80 beside the length says that the payload is masked.
    if (n < 126) {
      f.push_back(static_cast<char>(0x80 | n));
    } else if (n < 65536) {
      f.push_back(static_cast<char>(0x80 | 126));
      f.push_back(static_cast<char>(n >> 8));
      f.push_back(static_cast<char>(n & 0xff));
    } else {
      f.push_back(static_cast<char>(0x80 | 127));
      for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(mask, 4);
    // The mask repeats every four bytes, so payload byte 5 is combined with mask byte 1.
    for (std::size_t i = 0; i < n; ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    return f;
  }
  // The payloads of the board's frames received so far, joined (text of binary frames).
  std::string terminal_text() {
    // The frames are walked from the start of the buffer on each call. A frame that has not fully
    // arrived ends the walk and is picked up by a later call.
    std::string text;
    std::size_t at = 0;
    while (at + 2 <= got_.size()) {
      const int opcode = got_[at] & 0x0f;
      std::size_t len = static_cast<unsigned char>(got_[at + 1]) & 0x7f;
      std::size_t head = 2;
      if (len == 126) {
        if (at + 4 > got_.size()) break;
        // The two length bytes come high byte first: 1 and 44 make 300. The casts keep bytes above
        // 127 from turning negative.
        len = (static_cast<unsigned char>(got_[at + 2]) << 8) | static_cast<unsigned char>(got_[at + 3]);
        head = 4;
      } else if (len == 127) {
        break;
      }
      if (at + head + len > got_.size()) break;
      // Binary frames and continuations carry terminal output. Other opcodes add no text, but
      // their length is still stepped over.
      if (opcode == 2 || opcode == 0) text.append(got_, at + head, len);
      at += head + len;
    }
    return text;
  }
  // Waits on the joined payloads and not on the raw bytes, because the wanted text may be divided
  // between two frames.
  std::string wait_text(const std::string& want, std::chrono::milliseconds deadline = 5s) {
    const auto until = Clock::now() + deadline;
    while (!contains(terminal_text(), want) && Clock::now() < until && !closed_) read_some(50ms);
    return terminal_text();
  }
  // A close frame from the board with its status code, or 0.
  int close_code() const {
    for (std::size_t at = 0; at + 4 <= got_.size(); ++at) {
      // 0x88 is a complete frame with opcode 8, close. The status code follows if the length is at
      // least 2: the bytes 3 and 241 give 1009.
      if (static_cast<unsigned char>(got_[at]) == 0x88 && (got_[at + 1] & 0x7f) >= 2)
        return (static_cast<unsigned char>(got_[at + 2]) << 8) | static_cast<unsigned char>(got_[at + 3]);
    }
    return 0;
  }
  void set_port(int port) { port_ = port; }
  int port_of() const { return port_; }
  bool ok() const { return fd_ >= 0; }
  std::string& got() { return got_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::string got_;
  bool closed_ = false;
};

class WebTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port, which web_port() then reports. The request
    // timeout of 2 seconds is short so that the test of a stalled request need not wait long.
    board_.start({"--web-port", "0", "--web-request-timeout", "2"});
    ASSERT_GT(board_.web_port(), 0);
  }
  std::unique_ptr<RawClient> client() {
    auto c = std::make_unique<RawClient>(board_.web_port());
    c->set_port(board_.web_port());
    return c;
  }
  std::string own_origin() const { return "http://127.0.0.1:" + std::to_string(board_.web_port()); }
  // A caller at the login prompt, to show that others go on being served.
  std::unique_ptr<RawClient> caller() {
    auto c = client();
    EXPECT_TRUE(c->upgrade(own_origin()));
    EXPECT_TRUE(contains(c->wait_text("User-ID"), "User-ID"));
    return c;
  }
  // The text waited for differs from the login prompt in its first letter, because the earlier
  // prompt is still in the client's buffer.
  void still_served(RawClient& c) {
    c.send_bytes(RawClient::frame(2, "NEW\r"));
    EXPECT_TRUE(contains(c.wait_text("user-ID"), "user-ID")) << c.terminal_text();
  }
  // GoogleTest makes a new fixture for each test, so each one gets its own board.
  BoardProcess board_;
};

TEST_F(WebTerminal, ThePageComesWithAStrictPolicyAndNoCookieAndNothingElseIsServed) {
  auto c = client();
  // Headers and page arrive in one buffer, so the checks below look for both in the same string.
  c->send_bytes("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string page = c->read_until("</html>");
  EXPECT_TRUE(contains(page, "HTTP/1.1 200")) << page.substr(0, 200);
  EXPECT_TRUE(contains(page, "content-security-policy: default-src 'none'; script-src 'self';"));
  EXPECT_TRUE(contains(page, "x-frame-options: DENY"));
  EXPECT_FALSE(contains(page, "set-cookie"));
  EXPECT_TRUE(contains(page, "/xterm.js"));

  // These try to climb out of the root, to fetch a database by name, to fetch a file by a made-up
  // number and to use a near miss of a page name. Three statuses are accepted, since it matters
  // that the path is refused and not at which step.
  for (const char* path : {"/../torva.conf", "/ACCOUNTS.DAT", "/file/0123", "/index.htm"}) {
    auto d = client();
    d->send_bytes(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string answer = d->read_until("\r\n\r\n");
    EXPECT_TRUE(contains(answer, "HTTP/1.1 404") || contains(answer, "HTTP/1.1 403") ||
                contains(answer, "HTTP/1.1 400")) << path << ": " << answer.substr(0, 100);
  }
}

TEST_F(WebTerminal, ATerminalOpensOnlyFromTheBoardsOwnPageOrAListedOrigin) {
  auto good = client();
  ASSERT_TRUE(good->upgrade(own_origin()));
  EXPECT_TRUE(contains(good->wait_text("User-ID"), "User-ID"));

  // The three refusals are a foreign site, no Origin at all, and the board's own address and port
  // with the wrong scheme.
  for (const std::string& origin : {std::string("http://evil.example"), std::string(""),
                                   "https://127.0.0.1:" + std::to_string(board_.web_port())}) {
    auto bad = client();
    EXPECT_FALSE(bad->upgrade(origin)) << "origin \"" << origin << "\" was let in";
  }
  auto elsewhere = client();
  // The origin is right here, so the path alone must cause the refusal.
  EXPECT_FALSE(elsewhere->upgrade(own_origin(), "/other"));

  bool logged = false;
  for (const auto& line : board_.audit_lines()) logged = logged || contains(line, "web socket refused");
  EXPECT_TRUE(logged);
}

TEST_F(WebTerminal, HostileClientsAreDroppedAloneWhileOthersAreServed) {
  // This caller is connected before the others and used again at the end, so it has to live
  // through everything between.
  auto other = caller();

  // A message larger than the bound, sent in one frame, then as a flood of fragments.
  auto big = client();
  ASSERT_TRUE(big->upgrade(own_origin()));
  big->send_bytes(RawClient::frame(2, std::string(70000, 'a')));
  // Sixty waits of 50 ms give the board about 3 seconds to answer. Code 1009 means that the
  // message is too big.
  for (int i = 0; i < 60 && big->close_code() == 0; ++i) big->read_some(50ms);
  EXPECT_EQ(big->close_code(), 1009);
  big->send_bytes(RawClient::frame(8, ""));   // the closing handshake's answer
  EXPECT_TRUE(big->closed_within(3s));

  auto fragments = client();
  ASSERT_TRUE(fragments->upgrade(own_origin()));
  // The opening frame and at most 40 continuations come to 4100 bytes, and none of them ends the
  // message. The board therefore has to count the running total and not wait for a final frame.
  fragments->send_bytes(RawClient::frame(1, std::string(100, 'r'), false));
  // The loop has no body: sending is its condition, and it stops early once the board has dropped
  // the connection.
  for (int i = 0; i < 40 && fragments->send_bytes(RawClient::frame(0, std::string(100, 'r'), false)); ++i) {
  }
  for (int i = 0; i < 60 && fragments->close_code() == 0; ++i) fragments->read_some(50ms);
  EXPECT_EQ(fragments->close_code(), 1009);
  fragments->send_bytes(RawClient::frame(8, ""));
  EXPECT_TRUE(fragments->closed_within(3s));

  // A request that never ends its headers, and one whose headers never stop.
  auto slow = client();
  // No empty line follows, so the request stays unfinished. Its 2-second limit runs while the
  // endless client is handled, and the close is checked last.
  slow->send_bytes("GET / HTTP/1.1\r\nHost: x\r\n");
  auto endless = client();
  endless->send_bytes("GET / HTTP/1.1\r\nHost: x\r\n");
  // Each header is 74 to 76 bytes long, so 400 of them come to about 30 KB unless the board closes
  // first.
  for (int i = 0; i < 400 && endless->send_bytes("X-Filler-" + std::to_string(i) + ": " +
                                                 std::string(60, 'f') + "\r\n"); ++i) {
  }
  const std::string answer = endless->read_until("\r\n\r\n", 3s);
  // Either outcome will do, because the connection may be closed before the 431 answer can be
  // read.
  EXPECT_TRUE(endless->closed_within(3s) || contains(answer, "431")) << answer.substr(0, 100);
  EXPECT_TRUE(slow->closed_within(5s));

  still_served(*other);
}

TEST_F(WebTerminal, WhatTheCallerTypesReachesTheBoardAsATelnetCallersBytes) {
  auto c = caller();
  // A text frame carries a command to the terminal layer, while a binary frame carries typed
  // bytes. If the resize were passed on as typing, it would run into NEW and the board would not
  // see that word alone.
  c->send_bytes(RawClient::frame(1, "resize 100 30"));
  c->send_bytes(RawClient::frame(2, "NEW\r"));
  EXPECT_TRUE(contains(c->wait_text("user-ID"), "user-ID")) << c->terminal_text();
}

}  // namespace
