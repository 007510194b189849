// The SSH public keys each user may log in with, in a table of the accounts file
// (ACCOUNTS.DAT), beside the password hashes.
//
// Guarantees:
//  - A key belongs to its account: deleting the account, or changing its user-ID through
//    the record services, takes its keys along (foreign key, cascading).
//  - A key is stored as its type name and its base64 blob, as given: the caller parses and
//    checks the key first (server/ssh/ssh_host_key.h), so the store compares plain texts.
//  - The same blob is stored at most once per user; a user holds at most the number of
//    keys the caller allows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The host exports what this header declares (host/torva_host.map).
#pragma GCC visibility push(default)
namespace host {

struct SshPublicKey {
  std::string type;      // "ssh-ed25519", "ssh-rsa", ...
  std::string data;      // the key blob, base64
  std::string comment;   // free text the user gave; may be ""
};

enum class SshKeyAdded { kAdded, kAlreadyThere, kTooMany, kNoAccount, kFailed };

SshKeyAdded add_ssh_key(std::string_view user_id, const SshPublicKey& key, std::size_t max_keys);
bool remove_ssh_key(std::string_view user_id, std::string_view data);   // false when not held
std::vector<SshPublicKey> ssh_keys_of(std::string_view user_id);        // in the order added
bool ssh_key_held(std::string_view user_id, std::string_view type, std::string_view data);

// A key's comment as it may be stored and shown: control bytes, 7-bit (below 0x20, 0x7F)
// and 8-bit (0x80 to 0x9F, which a terminal may take as the start of a command), become
// spaces. Keys come back from ssh_keys_of with their comments made so.
inline std::string printable_comment(std::string_view comment) {
  std::string out(comment);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F)) c = ' ';
  }
  return out;
}

}  // namespace host
#pragma GCC visibility pop
