// Credits of the current user's sends: the check that holds a send's cost, the charge that
// settles it, and the settling of a send that a hang-up cut short.
//
// Guarantees:
//  - host_can_afford(n) is true only when the stored balance, less what every send of the
//    same user in progress on any channel holds, is at least n; a true check holds n for the
//    channel until its send is settled. The check and the hold are one step on the host's
//    one thread, and one board serves a data directory (its lock), so no other check of the
//    same credits comes between them.
//  - A channel holds for one send at a time: a check while it still holds settles the
//    earlier send first, with what that send had delivered.
//  - host_charge settles the channel's hold (if any) with the amount it is given; a hang-up
//    settles it with what host_charge_due last recorded for the send, 0 when nothing.
//  - A charge never takes the balance below zero (a balance already below zero stays as it
//    is) and never wraps it; when it is cut to the balance, the audit log says so. A negative
//    amount gives credits, saturating at the 32-bit limit.
//  - The stored balance changes in one read-modify-write transaction (update_account), so
//    credits the sysop added meanwhile are kept.
//  - The audit line of a charge says what the send was: to the distribution list the
//    channel opened for it (a list opened while the same line was served as the check),
//    else to every user; and how many messages it stored (never a topic or a text).
//  - After a charge the caller is told on a line of its own what was taken and what is
//    left ("Charged 5 credits; 95 left."), except for a send settled by a hang-up.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_core_internal.h"
#include "host/record_file_internal.h"
#include "host/storage.h"

namespace {

struct CreditHold {
  bool active = false;
  std::string user_key;   // the normalized user-ID of the sender
  int32_t held = 0;       // reserved against the balance (never negative)
  int32_t due = 0;        // what the send owes if it ends now
  std::string list;       // the distribution list it goes to; "" for every user
  int32_t messages = 0;   // stored so far
};

// The distribution list a channel opened last, and the line being served then.
struct ListOpened {
  std::string name;
  std::string line;
};

std::vector<CreditHold> g_holds;          // by channel number
std::vector<ListOpened> g_lists_opened;   // by channel number

CreditHold& hold_of(int16_t channel) {
  const auto slot = static_cast<std::size_t>(std::max<int16_t>(channel, 0));
  if (g_holds.size() <= slot) g_holds.resize(slot + 1);
  return g_holds[slot];
}

std::string current_user_id() {
  AccountRecord* account = host_current_account();
  return account ? std::string(account->user_id, strnlen(account->user_id, kUserIdSize)) : std::string();
}

// What every hold of user_key holds, the channel's own left out.
int64_t held_elsewhere(const std::string& user_key, int16_t channel) {
  int64_t sum = 0;
  for (std::size_t i = 0; i < g_holds.size(); ++i) {
    if (i != static_cast<std::size_t>(channel) && g_holds[i].active && g_holds[i].user_key == user_key) {
      sum += g_holds[i].held;
    }
  }
  return sum;
}

// The balance after taking amount from balance: never below zero by a charge, never past
// the 32-bit limits by a gift.
int32_t balance_after(int32_t balance, int32_t amount) {
  const int64_t after = int64_t{balance} - amount;
  if (amount > 0) return static_cast<int32_t>(std::max<int64_t>(after, std::min<int64_t>(balance, 0)));
  return static_cast<int32_t>(std::min<int64_t>(after, INT32_MAX));
}

// What a held send was, for its charge's audit line; "" for a charge without a hold.
std::string send_text(const CreditHold& hold) {
  if (!hold.active) return {};
  std::string text = hold.list.empty() ? "a send to every user" : "a send to the list " + hold.list;
  return text + ", " + std::to_string(hold.messages) + (hold.messages == 1 ? " message" : " messages");
}

std::string charge_line(const std::string& user_id, int32_t amount, int32_t taken, int16_t how, int32_t balance,
                        const std::string& what) {
  std::string line = user_id + " charged " + std::to_string(taken);
  if (taken != amount) line += " of " + std::to_string(amount) + " (cut to the balance)";
  line += " (kind " + std::to_string(how);
  if (!what.empty()) line += ": " + what;
  return line + "), balance after " + std::to_string(balance);
}

std::string credits_text(int32_t n) { return std::to_string(n) + (n == 1 ? " credit" : " credits"); }

// The caller's note of a charge, after what the channel printed so far.
void tell_charge(int32_t taken, int32_t balance) {
  if (taken <= 0) return;
  host::core::Channel& ch = host::core::current_channel();
  const std::string text = "Charged " + credits_text(taken) + "; " + std::to_string(balance) + " left.\r";
  host::core::print_host_text(ch, !ch.output.empty() && ch.output.back() != '\r' && ch.output.back() != '\n'
                                      ? "\r" + text
                                      : text);
}

// Take amount from the current user, in memory and in the stored account; tell says so
// to the caller, what says what the send was.
void charge_current_user(int32_t amount, int16_t how, bool tell, const std::string& what = {}) {
  AccountRecord* account = host_current_account();
  const std::string user_id = current_user_id();
  if (!account || user_id.empty()) {
    host::audit("charge", "no user on the current channel");
    return;
  }
  const int32_t before = account->credits;
  if (!host_accounts_file()) {
    account->credits = balance_after(before, amount);
    host::audit("charge", user_id + ": accounts file not open; charge of " + std::to_string(amount) +
                              " kept in memory only");
    return;
  }
  AccountRecord stored;
  if (!host::read_account(user_id, &stored)) {
    account->credits = balance_after(before, amount);
    host::audit("charge", user_id + ": account not stored; charge of " + std::to_string(amount) + " (kind " +
                              std::to_string(how) + ") not recorded");
    return;
  }
  int32_t taken = amount;
  if (host::update_account(
          user_id,
          [amount, &taken](AccountRecord& a) {
            const int32_t after = balance_after(a.credits, amount);
            taken = static_cast<int32_t>(int64_t{a.credits} - after);
            a.credits = after;
          },
          &stored)) {
    account->credits = stored.credits;
    host::audit_on_channel("charge", charge_line(user_id, amount, taken, how, stored.credits, what));
    if (tell) tell_charge(taken, stored.credits);
  } else {
    account->credits = balance_after(before, amount);
    host::audit("charge", user_id + ": charge of " + std::to_string(amount) + " not recorded");
  }
}

// End the channel's hold, charging amount for its send (nothing when amount is 0).
void settle(CreditHold& hold, int32_t amount, int16_t how, bool tell = true) {
  const int32_t held = hold.held;
  const std::string what = send_text(hold);
  hold = CreditHold{};
  if (amount != 0) {
    charge_current_user(amount, how, tell, what);
  } else if (held != 0) {
    host::audit_on_channel("charge", current_user_id() + " charged nothing; " + std::to_string(held) +
                                         " held for the send released");
  }
}

}  // namespace

