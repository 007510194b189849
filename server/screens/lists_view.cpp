// The distribution lists a caller may send a form to (the top menu's D): each list's
// name, what a send to it costs, and its members. A list whose key the caller lacks, and
// a file no send can use, are not shown.
#include <string>

#include "host/colour_markup.h"
#include "host/host_api.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/distribution_lists.h"
#include "server/screens/screens.h"

namespace server {

namespace {

std::string cost_text(int32_t cost) {
  if (cost <= 0) return "free";
  return std::to_string(cost) + (cost == 1 ? " credit a send" : " credits a send");
}

}  // namespace

void show_distribution_lists(Board& board, Connection& c) {
  const std::string folder = host::resolve_data_path(host_lists_folder());
  std::string out = "\n{title}Distribution lists{/}\n";
  std::size_t shown = 0;
  for (const DistributionList& list : read_distribution_lists(folder)) {
    if (!list.usable || !host::account_has_key(c.user_id, list.key)) continue;
    ++shown;
    out += "  {key}" + host::escape_markup(list.name) + "{/}  " + cost_text(list.cost) + ", " +
           std::to_string(list.members.size()) + (list.members.size() == 1 ? " member" : " members") + "\n";
    std::string members;
    for (const std::string& member : list.members) members += (members.empty() ? "" : ", ") + member;
    if (!members.empty()) out += "    " + host::escape_markup(members) + "\n";
  }
  if (shown == 0) {
    out += "There are no distribution lists you may use.\n";
  } else {
    out += "To send a form to one, pick the form in the forms module, type D and the list's name.\n";
  }
  board.say(c, out + "Your choice: ");
}

}  // namespace server
