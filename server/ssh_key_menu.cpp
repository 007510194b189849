// The top menu's K: a caller adds an SSH public key to their account, so that their
// next SSH login needs no password. The key is parsed before it is stored; a user keeps
// at most ssh_keys_per_user keys.
#include "host/host_api.h"
#include "host/ssh_keys.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/ssh_host_key.h"

namespace server {

void Board::ssh_key_line(Connection& c, std::string_view line) {
  if (line.empty()) {
    show_top_menu(c);
    return;
  }
  host::SshPublicKey key;
  std::string why;
  if (!parse_public_key_line(line, &key, &why)) {
    say(c, "That is not a public key: " + why + ".\nPublic key line (Enter alone to go back): ");
    return;
  }
  const auto most = static_cast<std::size_t>(settings_.ssh_keys_per_user);
  switch (host::add_ssh_key(c.user_id, key, most)) {
    case host::SshKeyAdded::kAdded:
      host::audit("ssh key added", c.user_id + " " + stored_key_fingerprint(key));
      say(c, "Key " + stored_key_fingerprint(key) + " added: it logs you in over SSH without a password.\n");
      break;
    case host::SshKeyAdded::kAlreadyThere: say(c, "You have that key already.\n"); break;
    case host::SshKeyAdded::kTooMany:
      host::audit("ssh key refused", c.user_id + " holds " + std::to_string(most) + " keys (ssh_keys_per_user)");
      say(c, "You have " + std::to_string(most) + " keys already, the most a user may keep; the sysop can remove one.\n");
      break;
    default: say(c, "Sorry, the key could not be stored.\n"); break;
  }
  show_top_menu(c);
}

}  // namespace server