int16_t host_can_afford(int32_t amount) {
  AccountRecord* account = host_current_account();
  if (!account) return 0;
  const int16_t channel = host_channel();
  CreditHold& hold = hold_of(channel);
  if (hold.active) {
    host::audit_on_channel("charge", "a new send settles the earlier send's hold");
    settle(hold, hold.due, 1);
  }
  const std::string user_id = current_user_id();
  AccountRecord stored;
  if (host::read_account(user_id, &stored)) account->credits = stored.credits;
  const std::string user_key = host::detail::normalize_user_key(user_id);
  const int64_t free_credits = int64_t{account->credits} - held_elsewhere(user_key, channel);
  if (free_credits < amount) {
    if (free_credits < account->credits && account->credits >= amount) {
      host::audit_on_channel("charge", user_id + " cannot hold " + std::to_string(amount) +
                                           ": other sends of the user hold the credits");
    }
    return 0;
  }
  hold = CreditHold{true, user_key, std::max<int32_t>(amount, 0), 0, {}, 0};
  const auto slot = static_cast<std::size_t>(std::max<int16_t>(channel, 0));
  if (slot < g_lists_opened.size()) {
    ListOpened& opened = g_lists_opened[slot];
    if (opened.line == host::core::current_channel().typed) hold.list = opened.name;
    opened = ListOpened{};
  }
  return 1;
}

void host_charge_due(int32_t amount) {
  CreditHold& hold = hold_of(host_channel());
  if (hold.active) hold.due = amount;
}

void host_charge(int32_t amount, int16_t how) {
  CreditHold& hold = hold_of(host_channel());
  if (hold.active) {
    settle(hold, amount, how);
    return;
  }
  charge_current_user(amount, how, true);
}

namespace host::core {

void note_list_opened(int16_t channel, std::string_view name) {
  const auto slot = static_cast<std::size_t>(std::max<int16_t>(channel, 0));
  if (g_lists_opened.size() <= slot) g_lists_opened.resize(slot + 1);
  const Channel* ch = existing_channel(channel);
  g_lists_opened[slot] = ListOpened{std::string(name), ch ? ch->typed : std::string()};
}

void note_held_send_message(int16_t channel) {
  CreditHold& hold = hold_of(channel);
  if (hold.active) ++hold.messages;
}

void settle_credit_hold(int16_t channel) {
  CreditHold& hold = hold_of(channel);
  if (!hold.active) return;
  enter_channel(channel);
  if (hold.due != 0) host::audit_on_channel("charge", "the send ended by a hang-up is settled");
  settle(hold, hold.due, 1, false);
}

}  // namespace host::core
