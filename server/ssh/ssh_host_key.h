// The board's SSH host key and the public keys users log in with, through libssh.
//
// The host key is an Ed25519 key in DATA/ssh_host_ed25519_key (OpenSSH's private-key
// format), made when a data directory has none and kept from then on, so callers'
// known_hosts stay valid across restarts.
//
// Guarantees:
//  - A new key file is written whole (temporary file, fsync, rename) with mode 0600: only
//    the board's user can read it. An existing key is never replaced; one that cannot be
//    read is an error, not a reason to make another.
//  - Fingerprints are in the form ssh-keygen -l prints: "SHA256:" and unpadded base64.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/ssh_keys.h"

struct ssh_key_struct;

namespace server {

inline constexpr const char* kHostKeyFile = "ssh_host_ed25519_key";

struct SshKeyFree {
  void operator()(ssh_key_struct* key) const;
};
using SshKey = std::unique_ptr<ssh_key_struct, SshKeyFree>;

// The host key of the data directory, made when there is none. *made tells whether it was.
SshKey load_or_make_host_key(const std::string& data_dir, bool* made, std::string* error);
// The host key's fingerprint, without making one; "" with *error when there is none.
std::string host_key_fingerprint(const std::string& data_dir, std::string* error);
std::string key_fingerprint(ssh_key_struct* key);

// A public key line as in authorized_keys ("TYPE BASE64 [COMMENT]"), checked by parsing
// the key; the blob is stored in libssh's own base64 of it, so it compares equal to the
// key a client offers. False with a reason the caller can be shown.
bool parse_public_key_line(std::string_view line, host::SshPublicKey* out, std::string* error);
// The fingerprint of a stored key; "" when it does not parse.
std::string stored_key_fingerprint(const host::SshPublicKey& key);

}  // namespace server
