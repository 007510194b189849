// The telnet layer of one connection: bytes from the socket in, user data and option
// events out; user data in, bytes for the socket out.
//
// Guarantees:
//  - Decoding is a state machine kept across calls: the same bytes give the same data and
//    events however the socket's reads split them (an IAC sequence cut between two reads
//    included).
//  - IAC (255) in user data is doubled on the way out and undoubled on the way in.
//  - At start the server offers WILL ECHO and WILL SGA (it echoes and edits lines itself)
//    and asks DO NAWS and DO TTYPE; BINARY is negotiated both ways on request (transfers).
//  - No line-end translation happens here: CR NUL, CR LF and LF reach the line assembler
//    as sent.
//  - A client cannot switch on compression of its own input: the server never agrees to
//    COMPRESS2, so a subnegotiation for it is passed on as an inert option (85) instead of
//    letting libtelnet start inflating what the client sends.
#pragma once

#include <functional>
#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace server {

class TelnetCodec {
 public:
  struct Events {
    std::function<void(std::string_view)> data;        // user data, IAC undoubled
    std::function<void(std::string_view)> send;        // bytes for the socket
    std::function<void(int width, int height)> window_size;
    std::function<void(std::string_view)> terminal_type;
    std::function<void()> interrupt;                   // IP, BRK or ABORT from the client
  };

  explicit TelnetCodec(Events events);
  ~TelnetCodec();
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  void start();                               // send the opening negotiation
  void receive(std::string_view bytes);       // bytes read from the socket
  void send_data(std::string_view bytes);     // user data to the client, IAC doubled
  void set_binary(bool on);                   // negotiate BINARY both ways, or leave it
  const std::string& terminal() const { return terminal_; }

 private:
  static void on_event(telnet_t* telnet, telnet_event_t* event, void* self);
  void handle(telnet_event_t* event);

  // Where the inbound bytes stand in the telnet command structure, kept across reads.
  enum class Scan : unsigned char { kData, kIac, kOption, kSbOption, kSb, kSbIac };

  Events events_;
  telnet_t* telnet_ = nullptr;
  Scan scan_ = Scan::kData;
  std::string inbound_;   // a read's bytes while one of them is being changed
  // Set when inbound compression started after all (a command structure the scan did not
  // foresee): from then on nothing more is read from the client, and the idle time-out
  // hangs the connection up. What was decoded before stays as it was.
  bool refused_ = false;
  std::string terminal_;
};

}  // namespace server
