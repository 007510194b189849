// The interactive user lookup: a typed text names one account of the accounts file.
//
// host_lookup_user, per channel:
//   exact match of the normalized text          -> found (1)
//   else exactly one user-ID begins with it     -> found (1)
//   else several do                             -> a numbered list of at most 10 is
//        printed, the user is asked for a number, -2; the channel's next call takes
//        its text as the choice (a number of the list -> found; anything else is
//        looked up afresh)
//   else                                        -> -1
// A text longer than a user-ID names no account; it is never cut to fit.
// A found user is checked to exist at the moment it is found; host_found_user holds
// its user-ID at byte 16 until the channel's next lookup. host_reset_lookup drops a
// pending choice.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "host/record_file_internal.h"
#include "host/storage.h"

namespace {

constexpr std::size_t kMaxChoices = 10;

struct LookupState {
  std::vector<std::string> choices;   // the list printed; empty when no choice is pending
  FoundUser found{};
};
std::map<int16_t, LookupState> g_lookups;

LookupState& lookup_state() { return g_lookups[host_channel()]; }

int16_t found(LookupState& state, const std::string& user_id) {
  AccountRecord account;
  if (!host::read_account(user_id, &account)) return -1;
  std::memset(&state.found, 0, sizeof state.found);
  std::memcpy(state.found.user_id, account.user_id,
              strnlen(account.user_id, sizeof state.found.user_id - 1));
  return 1;
}

// The text as a number of the pending list, 0 when it is none.
std::size_t choice_number(const std::string& text, std::size_t count) {
  if (text.empty() || text.size() > 2) return 0;
  std::size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n <= count ? n : 0;
}

void print_choices(const std::vector<std::string>& choices) {
  host_print_text("\rSeveral users match:\r");
  for (std::size_t i = 0; i < choices.size(); ++i) {
    std::string line = (i + 1 < 10 ? " " : "") + std::to_string(i + 1) + ". " + choices[i] + "\r";
    host_print_text(line.c_str());
  }
  host_print_text("Type the number of the user you mean: ");
}

}  // namespace

int16_t host_lookup_user(const char* text) {
  LookupState& state = lookup_state();
  std::string typed = text ? std::string(text, strnlen(text, 256)) : std::string();
  std::string key = host::detail::normalize_user_key(typed, typed.size());
  if (!state.choices.empty()) {
    std::vector<std::string> choices = std::move(state.choices);
    state.choices.clear();
    if (std::size_t n = choice_number(key, choices.size())) return found(state, choices[n - 1]);
  }
  if (key.empty() || key.size() >= kUserIdSize) return -1;   // names no account
  AccountRecord account;
  if (host::read_account(key, &account)) return found(state, key);
  std::vector<std::string> matches = host::detail::user_ids_with_prefix(key, kMaxChoices + 1);
  if (matches.empty()) return -1;
  if (matches.size() == 1) return found(state, matches[0]);
  if (matches.size() > kMaxChoices) matches.resize(kMaxChoices);
  print_choices(matches);
  state.choices = std::move(matches);
  return -2;
}

void host_reset_lookup() { lookup_state().choices.clear(); }

FoundUser* host_found_user() { return &lookup_state().found; }
