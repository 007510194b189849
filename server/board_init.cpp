/*
 * Builds a new data directory for the board and holds the checks and texts around it: whether an
 * existing directory is complete, and whether the system's limits can carry a number of channels.
 * Creation runs in a hidden work folder beside the target, where the files are laid down first,
 * then the host is started on them to store the sysop account and sample forms, then stopped, and
 * one rename puts the result in place. The account and form helpers work through the host's own
 * calls, so they belong between its start and stop. Failures come back as text for the caller to
 * show, through an error string or the returned one.
 */
#include "server/board_init.h"
#include "server/ssh/ssh_host_key.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "forms/form_exchange.h"
#include "host/host_api.h"
#include "host/storage.h"

namespace server {

namespace fs = std::filesystem;

namespace {

struct SampleForm {
  const char* name;
  const char* description;
  const char* text;
};

// Lines of a form text end with CR. A line holding a value is re-flowed at the send and
// takes in the next line when that begins with a letter or digit: a line that must stay
// a line of its own (a header, an address) begins with a space or follows an empty line.
const SampleForm kSampleForms[] = {
    {"WELCOME", "A welcome letter to a new member",
     "Dear @@TOREALNAME,\r\rwelcome to the board! I am @@FROMREALNAME and will be glad to help\r"
     "you find your way around. Our next meeting is on @@MEETINGDAY.\r\rRegards,\r@@FROMUSERID\r"},
    {"ORDER", "Order an item from the shop",
     "  To:   @@TOUSERID\r  Date: @@DATE @@TIME\r\rPlease send me @@QUANTITY of @@ITEM to this address:\r"
     "  @@ADDRESS\r\rThank you, @@FROMREALNAME\r"},
};

// No overwrite option is given, so a target that already exists is an error too. The error string
// is touched only on failure.
bool copy_file(const fs::path& from, const fs::path& to, std::string* error) {
  std::error_code ec;
  fs::copy_file(from, to, ec);
  if (ec) *error = "cannot copy " + from.string() + ": " + ec.message();
  return !ec;
}

bool write_text(const fs::path& path, const std::string& text, std::string* error) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Closing before the test matters: buffered text may reach the disk only here, so a full disk
  // would otherwise go unnoticed.
  out.close();
  if (!out) *error = "cannot write " + path.string();
  return static_cast<bool>(out);
}

// Opens the form file with a record length derived from the text size, so that size must be the
// one the running host uses. The first form that cannot be stored ends the loop, but the file is
// still deselected and closed below.
bool add_sample_forms(int text_size, std::string* error) {
  RecordFile* file = host_open_file("TORVA.DAT", form_record_length(static_cast<uint16_t>(text_size)));
  if (file == nullptr) {
    *error = "cannot open the form file TORVA.DAT";
    return false;
  }
  host_select_file(file);
  bool ok = true;
  for (const SampleForm& f : kSampleForms) {
    FormFields fields;
    fields.name = f.name;
    fields.description = f.description;
    fields.text = f.text;
    std::vector<char> record = form_record(fields);
    if (host_insert_record(record.data(), static_cast<uint16_t>(record.size())) == 0) {
      *error = std::string("cannot store the sample form ") + f.name;
      ok = false;
      break;
    }
  }
  host_restore_file();
  host_close_file(file);
  return ok;
}

// Needs a started host. The account record is written first and the password is set only if that
// worked; either failure gives the same message.
bool create_sysop(const std::string& password, std::string* error) {
  AccountRecord sysop{};
  set_field(sysop.user_id, kSysopId);
  set_field(sysop.real_name, "System Operator");
  set_field(sysop.class_name, "SYSOP");
  sysop.screen_width = 0;
  sysop.creation_date = host_today();
  sysop.last_use_date = sysop.creation_date;
  if (!host::write_account(sysop) || !host::set_password(kSysopId, password)) {
    *error = "cannot create the sysop account";
    return false;
  }
  return true;
}

}  // namespace

