// A connection: one caller on a transport, from accept to close, with what every screen
// shares: the transport, the line assembly, the terminal as reported and chosen, the
// pager, the caller's user-ID once known, the bounds on input and output, and the timers.
// What one screen needs is that screen's own (server/screens/screen.h).
//
// Guarantees: a connection that has been attached always has a screen on top; the
// screens form a stack, the top one takes the caller's input.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "server/net/admission.h"
#include "server/net/event_loop.h"
#include "server/terminal/line_assembler.h"
#include "server/terminal/output_pager.h"
#include "server/screens/screen.h"
#include "server/net/transport.h"

namespace server {

enum class EditorChoice { kAuto, kFullScreen, kLine };

struct Connection {
  explicit Connection(std::size_t max_line) : lines(max_line) {}

  Screen& screen() const { return *screens.back(); }

  std::unique_ptr<Transport> transport;
  Admission::Slot admission;        // what the caller holds of the board's admission
  bool local = false;               // the local console
  int16_t channel = -1;
  LineAssembler lines;
  EventLoop::Clock::time_point out_since{};   // when the transport's output queue last filled
  std::vector<std::unique_ptr<Screen>> screens;   // the top one takes the input
  bool hanging_up = false;
  int lines_for_top_level = 0;      // host-level lines delivered, not yet seen by the top level
  std::string user_id;              // as typed at the login, then as stored

  // Terminal, as the transport reports it
  int width = 0;                    // 0 = not reported
  std::size_t column = 0;           // where the caller's cursor stands, for fitting texts
  int height = 24;
  bool height_reported = false;
  std::string terminal;
  EditorChoice editor_choice = EditorChoice::kAuto;
  bool colour = false;              // markup becomes SGR sequences
  OutputPager pager;                // the pause on long output
  EventLoop::Clock::time_point on_since = EventLoop::Clock::now();   // connected, then logged in

  // Output bound: input is held while more than output_limit bytes wait for the caller
  bool input_held = false;
  EventLoop::TimerId stall_timer = 0;
  // Input is also held while the host has not yet taken the lines of a flood
  bool waits_for_host = false;

  // Other callers: their messages and the sysop's broadcasts wait here for the caller's
  // next prompt (caller_messages.cpp); the times of the caller's own messages, for their
  // rate; the newest message of the caller's mail they have been told of.
  std::vector<std::string> notes;
  std::deque<EventLoop::Clock::time_point> messages_sent;
  int32_t mail_announced = 0;
  bool online = false;              // logged in and in the board's index of callers by user-ID

  // Timers
  EventLoop::Clock::time_point last_input = EventLoop::Clock::now();
  EventLoop::TimerId idle_timer = 0;
  bool idle_warned = false;         // the warning before the idle hang-up was given
  EventLoop::TimerId delay_timer = 0;   // the pause after a failed login
  EventLoop::TimerId login_timer = 0;   // the deadline of the login dialogue
  // Until then, what a finished transfer's peer may still send is dropped: control bytes
  // (CAN) and the sender's closing "OO", that is as many of residue_o O's as come before
  // anything else; the first other byte ends the residue.
  EventLoop::Clock::time_point transfer_residue_until{};
  int residue_o = 0;
  // After a transfer the board cancelled, the sender may stream on for a while: then all
  // it sends is dropped until it has been quiet for kResidueQuiet.
  bool residue_all = false;
};

}  // namespace server
