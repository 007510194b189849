/*
 * Wraps a libtelnet session and turns its events into the callbacks of Events. Inbound bytes pass
 * a small scanner in receive() before telnet_recv; user data and negotiations go out through
 * telnet_send and telnet_negotiate. Both directions come back through on_event() into handle(),
 * during the call that caused them, so callbacks run inside receive(), start(), send_data() and
 * set_binary(). The scanner's state outlives a call, and refused_ shuts the input and the events
 * off for good.
 */
#include "server/net/telnet_codec.h"

#include <libtelnet.h>

namespace server {

namespace {

// Options either side may have on; libtelnet answers negotiations for these only.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// COMPRESS (version 1): an option libtelnet does not act on, put in place of COMPRESS2.
constexpr unsigned char kInertCompress = 85;

}  // namespace

TelnetCodec::TelnetCodec(Events events) : events_(std::move(events)) {
  // libtelnet keeps this pointer and gives it back to on_event(), so the object must stay at one
  // address while the session lives.
  telnet_ = telnet_init(kOptions, &TelnetCodec::on_event, 0, this);
}

TelnetCodec::~TelnetCodec() {
  if (telnet_ != nullptr) telnet_free(telnet_);
}

void TelnetCodec::start() {
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
}

void TelnetCodec::receive(std::string_view bytes) {
  if (bytes.empty() || refused_) return;
  // The bytes go to libtelnet as they came, unless one needs changing: then a copy does.
  bool copied = false;
  // WILL, WONT, DO and DONT are the consecutive codes 251 to 254, each followed by one option
  // byte. Any other byte ends the command; a second IAC does too, being a doubled data byte.
  auto after_iac = [](unsigned char byte) {
    if (byte == TELNET_SB) return Scan::kSbOption;
    if (byte >= TELNET_WILL && byte <= TELNET_DONT) return Scan::kOption;
    return Scan::kData;
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    switch (scan_) {
      case Scan::kData: if (byte == TELNET_IAC) scan_ = Scan::kIac; break;
      case Scan::kIac: scan_ = after_iac(byte); break;
      // The option byte is consumed whatever its value, so a 255 here does not begin a new
      // command.
      case Scan::kOption: scan_ = Scan::kData; break;
      case Scan::kSbOption:
        // IAC SB 86 becomes IAC SB 85. Only the byte straight after SB is changed, so an 86 in
        // plain data or inside a subnegotiation's body passes as it is. The length stays the same,
        // which keeps i valid for the copy.
        if (byte == TELNET_TELOPT_COMPRESS2) {
          if (!copied) inbound_.assign(bytes);
          copied = true;
          inbound_[i] = static_cast<char>(kInertCompress);
        }
        scan_ = Scan::kSb;
        break;
      case Scan::kSb: if (byte == TELNET_IAC) scan_ = Scan::kSbIac; break;
      case Scan::kSbIac:
        // IAC SE ends the subnegotiation and a doubled IAC is part of its body; any other command
        // is taken as if it stood outside.
        scan_ = byte == TELNET_SE ? Scan::kData : byte == TELNET_IAC ? Scan::kSb : after_iac(byte);
        break;
    }
  }
  if (!copied) {
    telnet_recv(telnet_, bytes.data(), bytes.size());
    return;
  }
  std::string in;
  // The swap leaves inbound_ empty and keeps the bytes being parsed in a local, out of reach of a
  // callback that calls receive() again.
  in.swap(inbound_);
  telnet_recv(telnet_, in.data(), in.size());
}

void TelnetCodec::send_data(std::string_view bytes) {
  if (!bytes.empty()) telnet_send(telnet_, bytes.data(), bytes.size());
}

void TelnetCodec::set_binary(bool on) {
  // WILL or WONT covers what the server sends, DO or DONT what the client sends; each direction is
  // agreed separately.
  telnet_negotiate(telnet_, on ? TELNET_WILL : TELNET_WONT, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, on ? TELNET_DO : TELNET_DONT, TELNET_TELOPT_BINARY);
}

void TelnetCodec::on_event(telnet_t*, telnet_event_t* event, void* self) {
  static_cast<TelnetCodec*>(self)->handle(event);
}

void TelnetCodec::handle(telnet_event_t* ev) {
  // Tested here as well as in receive(), because one telnet_recv call can raise further events
  // after the refusal.
  if (refused_) return;
  if (ev->type == TELNET_EV_COMPRESS && ev->compress.state != 0) {
    refused_ = true;   // the client's input would be inflated: never decode it
    return;
  }
  switch (ev->type) {
    case TELNET_EV_DATA:
      if (events_.data) events_.data(std::string_view(ev->data.buffer, ev->data.size));
      break;
    case TELNET_EV_SEND:
      if (events_.send) events_.send(std::string_view(ev->data.buffer, ev->data.size));
      break;
    case TELNET_EV_WILL:
      // The client's WILL only says that it can name its terminal; this asks for the name, which
      // arrives as TELNET_EV_TTYPE.
      if (ev->neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(telnet_);
      break;
    case TELNET_EV_TTYPE:
      if (ev->ttype.cmd == TELNET_TTYPE_IS && ev->ttype.name != nullptr) {
        terminal_ = ev->ttype.name;
        if (events_.terminal_type) events_.terminal_type(terminal_);
      }
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (ev->sub.telopt == TELNET_TELOPT_NAWS && ev->sub.size >= 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(ev->sub.buffer);
        // Two bytes each, high byte first: 0 80 0 24 gives 80 by 24, and a width of 1 44 gives
        // 300. The unsigned view keeps bytes above 127 from turning negative.
        const int width = (b[0] << 8) | b[1];
        const int height = (b[2] << 8) | b[3];
        if (events_.window_size) events_.window_size(width, height);
      }
      break;
    case TELNET_EV_IAC:
      if (ev->iac.cmd == TELNET_IP || ev->iac.cmd == TELNET_BREAK || ev->iac.cmd == TELNET_ABORT) {
        if (events_.interrupt) events_.interrupt();
      }
      break;
    default:
      break;
  }
}

}  // namespace server
