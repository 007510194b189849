/*
 * Moves SSH keys between their file, libssh's key object and the text forms the board stores or
 * shows. At start the host key is either loaded from its file or generated, encoded and written,
 * and the caller gets the key only once the file is in place. Users' key lines are parsed into a
 * key and encoded again for storage, and a stored key is parsed back when its fingerprint is
 * wanted. Nothing is kept between calls: failures come back as null, false or an empty string, and
 * SshKey frees the key objects on every way out.
 */
#include "server/ssh/ssh_host_key.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace server {

void SshKeyFree::operator()(ssh_key_struct* key) const { ssh_key_free(key); }

namespace {

std::string key_path(const std::string& data_dir) {
  return (std::filesystem::path(data_dir) / kHostKeyFile).string();
}

// Writes beside the target and renames at the end, so path never names a half-written key. The
// temporary file is in the same directory because rename cannot cross file systems.
bool write_private_file(const std::string& path, std::string_view text, std::string* error) {
  const std::string temp = path + ".new";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot write " + temp + ": " + std::strerror(errno);
    return false;
  }
  // The mode given to open counts only for a file it creates; this also covers a ".new" left by an
  // interrupted run.
  fchmod(fd, 0600);   // whatever the umask
  bool ok = true;
  std::size_t done = 0;
  // write may take less than it is given: of 400 bytes it may take 256, and the next turn offers
  // the other 144. An interrupted call is tried again, while a result of 0 counts as a failure, so
  // the loop cannot spin.
  while (ok && done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (!(n < 0 && errno == EINTR)) ok = false;
  }
  // Before the rename, or a crash could leave the final name on a file whose contents never
  // reached the disk.
  ok = ok && fsync(fd) == 0;
  // close stands first so that it runs even when ok is already false; the other way round the
  // descriptor would leak.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

SshKey load_key(const std::string& path, std::string* error) {
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK || key == nullptr) {
    *error = "cannot read the SSH host key " + path;
    return nullptr;
  }
  return SshKey(key);
}

}  // namespace

SshKey load_or_make_host_key(const std::string& data_dir, bool* made, std::string* error) {
  *made = false;
  const std::string path = key_path(data_dir);
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return load_key(path, error);
  ssh_key key = nullptr;
  // The 0 is the key length, which Ed25519 does not let one choose.
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK || key == nullptr) {
    *error = "cannot make an SSH host key";
    return nullptr;
  }
  // Owns the key from here, so the returns below free it; key remains usable as a plain pointer.
  SshKey owned(key);
  char* text = nullptr;
  if (ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) != SSH_OK || text == nullptr) {
    *error = "cannot encode the SSH host key";
    return nullptr;
  }
  const std::string_view encoded(text);
  const bool ok = write_private_file(path, encoded, error);
  // The text is the private key, so it is wiped before it is freed, and before ok is tested, so
  // that a failed write wipes it too. Unlike memset, explicit_bzero is not optimised away.
  explicit_bzero(text, encoded.size());
  ssh_string_free_char(text);
  if (!ok) return nullptr;
  *made = true;
  return owned;
}

std::string host_key_fingerprint(const std::string& data_dir, std::string* error) {
  const std::string path = key_path(data_dir);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    *error = "the data directory has no SSH host key yet (the board makes it at its first start)";
    return "";
  }
  SshKey key = load_key(path, error);
  return key ? key_fingerprint(key.get()) : "";
}

// Borrows the key and leaves it to the caller. The hash can go as soon as the text is made, since
// the text is an allocation of its own, freed separately.
std::string key_fingerprint(ssh_key_struct* key) {
  unsigned char* hash = nullptr;
  size_t length = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK) return "";
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
  ssh_clean_pubkey_hash(&hash);
  if (text == nullptr) return "";
  std::string out(text);
  ssh_string_free_char(text);
  return out;
}

bool parse_public_key_line(std::string_view line, host::SshPublicKey* out, std::string* error) {
  // Cuts the next word off the front of line itself, so the order of the calls matters: type, then
  // blob, and what remains is the comment, inner blanks included. At the end of the line it gives
  // "", which the test below catches.
  auto next_word = [&line]() {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::size_t end = 0;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    std::string word(line.substr(0, end));
    line.remove_prefix(end);
    return word;
  };
  const std::string type_name = next_word();
  const std::string blob = next_word();
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  if (type_name.empty() || blob.empty()) {
    *error = "a key line is its type, the key and a comment, such as: ssh-ed25519 AAAA... you@home";
    return false;
  }
  const ssh_keytypes_e type = ssh_key_type_from_name(type_name.c_str());
  if (type == SSH_KEYTYPE_UNKNOWN) {
    *error = "unknown key type \"" + type_name + "\" (a key line starts with its type: ssh-ed25519, ecdsa-sha2-nistp256, ssh-rsa)";
    return false;
  }
  ssh_key key = nullptr;
  if (ssh_pki_import_pubkey_base64(blob.c_str(), type, &key) != SSH_OK || key == nullptr) {
    *error = "the key does not parse as an " + type_name + " key (a part of the line may be missing)";
    return false;
  }
  SshKey owned(key);
  char* canonical = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &canonical) != SSH_OK || canonical == nullptr) {
    *error = "the key cannot be encoded";
    return false;
  }
  // *out is first written here, after every check, so a refused line leaves it as it was. The type
  // comes from the parsed key rather than from the word typed.
  out->type = ssh_key_type_to_char(ssh_key_type(key));
  out->data = canonical;
  ssh_string_free_char(canonical);
  // A comment of 120 characters keeps its first 100; with no comment, line is empty and substr
  // gives an empty view.
  out->comment = host::printable_comment(line.substr(0, 100));
  return true;
}

std::string stored_key_fingerprint(const host::SshPublicKey& stored) {
  ssh_key key = nullptr;
  const ssh_keytypes_e type = ssh_key_type_from_name(stored.type.c_str());
  if (ssh_pki_import_pubkey_base64(stored.data.c_str(), type, &key) != SSH_OK || key == nullptr) return "";
  SshKey owned(key);
  return key_fingerprint(key);
}

}  // namespace server
