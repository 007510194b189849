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
#include <filesystem>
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

  // The WebSocket handshake on /term; true when the board answered 101. The refusal's
  // answer stays in got().
  bool upgrade(const std::string& origin, const std::string& path = "/term", std::string host = "") {
    if (host.empty()) host = "127.0.0.1:" + std::to_string(port_of());
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Protocol: torva\r\n";
    if (!origin.empty()) request += "Origin: " + origin + "\r\n";
    request += "\r\n";
    send_bytes(request);
    read_until("\r\n\r\n", 3s);
    const bool ok = got_.rfind("HTTP/1.1 101", 0) == 0;
    if (!ok) return false;
    const std::size_t end = got_.find("\r\n\r\n");
    got_.erase(0, end == std::string::npos ? got_.size() : end + 4);
    return ok;
  }
  // A client frame (masked, as a client's must be, unless told otherwise).
  static std::string frame(int opcode, const std::string& payload, bool fin = true, bool masked = true) {
    std::string f;
    f.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
    const std::size_t n = payload.size();
    if (!masked) {
      f.push_back(static_cast<char>(n));   // short frames only
      return f + payload;
    }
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
    for (std::size_t i = 0; i < n; ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    return f;
  }
  // The payloads of the board's frames received so far, joined (text of binary frames,
  // or with text, of its control messages, one a line).
  std::string terminal_text(bool text_frames = false) {
    std::string text;
    std::size_t at = 0;
    while (at + 2 <= got_.size()) {
      const int opcode = got_[at] & 0x0f;
      std::size_t len = static_cast<unsigned char>(got_[at + 1]) & 0x7f;
      std::size_t head = 2;
      if (len == 126) {
        if (at + 4 > got_.size()) break;
        len = (static_cast<unsigned char>(got_[at + 2]) << 8) | static_cast<unsigned char>(got_[at + 3]);
        head = 4;
      } else if (len == 127) {
        break;
      }
      if (at + head + len > got_.size()) break;
      if (!text_frames && (opcode == 2 || opcode == 0)) text.append(got_, at + head, len);
      if (text_frames && opcode == 1) text.append(got_, at + head, len).push_back('\n');
      at += head + len;
    }
    return text;
  }
  // Waits for want in the terminal text after what an earlier expect took; what it took.
  std::string expect(const std::string& want, std::chrono::milliseconds deadline = 5s) {
    const auto until = Clock::now() + deadline;
    for (;;) {
      const std::string text = terminal_text();
      const std::size_t at = text.find(want, taken_);
      if (at != std::string::npos) {
        std::string got = text.substr(taken_, at + want.size() - taken_);
        taken_ = at + want.size();
        return got;
      }
      if (Clock::now() >= until || closed_) {
        ADD_FAILURE() << "expected \"" << want << "\"; got: \"" << text.substr(taken_) << "\"";
        return text.substr(taken_);
      }
      read_some(50ms);
    }
  }
  void line(const std::string& text) { send_bytes(frame(2, text + "\r")); }
  // The board's next control message holding want.
  std::string control_message(const std::string& want) {
    const auto until = Clock::now() + 5s;
    while (!contains(terminal_text(true), want) && Clock::now() < until && !closed_) read_some(50ms);
    const std::string all = terminal_text(true);
    const std::size_t at = all.find(want);
    if (at == std::string::npos) return {};
    const std::size_t start = all.rfind('\n', at);
    return all.substr(start == std::string::npos ? 0 : start + 1, all.find('\n', at) - (start == std::string::npos ? 0 : start + 1));
  }
  std::string wait_text(const std::string& want, std::chrono::milliseconds deadline = 5s) {
    const auto until = Clock::now() + deadline;
    while (!contains(terminal_text(), want) && Clock::now() < until && !closed_) read_some(50ms);
    return terminal_text();
  }
  // A close frame from the board with its status code, or 0.
  int close_code() const {
    for (std::size_t at = 0; at + 4 <= got_.size(); ++at) {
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
  std::size_t taken_ = 0;
  bool closed_ = false;
};

// The value of "key":"..." in a control message.
std::string json_field(const std::string& message, const std::string& key) {
  const std::size_t at = message.find("\"" + key + "\":\"");
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size() + 4;
  return message.substr(start, message.find('"', start) - start);
}

class WebTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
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
  std::string own_host() const { return "127.0.0.1:" + std::to_string(board_.web_port()); }
  // One whole HTTP exchange on a connection of its own: everything until the board closes.
  std::string request(const std::string& text) {
    auto c = client();
    c->send_bytes(text);
    c->closed_within(5s);
    return c->got();
  }
  // The sysop on the page, at the point where the upload of a W send asks how the file comes.
  std::unique_ptr<RawClient> sysop_at_upload() {
    auto c = caller();
    c->line("SYSOP");
    c->expect("Password: ");
    c->line(e2e::kSysopPassword);
    c->expect("Your choice: ");
    c->line("F WELCOME");
    c->expect("<36>");
    c->line("W");
    c->expect("<38>");
    c->line("SYSOP");
    c->expect("<74>");
    c->line("Greetings");
    c->expect("<73>");
    c->line("Y");
    c->expect("B from your browser, X cancel: ");
    c->line("B");
    return c;
  }
  // The upload the page was offered, sent as the page does (name encoded in the address).
  std::string post_upload(RawClient& c, const std::string& encoded_name, const std::string& body,
                          const std::string& after = "") {
    const std::string url = json_field(c.control_message("\"upload\""), "upload");
    EXPECT_FALSE(url.empty());
    return request("POST " + url + "?name=" + encoded_name + " HTTP/1.1\r\nHost: " + own_host() +
                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body + after);
  }
  void still_served(RawClient& c) {
    c.send_bytes(RawClient::frame(2, "NEW\r"));
    EXPECT_TRUE(contains(c.wait_text("user-ID"), "user-ID")) << c.terminal_text();
  }
  BoardProcess board_;
};

TEST_F(WebTerminal, ThePageComesWithAStrictPolicyAndNoCookieAndNothingElseIsServed) {
  auto c = client();
  c->send_bytes("GET / HTTP/1.1\r\nHost: " + own_host() + "\r\nConnection: close\r\n\r\n");
  const std::string page = c->read_until("</html>");
  EXPECT_TRUE(contains(page, "HTTP/1.1 200")) << page.substr(0, 200);
  EXPECT_TRUE(contains(page, "content-security-policy: default-src 'none'; script-src 'self';"));
  EXPECT_TRUE(contains(page, "x-frame-options: DENY"));
  EXPECT_FALSE(contains(page, "set-cookie"));
  EXPECT_TRUE(contains(page, "/xterm.js"));

  for (const char* path : {"/../torva.conf", "/ACCOUNTS.DAT", "/file/0123", "/index.htm"}) {
    auto d = client();
    d->send_bytes(std::string("GET ") + path + " HTTP/1.1\r\nHost: " + own_host() + "\r\nConnection: close\r\n\r\n");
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

namespace {

// DNS rebinding: a page of evil.example whose name was pointed at 127.0.0.1 sends its own
// name as Host, and its own Origin, which matches it.
TEST_F(WebTerminal, ARequestNamingAnotherHostIsRefusedForThePageTheSocketAndTheLinks) {
  const std::string port = std::to_string(board_.web_port());
  for (const std::string& host : {"evil.example:" + port, std::string("evil.example"), "127.0.0.1.evil.example:" + port, std::string("")}) {
    const std::string page = request("GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    EXPECT_TRUE(contains(page, "HTTP/1.1 421")) << host << ": " << page.substr(0, 120);
    EXPECT_FALSE(contains(page, "</html>")) << host;
    const std::string link = request("GET /file/0123456789abcdef HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    EXPECT_TRUE(contains(link, "HTTP/1.1 421")) << host << ": " << link.substr(0, 120);
    auto socket = client();
    EXPECT_FALSE(socket->upgrade("http://" + host, "/term", host.empty() ? "" : host)) << host;
  }
  // The refusal is the board's own answer, with the page's security headers.
  auto refused = client();
  ASSERT_FALSE(refused->upgrade("http://evil.example:" + port, "/term", "evil.example:" + port));
  refused->closed_within(3s);
  EXPECT_TRUE(contains(refused->got(), " 403 Forbidden")) << refused->got().substr(0, 200);
  EXPECT_TRUE(contains(refused->got(), "content-security-policy: default-src 'none'")) << refused->got();
  EXPECT_TRUE(contains(refused->got(), "x-frame-options: DENY"));

  // Its own names: its address and localhost, with or without the port.
  for (const std::string& host : {"127.0.0.1:" + port, "localhost:" + port, std::string("LocalHost")}) {
    EXPECT_TRUE(contains(request("GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n"),
                         "HTTP/1.1 200")) << host;
  }
  auto local = client();
  EXPECT_TRUE(local->upgrade("http://localhost:" + port, "/term", "localhost:" + port));
  bool logged = false;
  for (const auto& line : board_.audit_lines()) logged = logged || contains(line, "host \"evil.example");
  EXPECT_TRUE(logged);
}

TEST(WebHosts, APublicNameIsAnsweredOnceItIsSet) {
  BoardProcess board;
  board.start({"--web-port", "0", "--web-hosts", "bbs.example.org"});
  RawClient c(board.web_port());
  c.set_port(board.web_port());
  EXPECT_TRUE(c.upgrade("http://bbs.example.org", "/term", "bbs.example.org"));
  RawClient other(board.web_port());
  EXPECT_FALSE(other.upgrade("http://other.example.org", "/term", "other.example.org"));
}

TEST_F(WebTerminal, EverySessionEndsWithACloseFrame) {
  // Goodbye: 1000.
  auto c = caller();
  c->line("SYSOP");
  c->expect("Password: ");
  c->line(e2e::kSysopPassword);
  c->expect("Your choice: ");
  c->line("G");
  for (int i = 0; i < 100 && c->close_code() == 0; ++i) c->read_some(50ms);
  EXPECT_EQ(c->close_code(), 1000) << c->terminal_text();

  // Refused (every line busy): 1008, after the board's words. Callers beyond the cap of one
  // address are turned away with a 503 before the socket is made, so a board of one line shows it.
  {
    BoardProcess one_line;
    one_line.start({"--web-port", "0", "--channels", "1"});
    const std::string origin = "http://127.0.0.1:" + std::to_string(one_line.web_port());
    RawClient first(one_line.web_port());
    first.set_port(one_line.web_port());
    ASSERT_TRUE(first.upgrade(origin));
    EXPECT_TRUE(contains(first.wait_text("User-ID"), "User-ID"));
    RawClient second(one_line.web_port());
    second.set_port(one_line.web_port());
    ASSERT_TRUE(second.upgrade(origin));
    for (int j = 0; j < 100 && second.close_code() == 0; ++j) second.read_some(20ms);
    EXPECT_EQ(second.close_code(), 1008) << second.terminal_text();
    EXPECT_TRUE(contains(second.terminal_text(), "Please call again later")) << second.terminal_text();
  }

  // The board stops: 1001.
  auto last = caller();
  board_.stop();
  for (int i = 0; i < 60 && last->close_code() == 0; ++i) last->read_some(50ms);
  EXPECT_EQ(last->close_code(), 1001) << last->terminal_text();
}

// Upload names as the page sends them: what the uploader is shown.
TEST_F(WebTerminal, AnUploadNameIsShownInTheTerminalsCodePageWithoutControlsAndKeepsItsExtension) {
  struct Case {
    std::string encoded;   // as the page puts it in the address
    std::string shown;     // in the board's code page
  };
  const Case cases[] = {
      {"caf%C3%A9.bin", "caf\x82.bin"},
      {"%1B%5B2J.bin", "_[2J.bin"},
      {"%E2%82%ACuro.txt", "?uro.txt"},
      {std::string(70, 'a') + ".bin", std::string(59, 'a') + ".bin"},
  };
  for (const Case& k : cases) {
    auto c = sysop_at_upload();
    const std::string answer = post_upload(*c, k.encoded, "twelve bytes");
    EXPECT_TRUE(contains(answer, "HTTP/1.1 200")) << answer;
    c->expect("File received (12 bytes):");
    std::string name = c->expect(".\r\n");
    name.erase(0, name.find_first_not_of(" \r\n"));   // a long name is wrapped to the next line
    EXPECT_EQ(name, k.shown + ".\r\n") << k.encoded;
    EXPECT_EQ(name.find('\x1b'), std::string::npos);
  }
}

TEST_F(WebTerminal, TheRecipientIsOfferedTheFileUnderItsOriginalName) {
  auto c = sysop_at_upload();
  post_upload(*c, "caf%C3%A9.bin", "twelve bytes");
  c->expect("<75>");
  c->line("N");
  c->expect("<42|MEETINGDAY>");
  c->line("Friday");
  c->expect("<47|SYSOP>");
  c->line("X");
  c->expect("<8>");
  c->line("X");
  c->expect("Your choice: ");
  c->line("M");
  c->expect(" back: ");
  c->line("");
  EXPECT_TRUE(contains(c->expect(" back: "), "(A file is attached, caf\x82.bin: F "));
  c->line("F");
  EXPECT_TRUE(contains(c->expect("X neither: "), "The file is caf\x82.bin, 12 bytes."));
  c->line("D");
  EXPECT_TRUE(contains(c->expect("now."), "Your browser receives caf\x82.bin"));
  const std::string offer = c->control_message("\"download\"");
  EXPECT_TRUE(contains(offer, "\"name\":\"caf\xc3\xa9.bin\"")) << offer;
  const std::string file = request("GET " + json_field(offer, "download") + " HTTP/1.1\r\nHost: " + own_host() +
                                   "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(contains(file, "filename*=UTF-8''caf%C3%A9.bin")) << file.substr(0, 400);
  EXPECT_TRUE(contains(file, "twelve bytes"));
  // The sysop's log says who fetched it.
  std::string log;
  for (const auto& line : board_.audit_lines()) log += line + "\n";
  EXPECT_TRUE(contains(log, "web download: SYSOP: caf\xc3\xa9.bin to ")) << log;
}

TEST_F(WebTerminal, AnUploadEndsItsConnectionSoBytesBeyondItsLengthAreNoRequest) {
  auto c = sysop_at_upload();
  const std::string answer = post_upload(*c, "a.bin", "twelve bytes",
                                         "GET / HTTP/1.1\r\nHost: " + own_host() + "\r\n\r\n");
  EXPECT_TRUE(contains(answer, "HTTP/1.1 200")) << answer;
  EXPECT_FALSE(contains(answer, "</html>")) << "the bytes after the upload were served as a request";
  c->expect("File received (12 bytes)");
}

TEST_F(WebTerminal, AnUploadTheDiskCannotTakeIsAnsweredAndNothingIsKept) {
  // Every channel's upload lands on a full disk.
  for (int ch = 0; ch < 64; ++ch) {
    std::filesystem::create_symlink("/dev/full", board_.path("EMAIL/CHAN" + std::to_string(ch) + ".TMP.part"));
  }
  auto c = sysop_at_upload();
  const std::string answer = post_upload(*c, "big.bin", std::string(20000, 'x'));
  EXPECT_TRUE(contains(answer, "HTTP/1.1 507")) << answer.substr(0, 200);
  EXPECT_TRUE(contains(c->expect("no file was kept"), "The upload failed"));
}

}  // namespace
