// The SSH public keys each user may log in with, in a table of the accounts file
// (ACCOUNTS.DAT), beside the password hashes.
//
// Guarantees:
//  - A key belongs to its account: deleting the account, or changing its user-ID through
//    the record services, takes its keys along (foreign key, cascading).
//  - A key is stored as its type name and its base64 blob, as given: the caller parses and
//    checks the key first (server/ssh_host_key.h), so the store compares plain texts.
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

}  // namespace host
#pragma GCC visibility pop
