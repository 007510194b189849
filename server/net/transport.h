// A caller's connection as the board sees it, whatever carries it (telnet on TCP, SSH,
// a browser's WebSocket, the local console): bytes in, bytes out, the terminal's type and
// window size, hang-up and the peer's address. Login, registration, the menus, the mail
// reader, the editors, the transfers and the host deal only with this interface.
//
// Guarantees every transport gives:
//  - It owns what its library needs to run (its sockets, their watches in the board's
//    event loop, its timers); a transport driven by a library of its own (a non-blocking
//    session, service callbacks) registers what it needs with the loop it was given.
//  - Events are reported only after start() and never after close(). Input events (data,
//    window size, terminal type, interrupt, hung_up) come from the transport's own
//    handlers in the event loop, never from inside a call the board makes; send() may
//    report output_queued from inside.
//  - send() takes terminal bytes (line ends already CR LF) and makes them reach the
//    caller in order; what it must escape for its wire (telnet's IAC) it escapes.
//    Bytes it cannot pass on at once wait in its own queue, counted by pending_output();
//    output_queued() is reported when that queue goes from empty to non-empty.
//  - set_binary(true) makes both directions binary-clean for a file transfer: every byte
//    value passes through unchanged (a transport with nothing to negotiate does nothing).
//  - set_input(false) stops taking the caller's input (nothing more is read, so the
//    peer's sending window fills up) until set_input(true); a connection reset or error
//    is still reported as hung_up.
//  - close() writes what it still can without waiting, and releases every resource;
//    the destructor closes a transport not closed yet.
//  - refuse(text) sends text to a caller who gets no channel and closes at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace server {

class Transport {
 public:
  // What a transport reports to the board about its caller.
  struct Events {
    std::function<void()> input_arrived;                  // any bytes came (for the idle timer)
    std::function<void(std::string_view)> data;           // the caller's bytes, decoded
    std::function<void(int width, int height)> window_size;   // at start and on every change
    std::function<void(std::string_view)> terminal_type;
    std::function<void()> interrupt;                      // an out-of-band break from the caller
    std::function<void()> output_queued;                  // the output queue became non-empty
    std::function<void(std::string_view why)> hung_up;    // the caller is gone
  };

  virtual ~Transport() = default;

  virtual std::string_view kind() const = 0;              // "telnet", "console", ...
  virtual const std::string& peer() const = 0;            // the caller's address; "" for none
  // The user the transport has already authenticated (SSH), or "" when the board's own
  // login dialogue is to run.
  virtual const std::string& authenticated_user() const = 0;
  // Whether file transfers (ZMODEM) and the full-screen editor can run over it.
  virtual bool carries_transfers() const = 0;

  virtual void start(Events events) = 0;                  // begin: negotiate, start reading
  virtual void send(std::string_view bytes) = 0;          // terminal bytes to the caller
  virtual void flush() = 0;                               // pass on what waits, without blocking
  virtual std::size_t pending_output() const = 0;         // bytes queued, not yet passed on
  virtual void set_binary(bool on) = 0;
  virtual void set_input(bool on) = 0;
  // Read and pass on at once what the caller has sent and the transport not yet read,
  // however input is held (the board drops it: type-ahead of a paused login); bounded by
  // what was waiting when it was called.
  virtual void drain_input() {}
  virtual void close() = 0;
  virtual void refuse(std::string_view text) = 0;

  // Files by one-time link, for a transport whose terminal cannot run ZMODEM (the browser
  // page): the caller's side fetches an offered file, or sends one, by itself. done is
  // called once, from the loop, unless the offer is withdrawn or the transport closes.
  using UploadDone = std::function<void(bool whole, uint64_t size, const std::string& name,
                                        const std::string& why)>;
  virtual bool carries_links() const { return false; }
  // who: the caller it is offered to, for the log line of the fetch.
  virtual bool offer_download(const std::string&, const std::string&, uint64_t, const std::string&) { return false; }
  virtual bool offer_upload(const std::string&, uint64_t, UploadDone) { return false; }
  virtual void withdraw_upload() {}
};

}  // namespace server
