// Any bytes as a public key line, as a caller pastes it at the top menu's K or the sysop
// tool reads it from a .pub file. What the parse accepts is a key libssh knows, stored in
// its own base64 of the key, with a comment of at most 100 characters and no control byte;
// and the stored key, written as a line again, parses to the same key.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/ssh/ssh_host_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  host::SshPublicKey key;
  std::string why;
  if (!server::parse_public_key_line(line, &key, &why)) {
    if (why.empty()) std::abort();
    return 0;
  }
  if (key.type.empty() || key.data.empty() || key.comment.size() > 100) std::abort();
  for (char c : key.comment) {
    if (static_cast<unsigned char>(c) < 0x20) std::abort();
  }
  host::SshPublicKey again;
  if (!server::parse_public_key_line(key.type + " " + key.data, &again, &why)) std::abort();
  if (again.type != key.type || again.data != key.data) std::abort();
  if (server::stored_key_fingerprint(key).rfind("SHA256:", 0) != 0) std::abort();
  return 0;
}
