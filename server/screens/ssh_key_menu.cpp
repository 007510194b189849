// The top menu's K: a caller adds an SSH public key to their account, so that their
// next SSH login needs no password. The key is parsed before it is stored; a user keeps
// at most ssh_keys_per_user keys.
#include "host/host_api.h"
#include "host/ssh_keys.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/screens/screens.h"
#include "server/ssh/ssh_host_key.h"

namespace server {

namespace {

constexpr const char* kKeyPrompt = "Public key line (Enter or X goes back): ";

class SshKeyPrompt final : public Screen {
 public:
  using Screen::Screen;

  bool repeats_prompt() const override { return true; }
  void prompt_again() override { board_.say(c_, kKeyPrompt); }
  std::string where() const override { return "top menu"; }

  void line(std::string_view line) override {
    if (line.empty() || line == "X" || line == "x") {
      show_top_menu(board_, c_);
      return;
    }
    host::SshPublicKey key;
    std::string why;
    if (!parse_public_key_line(line, &key, &why)) {
      board_.say(c_, "That is not a public key: " + why + ".\n" + kKeyPrompt);
      return;
    }
    const auto most = static_cast<std::size_t>(board_.settings().ssh_keys_per_user);
    switch (host::add_ssh_key(c_.user_id, key, most)) {
      case host::SshKeyAdded::kAdded:
        host::audit("ssh key added", c_.user_id + " " + stored_key_fingerprint(key));
        board_.say(c_, "Key " + stored_key_fingerprint(key) + " added: it logs you in over SSH without a password.\n");
        break;
      case host::SshKeyAdded::kAlreadyThere: board_.say(c_, "You have that key already.\n"); break;
      case host::SshKeyAdded::kTooMany:
        host::audit("ssh key refused", c_.user_id + " holds " + std::to_string(most) + " keys (ssh_keys_per_user)");
        board_.say(c_, "You have " + std::to_string(most) +
                           " keys already, the most a user may keep; the sysop can remove one.\n");
        break;
      default: board_.say(c_, "Sorry, the key could not be stored.\n"); break;
    }
    show_top_menu(board_, c_);
  }
};

}  // namespace

void enter_ssh_key_prompt(Board& board, Connection& c) {
  board.enter(c, std::make_unique<SshKeyPrompt>(board, c));
  board.say(c, std::string("Paste the line of your public key file (such as ~/.ssh/id_ed25519.pub).\n") + kKeyPrompt);
}

}  // namespace server
