// The top menu's K: a caller adds an SSH public key to their account, so that their
// next SSH login needs no password. The key is parsed before it is stored; a user keeps
// at most ssh_keys_per_user keys.
#include "host/colour_markup.h"
#include "host/host_api.h"
#include "host/ssh_keys.h"
#include "host/storage.h"
#include "server/board.h"
#include "server/screens/screens.h"
#include "server/screens/typed_choice.h"
#include "server/ssh/ssh_host_key.h"

namespace server {

namespace {

constexpr const char* kKeyPrompt = "Public key (Enter or X goes back): ";

// A line that does not parse keeps the caller at this prompt to try again; once a key has parsed,
// each outcome of storing it ends at the top menu.
class SshKeyPrompt final : public Screen {
 public:
  using Screen::Screen;

  bool repeats_prompt() const override { return true; }
  void prompt_again() override { board_.say(c_, kKeyPrompt); }
  std::string where() const override { return "top menu"; }

  void line(std::string_view line) override {
    if (goes_back(line)) {
      show_top_menu(board_, c_);
      return;
    }
    host::SshPublicKey key;
    std::string why;
    // The reason in why is escaped before it is shown, so that a brace in it is not read as colour
    // markup.
    if (!parse_public_key_line(line, &key, &why)) {
      std::string answer = "{error}That is not a public key:{/} " + host::escape_markup(why) + ".\n";
      const auto most = static_cast<std::size_t>(board_.settings().host.input_length);
      // A line that fills the input limit has probably lost its end, which would make a good key
      // unreadable, so the limit is explained only then.
      if (line.size() >= most) {
        answer += "A line here holds at most " + std::to_string(most) +
                  " characters, too few for a long RSA key; an Ed25519 key fits, or the sysop adds yours.\n";
      }
      board_.say(c_, answer + kKeyPrompt);
      return;
    }
    // The limit is handed to add_ssh_key, which answers with kTooMany; nothing is counted here.
    const auto most = static_cast<std::size_t>(board_.settings().ssh_keys_per_user);
    switch (host::add_ssh_key(c_.user_id, key, most)) {
      case host::SshKeyAdded::kAdded:
        // The log gets the user-ID and the key's fingerprint, not the key itself; the caller sees
        // the same fingerprint and can compare it with their own.
        host::audit("ssh key added", c_.user_id + " " + stored_key_fingerprint(key));
        board_.say(c_, "Key added: it logs you in over SSH without a password. Its fingerprint:\n" +
                           stored_key_fingerprint(key) + "\n");
        break;
      case host::SshKeyAdded::kAlreadyThere: board_.say(c_, "You have that key already.\n"); break;
      case host::SshKeyAdded::kTooMany:
        host::audit("ssh key refused", c_.user_id + " holds " + std::to_string(most) + " keys (ssh_keys_per_user)");
        board_.say(c_, "You have " + std::to_string(most) +
                           " keys already, the most a user may keep; the sysop can remove one.\n");
        break;
      // Results other than the three named above are told as a failure to store, so a value added
      // to SshKeyAdded needs its own case here.
      default: board_.say(c_, "{error}Sorry, the key could not be stored.{/}\n"); break;
    }
    show_top_menu(board_, c_);
  }
};

}  // namespace

void enter_ssh_key_prompt(Board& board, Connection& c) {
  board.enter(c, std::make_unique<SshKeyPrompt>(board, c));
  board.say(c, std::string("Paste the line of your .pub file, such as ~/.ssh/id_ed25519.pub. It reads like: "
                           "ssh-ed25519 AAAA... you@home\n") +
                   kKeyPrompt);
}

}  // namespace server
