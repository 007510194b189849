// Who is online: the list the top menu's O shows, one line per caller with the user-ID,
// where on the board the caller is and how long they have been on.
//
// Guarantees: the lines fit the columns given (from 36 up), and a where of up to 14
// characters reads whole from 40 up; a caller still logging in is counted, not named.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace server {

struct Caller {
  std::string user_id;                 // "" while logging in
  std::string where;
  std::chrono::seconds on_for{0};
};

// "1:05" for an hour and five minutes, "12 min", "under a minute".
std::string time_on_text(std::chrono::seconds on_for);

// The whole list as a board text for a screen of columns (lines end with "\n", data
// escaped for the markup).
std::string who_is_on_text(const std::vector<Caller>& callers, std::size_t columns);

}  // namespace server