namespace {

// The per-channel figures divide what a limit leaves over, while the spare figures are taken off
// once beforehand. A change that makes a channel hold more descriptors or mappings has to raise
// them, or the checks below promise too many channels.
constexpr int kDescriptorsPerChannel = 3;
constexpr int kDescriptorsSpare = 64;   // transfers' pipes, the listeners' spare, the log
constexpr long kMappingsPerChannel = 2;
constexpr long kMappingsSpare = 256;    // threads, libraries and SQLite after the stacks

// A file that cannot be opened counts as 0 lines.
long lines_in(const char* path) {
  std::ifstream in(path);
  long n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace

// An empty result means the channels fit or the limit is unknown or infinite. With a limit of 1024
// and 10 descriptors open, 1024 - 10 - 64 leaves 950, and 950 / 3 gives 316 channels; asking for
// 317 returns the message.
std::string descriptor_shortfall(int channels) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return {};
  long open_now = 0;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable /proc from throwing; the count then stays at
  // what was reached, possibly 0.
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++open_now;
  }
  const long room = static_cast<long>(lim.rlim_cur) - open_now - kDescriptorsSpare;
  // Room can be negative when the limit is very low, so the fit is held at 0 or more.
  const long fit = std::max(0L, room / kDescriptorsPerChannel);
  if (channels <= fit) return {};
  return "channels = " + std::to_string(channels) + " is more than the descriptor limit of " +
         std::to_string(lim.rlim_cur) + " can serve: about " + std::to_string(fit) +
         " channels at once (raise the limit, ulimit -n, or lower channels)";
}

// With 65530 mappings allowed and 200 in use, 65530 - 200 - 256 leaves 65074, enough for 32537
// channels at two each. Where the kernel's figure cannot be read the result is empty, so the check
// does not stand in the way.
std::string mapping_shortfall(int channels) {
  std::ifstream in("/proc/sys/vm/max_map_count");
  long allowed = 0;
  if (!(in >> allowed) || allowed <= 0) return {};
  const long fit = std::max(0L, (allowed - lines_in("/proc/self/maps") - kMappingsSpare) / kMappingsPerChannel);
  if (channels <= fit) return {};
  return "channels = " + std::to_string(channels) + " needs " + std::to_string(channels * kMappingsPerChannel) +
         " memory mappings for the channels' stacks, more than the kernel's vm.max_map_count of " +
         std::to_string(allowed) + " leaves: at most " + std::to_string(fit) +
         " channels fit (lower channels, or raise vm.max_map_count)";
}

std::string shipped_data_folder() {
#ifdef TORVA_SHIPPED_DATA
  return TORVA_SHIPPED_DATA;
#else
  // A relative path, so without the build setting the folder is looked for under the process's
  // working directory.
  return "data";
#endif
}

std::string default_module_path() {
#ifdef TORVA_DEFAULT_MODULE
  return TORVA_DEFAULT_MODULE;
#else
  return "torva_forms.so";
#endif
}

// Returns 16 characters, or an empty string when the random device cannot be opened or read, so
// callers must check for empty before using it.
std::string generate_password() {
  static const char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  const std::size_t n = sizeof kAlphabet - 1;
  std::string password;
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  while (fd >= 0 && password.size() < 16) {
    unsigned char b = 0;
    if (read(fd, &b, 1) != 1) break;
    // The alphabet has 57 characters and 256 % 57 is 28, so bytes from 228 up are thrown away and
    // another is read. Each character then stands for exactly 4 byte values; byte 60, for
    // instance, gives index 3, the letter d.
    if (b < 256 - 256 % n) password.push_back(kAlphabet[b % n]);   // no modulo bias
  }
  if (fd >= 0) close(fd);
  return password.size() == 16 ? password : std::string();
}

// Letters, digits and inner spaces pass, so "A B" is valid while " AB" and "AB " are not. The
// upper length leaves one byte of the field free.
bool valid_user_id(std::string_view id) {
  if (id.size() < 2 || id.size() > kUserIdSize - 1) return false;
  bool any = false;
  for (char c : id) {
    // isalnum is undefined for negative values, which a plain char above 127 can have.
    const auto u = static_cast<unsigned char>(c);
    if (c == ' ') continue;
    if (!std::isalnum(u)) return false;
    any = true;
  }
  return any && id.front() != ' ' && id.back() != ' ';
}

bool data_dir_whole(const std::string& dir, std::string* error) {
  std::error_code ec;
  const fs::path d = dir;
  // With neither of these two files there, the directory does not count as one in use, and nothing
  // is reported as missing.
  if (!fs::exists(d / "torva.conf", ec) && !fs::exists(d / "MAIL.DB", ec)) return true;
  struct Needed {
    const char* file;
    const char* what;
    const char* remedy;
  };
  for (const Needed& n : {Needed{"TORVA.DAT", "form file", "form import FILE"},
                          Needed{"ACCOUNTS.DAT", "accounts file", "user add SYSOP"}}) {
    if (fs::exists(d / n.file, ec)) continue;
    *error = "the data directory " + dir + " has no " + n.file + " (its " + n.what +
             "), though its other files are there: it was moved or removed. Put it back, or make a new "
             "empty one with: torva-sysop --data-dir " + dir + " " + n.remedy;
    return false;
  }
  return true;
}

