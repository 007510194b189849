// The original names of uploads: the owner's transfer names what it received
// (set_upload_name); when the module renames the channel's upload EMAIL\CHAN<n>.TMP into a
// message's attachment EMAIL\<number>.ATT and then stores that message, the name is
// kept with the message in the mail base, so the reader is offered the file under it.
//
// Guarantees: a name is kept only for the message whose attachment took the upload, on
// the channel that uploaded it; a name is a plain file name in UTF-8: no folder, no
// control characters (each becomes '_', as does a byte that is not UTF-8), at most
// kUploadNameBytes bytes, shortened in its stem so that it keeps its extension.
// A name shown on a terminal is in the board's code page (437), '?' for a character it
// lacks.

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "host/host_core_internal.h"
#include "host/storage.h"
#include "host/text_convert.h"

namespace host::core {

std::string plain_file_name(std::string_view given) {
  const std::size_t slash = given.find_last_of("/\\");
  if (slash != std::string_view::npos) given.remove_prefix(slash + 1);
  std::string name = convert_text("UTF-8", "UTF-8", given, '_');
  for (std::size_t i = 0; i < name.size(); ++i) {   // C0, DEL and C1 (U+0080 to U+009F)
    const auto u = static_cast<unsigned char>(name[i]);
    if (u < 0x20 || u == 0x7F) {
      name[i] = '_';
    } else if (u == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xA0) {
      name.replace(i, 2, "_");
    }
  }
  if (name.empty() || name == "." || name == "..") return {};
  if (name.size() <= kUploadNameBytes) return name;
  // Too long: the stem loses its end, the extension (a short last part after a dot) stays.
  const std::size_t dot = name.rfind('.');
  const std::string extension =
      dot != std::string::npos && dot > 0 && name.size() - dot <= kUploadNameBytes / 4 ? name.substr(dot) : "";
  std::size_t cut = kUploadNameBytes - extension.size();
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;   // whole characters
  host::audit("upload name shortened", name);
  return name.substr(0, cut) + extension;
}

namespace {

// The number n when path is the data directory's EMAIL/<n>.ATT, else 0.
int32_t attachment_number(const std::string& path) {
  const std::filesystem::path p(path);
  if (p.parent_path() != std::filesystem::path(resolve_data_path("EMAIL"))) return 0;
  const std::string name = p.filename().string();
  if (name.size() < 5 || name.size() > 14 || name.substr(name.size() - 4) != ".ATT") return 0;
  long long n = 0;
  for (char ch : name.substr(0, name.size() - 4)) {
    if (ch < '0' || ch > '9') return 0;
    n = n * 10 + (ch - '0');
  }
  return n > 0 && n <= INT32_MAX ? static_cast<int32_t>(n) : 0;
}

Channel* serving() {
  Core& c = core();
  return c.started ? channel_ptr(c.current) : nullptr;
}

}  // namespace

void note_rename(const std::string& from, const std::string& to) {
  Channel* ch = serving();
  if (ch == nullptr || ch->upload_name.empty()) return;
  char upload[32];
  std::snprintf(upload, sizeof upload, "EMAIL\\CHAN%d.TMP", int(core().current));
  if (from != resolve_data_path(upload)) return;
  ch->named_message = attachment_number(to);
  if (ch->named_message == 0) ch->upload_name.clear();
}

void note_mail_stored(int32_t number) {
  Channel* ch = serving();
  if (ch == nullptr || ch->named_message == 0 || ch->named_message != number) return;
  set_mail_file_name(number, ch->upload_name);
  ch->upload_name.clear();
  ch->named_message = 0;
}

}  // namespace host::core

namespace host {

std::string set_upload_name(int16_t channel, std::string_view name) {
  core::Channel* ch = core::channel_ptr(channel);
  if (ch == nullptr || !ch->in_use) return {};
  ch->upload_name = core::plain_file_name(name);
  ch->named_message = 0;
  return ch->upload_name;
}

std::string terminal_name(std::string_view name) { return convert_text("IBM437", "UTF-8", name, '?'); }

}  // namespace host
