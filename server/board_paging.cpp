// The board's side of the pause on long output and of colour: every byte for a caller
// passes emit(), which hands it to the connection's pager (server/terminal/output_pager.h); while
// the pager waits for the caller's answer the host runs nothing of the channel, so a
// module's dialogue stops where it stands and its later output and the caller's typed-
// ahead lines keep their order behind the page.
//
// Colour and the page come from the account when the caller chose them (top menu C and
// P), else from the terminal: colour for the ANSI terminal types, and a page as high as
// the window the terminal reported (none reported: no pause).
#include "host/colour_markup.h"
#include "host/host_driver.h"
#include "server/board.h"

namespace server {

void Board::emit(Connection& c, std::string_view bytes) {
  if (!c.pager.pausing() && !c.pager.paused() && !c.pager.skipping()) {
    c.transport->send(bytes);
    check_output(c);
    return;
  }
  std::string now;
  const bool was_paused = c.pager.paused();
  const bool was_skipping = c.pager.skipping();
  c.pager.write(bytes, &now);
  if (!now.empty()) c.transport->send(now);
  if (c.pager.paused() && !was_paused) update_pause(c);
  if (c.pager.skipping() && !was_skipping) skipping_.push_back(c.channel);
  check_output(c);
}

void Board::pager_keys(Connection& c, std::string_view* data) {
  std::size_t used = 0;
  while (used < data->size()) {
    if (c.pager.swallow((*data)[used])) {
      ++used;
      continue;
    }
    if (!c.pager.paused()) break;
    std::string now;
    const OutputPager::Answer answer = c.pager.key((*data)[used], &now);
    if (answer != OutputPager::Answer::kTypeAhead) ++used;   // that key begins the next line
    if (!now.empty()) c.transport->send(now);
    if (c.pager.skipping()) skipping_.push_back(c.channel);
    if (!c.pager.paused()) {
      update_pause(c);
      host_pending_ = true;   // what waited behind the page runs after this round
    }
  }
  data->remove_prefix(used);
}

void Board::end_skips() {
  if (skipping_.empty()) return;
  std::vector<int16_t> still;
  for (int16_t ch : skipping_) {
    Connection* c = connection(ch);
    if (c == nullptr || !c->pager.skipping()) continue;
    if (!host::channel_idle(ch) || host::channel_held(ch)) {
      still.push_back(ch);
      continue;
    }
    std::string now;
    if (c->colour) now.append(host::kPlainSgr);   // what set a colour may have been skipped
    c->pager.end_skip(&now);
    c->transport->send(now);
  }
  skipping_.swap(still);
}

void Board::release_pager(Connection& c) {
  std::string now;
  c.pager.release_all(&now);
  if (!now.empty()) c.transport->send(now);
  update_pause(c);
}

void Board::update_pause(Connection& c) { host::pause_channel(c.channel, c.pager.paused() || c.input_held); }

void Board::apply_terminal(Connection& c) {
  const AccountRecord& account = host::account_of(c.channel);
  const bool logged_in = host::user_state_of(c.channel).user_class == kUserClassLoggedIn;
  const uint8_t options = logged_in ? account.terminal_options : 0;
  if (options & kTerminalColourOn) c.colour = true;
  else if (options & kTerminalColourOff) c.colour = false;
  else c.colour = !c.local && ansi_terminal(c.terminal);
  host::set_channel_colour(c.channel, c.colour);
  host::set_channel_width(c.channel, session_width(c));
  int rows = c.height_reported ? c.height : 0;
  if (options & kTerminalHeightSet) rows = account.screen_height;
  c.pager.set_page(rows, session_width(c), host::render_markup("{prompt}More ({key}Y{prompt}/n/c)?{/} ", c.colour));
}

}  // namespace server