std::string module_file_refused(const std::string& dir, const std::string& file, const std::string& why) {
  std::string line = "the forms module cannot open " + file + " in " + dir + " (" + why + ")";
  if (file == "TORVA.DAT") {
    line += ", so the board does not start with an empty form library. Restore the data directory "
            "from a backup (torva-sysop --data-dir NEW_DIR restore BACKUP), or move " + file +
            " aside and make a new empty one with: torva-sysop --data-dir " + dir + " form import FILE";
  }
  return line;
}

std::string keys_note(const std::string& dir) {
  return "New users get the key FORMSEND (send a form from anywhere with /F FORM USER); the key\n"
         "FORMEDIT (create, change and delete every form) stays with the sysop until you grant it:\n"
         "  torva-sysop --data-dir " + dir + " user modify USERID --add-key FORMEDIT\n"
         "(new_user_keys in torva.conf sets what new users get; TORVA.MSG options 3 and 4 name the keys.)\n";
}

// The target must not exist, while its parent must. For /srv/board the work goes on in
// /srv/.board.init- plus six generated characters, so a failure along the way leaves no half-made
// directory under the real name.
bool init_data_dir(const std::string& dir, const BoardSettings& settings, const std::string& password,
                   std::string* error) {
  std::error_code ec;
  const fs::path target = fs::absolute(dir, ec);
  if (ec || target.empty()) {
    *error = "bad data directory " + dir;
    return false;
  }
  if (fs::exists(target, ec)) {
    *error = "the data directory " + dir + " already exists";
    return false;
  }
  if (password.size() < 6) {
    *error = "the sysop password must have at least 6 characters";
    return false;
  }
  const fs::path parent = target.parent_path();
  if (!fs::is_directory(parent, ec)) {
    *error = "the folder " + parent.string() + " does not exist";
    return false;
  }
  // The work folder shares the target's parent so that the last step can be a plain rename.
  // mkdtemp writes the chosen name over the X's, hence a modifiable string.
  std::string pattern = (parent / ("." + target.filename().string() + ".init-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = "cannot create a folder in " + parent.string();
    return false;
  }
  const fs::path work = pattern;
  // Every failure after the work folder exists must leave through here, or the folder stays
  // behind. It reuses ec, so a message taken from ec has to be built before the call, as the
  // rename below does.
  auto fail = [&](const std::string& why) {
    *error = why;
    fs::remove_all(work, ec);
    return false;
  };
  for (const char* folder : {"EMAIL", "LISTS", "FILES"}) {
    if (!fs::create_directory(work / folder, ec)) return fail("cannot create " + std::string(folder));
  }
  const fs::path shipped = shipped_data_folder();
  std::string why;
  // The chain stops at the first failure, so the reason kept is that of the step that failed.
  if (!copy_file(shipped / "TORVA.MSG", work / "TORVA.MSG", &why) ||
      !copy_file(shipped / "TORVA.MDF", work / "TORVA.MDF", &why) ||
      !write_text(work / "torva.conf", default_settings_text(settings), &why)) {
    return fail(why);
  }
  host::Settings hs = settings.host;
  // The host runs on a copy of the settings pointed at the work folder; the caller's settings stay
  // unchanged.
  hs.data_dir = work.string();
  hs.channel_count = 1;
  hs.message_source.clear();
  bool key_made = false;
  if (!load_or_make_host_key(work.string(), &key_made, &why)) return fail(why);
  if (!host::start_host(hs, &why)) return fail("cannot open the new data directory: " + why);
  const bool made = create_sysop(password, &why) && add_sample_forms(hs.text_size, &why);
  // Logs the final path, since the work folder's name is gone after the rename.
  if (made) host::audit("data directory created", target.string());
  // Stopped on success and failure alike, before the folder is renamed or removed, so the host is
  // not running on files that move away under it.
  host::stop_host();
  if (!made) return fail(why);
  fs::rename(work, target, ec);
  if (ec) return fail("cannot move the new data directory into place: " + ec.message());
  return true;
}

}  // namespace server
