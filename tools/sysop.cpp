// torva-sysop: the sysop's tool for a board's data directory; every command is in the
// usage text below (kUsage), which --help prints.
//
// Every argument is checked before anything is written: bad arguments give a clear
// error line and exit status 2, a failure on the data exit status 1. A generated
// password is printed once and never stored in the clear. The tool may run beside the
// board on the same directory: the databases take turns, and backup copies a running
// board consistently.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

#include "forms/form_exchange.h"
#include "host/host_api.h"
#include "host/host_driver.h"
#include "host/internet_mail.h"
#include "host/ssh_keys.h"
#include "host/storage.h"
#include "server/board_init.h"
#include "server/board_settings.h"
#include "server/distribution_lists.h"
#include "server/form_text_file.h"
#include "server/ssh/ssh_host_key.h"
#include "tools/board_backup.h"

namespace {

using Args = std::vector<std::string>;

// An error on its way to main, thrown as an exception. Unwinding closes an open FormFile and Board
// before main prints the message and returns the status.
struct Failure {
  int status;
  std::string message;
};

// Both throw and do not return, so a call can end an int function or a switch case without a
// return or a break after it.
[[noreturn]] void bad(const std::string& message) { throw Failure{2, message}; }
[[noreturn]] void failed(const std::string& message) { throw Failure{1, message}; }

// Options of a subcommand: --name VALUE, or --name alone for flags.
struct Options {
  // A flag is stored with an empty value, so test an option with count and not by its text. An
  // option given twice keeps its last value.
  std::map<std::string, std::string> values;
  std::vector<std::string> positional;
};

// Reads the words from index from on, which skips the command words. With from 2, "user modify ANN
// --credits 5 --reset-password" gives the positional ANN, credits "5" and reset-password "".
Options parse_options(const Args& args, std::size_t from, const std::vector<std::string>& with_value,
                      const std::vector<std::string>& flags) {
  Options o;
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A word with a single dash counts as positional, not as an unknown option.
    if (a.rfind("--", 0) != 0) {
      o.positional.push_back(a);
      continue;
    }
    const std::string name = a.substr(2);
    if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
      o.values[name] = "";
    } else if (std::find(with_value.begin(), with_value.end(), name) != with_value.end()) {
      if (i + 1 >= args.size()) bad(a + " needs a value");
      // The next word is taken whatever it looks like, so "--credits -5" and "--email -" work.
      o.values[name] = args[++i];
    } else {
      bad("unknown option " + a);
    }
  }
  return o;
}

int32_t parse_credits(const std::string& text) {
  int32_t v = 0;
  // from_chars takes a minus sign but no plus sign or leading space. "12x" stops before the x, so
  // end falls short and the text is refused; 3000000000 is refused as out of range, and an empty
  // text as no number.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) bad("--credits needs a 32-bit number, not \"" + text + "\"");
  return v;
}

// Splits at commas, trims spaces and skips empty pieces: "A, B ,,C" gives A, B and C. An empty
// text gives no keys, which is how --keys "" takes every key away.
std::vector<std::string> parse_keys(const std::string& text) {
  std::vector<std::string> keys;
  std::stringstream in(text);
  std::string key;
  while (std::getline(in, key, ',')) {
    // For a piece of spaces alone, the first search finds nothing and the erase clears it all. The
    // second search then gives npos, and npos + 1 wraps to 0, which is a valid position in an
    // empty string.
    key.erase(0, key.find_first_not_of(' '));
    key.erase(key.find_last_not_of(' ') + 1);
    if (key.empty()) continue;
    if (key.size() > 15) bad("the key name \"" + key + "\" has more than 15 characters");
    keys.push_back(key);
  }
  return keys;
}

// Counts bytes, so a letter that takes two bytes in UTF-8 counts twice. A text that is too long is
// refused, not cut.
void check_text(const std::string& what, const std::string& text, std::size_t max) {
  if (text.size() > max) bad(what + " has more than " + std::to_string(max) + " characters");
}

void check_password(const std::string& p) {
  if (p.size() < 6) bad("a password needs at least 6 characters");
}

// Reads a fixed-size record field up to its first zero byte or its end, whichever comes first, so
// a field filled to the last byte is not read past.
std::string field(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

// Compares without regard to case. The form of std::equal with both ends given returns false for
// different lengths, and the casts matter because toupper is undefined for negative char values.
bool same_text(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::toupper((unsigned char)x) == std::toupper((unsigned char)y); });
}

// Goes to standard output for --help and to standard error after bad arguments.
constexpr const char* kUsage =
    "usage: torva-sysop --data-dir DIR COMMAND [ARGUMENTS]\n"
    "       torva-sysop --help\n"
    "commands:\n"
    "  init [--sysop-password P]          create DIR (or TORVA_SYSOP_PASSWORD)\n"
    "  user add ID [--password P] [--class C] [--credits N] [--keys K1,K2]\n"
    "              [--real-name TEXT]\n"
    "  user modify ID [--password P | --reset-password] [--class C] [--credits N]\n"
    "              [--keys K1,K2] [--add-key K] [--remove-key K] [--real-name TEXT]\n"
    "              [--email ADDRESS | --email -] [--forward on|off]\n"
    "  user list                          every account, one a line\n"
    "  user show ID                       one account in full\n"
    "  user delete ID                     the account, its keys and its mail\n"
    "  form list                          every form, one a line\n"
    "  form export NAME FILE              a form as a text file\n"
    "  form import FILE                   a form from a text file (replaces)\n"
    "  form delete NAME\n"
    "  mail list [USER]                   the mail base, or one user's mail\n"
    "  mail deliver [--to ADDRESS]        one internet message on standard input into its\n"
    "                                     mailbox (exit 67 no such user, 65 bad, 75 later)\n"
    "  list                               every distribution list: key, cost, members\n"
    "  list show NAME                     one list with its members\n"
    "  list add NAME [--key K] [--cost N] USER...   a new list (LISTS/NAME.DIS)\n"
    "  list remove NAME\n"
    "  host-key                           the SSH host key's fingerprint\n"
    "  ssh-key add ID FILE.pub            a user's SSH public key (or --line \"TYPE KEY ...\")\n"
    "  ssh-key remove ID FINGERPRINT      one of them, by its fingerprint\n"
    "  ssh-key list ID                    a user's SSH keys: fingerprint, type, comment\n"
    "  backup TARGET                      a consistent copy of DIR, running or not\n"
    "  restore BACKUP                     a backup made into DIR (must not exist)\n";

// The data directory opened through the host for as long as the object lives. The host is one for
// the whole process, so a command makes one Board, makes its account, mail and record calls while
// it exists, and lets the destructor stop the host on success and failure alike.
class Board {
 public:
  // user_delete alone asks for kLoaded, so that the forms module is present while an account is
  // removed. The other commands leave it out and do not depend on the module file.
  enum class Module { kWithout, kLoaded };
  explicit Board(const std::string& dir, Module module = Module::kWithout) {
    if (!std::filesystem::is_directory(dir)) bad("the data directory " + dir + " does not exist (see init)");
    server::BoardSettings s;
    std::string error;
    if (!server::load_settings_file(&s, (std::filesystem::path(dir) / "torva.conf").string(), &error)) failed(error);
    s.host.data_dir = dir;
    s.host.channel_count = 1;
    s.host.clean_start = false;   // the board may be running: its uploads are not leftovers
    s.host.run_mail_relay = false;   // the board's own relay hands over what the tool queues
    if (!host::start_host(s.host, &error)) failed("cannot open " + dir + ": " + error);
    text_size_ = static_cast<std::size_t>(s.host.text_size);
    // Four times the board's read hold, but at least a second: a hold of 100 ms gives 1000 ms, one
    // of 500 ms gives 2000 ms.
    seen_limit_ = std::chrono::milliseconds(std::max(1000, 4 * s.read_hold_ms));
    keys_per_user_ = static_cast<std::size_t>(s.ssh_keys_per_user);
    if (module == Module::kLoaded) {
      const std::string path = s.module_path.empty() ? server::default_module_path() : s.module_path;
      if (!host::load_module_file(path, &error)) {
        // The constructor is about to throw, and the destructor does not run for an object that
        // was never finished, so the host is stopped by hand here.
        host::stop_host();
        failed("cannot load the forms module " + path + ": " + error);
      }
    }
  }
  // A running board may hold a read snapshot for up to its read_hold_ms: a change is
  // reported done once the board's next reads will see it.
  ~Board() {
    // This also runs while a Failure unwinds. Running out of time gives a note and leaves the exit
    // status as it is, because the change itself is already made.
    if (!host::wait_until_writes_seen(seen_limit_))
      std::cerr << "torva-sysop: note: a reader of the data directory still holds an older view; "
                   "the running board may see this change late\n";
    host::stop_host();
  }
  std::size_t text_size() const { return text_size_; }
  std::size_t keys_per_user() const { return keys_per_user_; }

 private:
  std::size_t text_size_;
  std::size_t keys_per_user_;
  std::chrono::milliseconds seen_limit_{1000};
};

// TORVA.DAT selected for the record services while it lives.
class FormFile {
 public:
  // Needs a started host, so declare it after the Board; it is then destroyed first. length_ is
  // declared before record_ and so has its value when the buffer is sized from it. The extra byte
  // stays zero behind a record of full length.
  explicit FormFile(const Board& board)
      : length_(form_record_length(static_cast<uint16_t>(board.text_size()))), record_(length_ + 1u, '\0') {
    file_ = host_open_file("TORVA.DAT", length_);
    if (file_ == nullptr) failed("cannot open TORVA.DAT");
    // From here on the host's record calls without a file argument work on TORVA.DAT. The
    // destructor undoes the two steps in reverse: first the earlier selection comes back, then the
    // file is closed.
    host_select_file(file_);
  }
  ~FormFile() {
    host_restore_file();
    host_close_file(file_);
  }
  FormFile(const FormFile&) = delete;
  FormFile& operator=(const FormFile&) = delete;
  // The form of that name becomes the current record.
  bool find(const std::string& name) {
    // One zero byte more than the name can fill, so a name of full length is still terminated;
    // anything longer is cut to the room.
    char key[kFormNameRoom + 1] = {};
    std::memcpy(key, name.data(), std::min(name.size(), kFormNameRoom));
    return host_acquire(clear(), key, 0, kGetEqual) != 0;
  }
  // first and next walk the forms in key order and return false when there is no further one. Each
  // step overwrites record_, so take what you need from form() before the next step.
  bool first() { return host_first_record(clear(), 0, kFirstKeyOnly) != 0; }
  bool next() { return host_next_record(clear(), 0, kNextKeyOnly) != 0; }
  // Decodes whatever record_ holds, so call it after find, first or next has returned true.
  FormFields form() const { return form_fields(record_.data(), record_.size()); }

 private:
  // Wipes the buffer before each read, so a short record does not show the tail of a longer one
  // read before it.
  char* clear() {
    std::fill(record_.begin(), record_.end(), '\0');
    return record_.data();
  }
  uint16_t length_;
  RecordFile* file_ = nullptr;
  std::vector<char> record_;
};

// Checks the length and returns the name in capitals, so "welcome" on the command line looks for
// WELCOME.
std::string form_name(std::string name) {
  if (name.size() < 2 || name.size() > kFormNameRoom) bad("a form name has 2 to 12 characters");
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Works without a Board, since there is no data directory to open yet. The password comes from the
// option, else from the environment, else it is generated, and only a generated one is printed.
int init(const std::string& dir, const Args& args) {
  const Options o = parse_options(args, 1, {"sysop-password"}, {});
  if (!o.positional.empty()) bad("init takes no argument \"" + o.positional.front() + "\"");
  std::string password;
  bool generated = false;
  // An empty variable counts as not set and leads to a generated password. An empty
  // --sysop-password counts as given and is then refused by check_password for its length.
  if (o.values.count("sysop-password")) password = o.values.at("sysop-password");
  else if (const char* env = std::getenv("TORVA_SYSOP_PASSWORD"); env && *env) password = env;
  else password = server::generate_password(), generated = true;
  // Checked before init_data_dir, so a password that is too short leaves no half-made directory
  // behind.
  check_password(password);
  std::string error;
  if (!server::init_data_dir(dir, server::BoardSettings{}, password, &error)) failed(error);
  std::cout << "Created the data directory " << dir << " with the sysop account SYSOP.\n";
  if (generated) std::cout << "The sysop's password (shown only this once): " << password << "\n";
  std::cout << "SSH host key: " << server::host_key_fingerprint(dir, &error) << "\n";
  std::cout << server::keys_note(dir);
  return 0;
}

// Reads the key from the directory without starting the host. An empty fingerprint is the sign of
// failure, with the reason in error.
int host_key(const std::string& dir, const Args& args) {
  if (args.size() > 1) bad("host-key takes no argument \"" + args[1] + "\"");
  if (!std::filesystem::is_directory(dir)) bad("the data directory " + dir + " does not exist (see init)");
  std::string error;
  const std::string fingerprint = server::host_key_fingerprint(dir, &error);
  if (fingerprint.empty()) failed(error);
  std::cout << fingerprint << " (ED25519)\n";
  return 0;
}

// args[0] is "ssh-key" itself, so the subcommand is args[1] and the user-ID args[2]. Each branch
// checks its own arguments before it opens the Board.
int ssh_key(const std::string& dir, const Args& args) {
  if (args.size() < 3) bad("ssh-key needs add, remove or list and a user-ID");
  const std::string& what = args[1];
  const std::string& id = args[2];
  if (what == "list") {
    if (args.size() > 3) bad("ssh-key list takes only a user-ID");
    Board board(dir);
    AccountRecord a{};
    // Without this check an unknown user would look like a user who has no keys.
    if (!host::read_account(id, &a)) failed("there is no user " + id);
    for (const auto& k : host::ssh_keys_of(id)) {
      std::cout << server::stored_key_fingerprint(k) << "\t" << k.type << "\t" << k.comment << "\n";
    }
    return 0;
  }
  if (what == "add") {
    // Starts behind the user-ID, so the one positional word that may be left is the key file.
    const Options o = parse_options(args, 3, {"line"}, {});
    std::string line;
    if (o.values.count("line")) {
      if (!o.positional.empty()) bad("give the key as a file or with --line, not both");
      line = o.values.at("line");
    } else {
      if (o.positional.size() != 1) bad("ssh-key add needs a user-ID and a public key file (or --line)");
      std::ifstream in(o.positional.front(), std::ios::binary);
      if (!in) bad("cannot read " + o.positional.front());
      // Just the first line of the file is used, as a .pub file holds its key on one line.
      std::getline(in, line);
    }
    host::SshPublicKey key;
    std::string why;
    // Parsed before the Board is opened, so a bad key counts as a bad argument (status 2) and the
    // data is not touched.
    if (!server::parse_public_key_line(line, &key, &why)) bad("not a public key: " + why);
    Board board(dir);
    // kAdded alone leaves the switch; every other case throws through failed, so none falls into
    // the next. The user is not looked up first, because kNoAccount reports an unknown one.
    switch (host::add_ssh_key(id, key, board.keys_per_user())) {
      case host::SshKeyAdded::kAdded: break;
      case host::SshKeyAdded::kAlreadyThere: failed(id + " has that key already");
      case host::SshKeyAdded::kTooMany:
        failed(id + " has " + std::to_string(board.keys_per_user()) + " keys already (ssh_keys_per_user)");
      case host::SshKeyAdded::kNoAccount: failed("there is no user " + id);
      case host::SshKeyAdded::kFailed: failed("the key could not be stored");
    }
    host::audit("ssh key added", id + " " + server::stored_key_fingerprint(key) + " by the sysop tool");
    std::cout << "Added " << server::stored_key_fingerprint(key) << " for " << id << ".\n";
    return 0;
  }
  if (what == "remove") {
    if (args.size() != 4) bad("ssh-key remove needs a user-ID and the key's fingerprint (see ssh-key list)");
    Board board(dir);
    AccountRecord a{};
    if (!host::read_account(id, &a)) failed("there is no user " + id);
    for (const auto& k : host::ssh_keys_of(id)) {
      // The fingerprint must match to the letter, as ssh-key list prints it. It only picks the
      // key; the removal itself goes by the key's data.
      if (server::stored_key_fingerprint(k) != args[3]) continue;
      if (!host::remove_ssh_key(id, k.data)) failed("the key could not be removed");
      host::audit("ssh key removed", id + " " + args[3] + " by the sysop tool");
      std::cout << "Removed " << args[3] << " of " << id << ".\n";
      return 0;
    }
    // Reached when no stored key matched, since a match returns from inside the loop.
    failed(id + " has no key " + args[3]);
  }
  bad("unknown ssh-key command \"" + what + "\" (add, remove, list)");
}

// The words "user", the command and the ID make three. Options count as words too, so "user show
// ANN --class X" is refused here.
std::string user_id_argument(const Args& args, const std::string& command) {
  if (args.size() != 3) bad("user " + command + " needs exactly one user-ID");
  return args[2];
}

int user_show(const std::string& dir, const Args& args) {
  const std::string id = user_id_argument(args, "show");
  Board board(dir);
  AccountRecord a{};
  if (!host::read_account(id, &a)) failed("there is no user " + id);
  // From here on the ID is used as the account stores it, not as it was typed.
  const std::string user_id = field(a.user_id, sizeof a.user_id);
  std::string keys;
  for (const auto& k : host::account_keys(user_id)) keys += (keys.empty() ? "" : ",") + k;
  const host::MailAddress email = host::mail_address(user_id);
  // A row with an empty label continues the address above it. The password hash is only tested for
  // being empty and is not printed.
  const std::pair<const char*, std::string> rows[] = {
      {"User-ID", user_id},
      {"Real name", field(a.real_name, sizeof a.real_name)},
      {"Address", field(a.address1, sizeof a.address1)},
      {"", field(a.address2, sizeof a.address2)},
      {"", field(a.address3, sizeof a.address3)},
      {"", field(a.address4, sizeof a.address4)},
      {"Phone", field(a.phone, sizeof a.phone)},
      {"Birthday", field(a.birthday, sizeof a.birthday)},
      {"Screen width", a.screen_width ? std::to_string(a.screen_width) : "(not set)"},
      {"Class", field(a.class_name, sizeof a.class_name)},
      {"Keys", keys.empty() ? "(none)" : keys},
      {"Credits", std::to_string(a.credits)},
      {"Created", host_format_date(a.creation_date)},
      {"Last use", host_format_date(a.last_use_date)},
      {"Password", host::password_hash(user_id).empty() ? "not set" : "set"},
      {"Mail", std::to_string(host::list_mail(user_id).size()) + " messages"},
      {"E-mail", email.address.empty() ? "(none)" : email.address},
      {"Forwarding", email.forward ? "on" : "off"},
  };
  for (const auto& [label, value] : rows) {
    std::string name = *label ? std::string(label) + ":" : "";
    // Pads each label to one column: "Class:" has 6 characters and gets 8 spaces. The longest,
    // "Screen width:", has 13, so resize cuts none off.
    name.resize(14, ' ');
    std::cout << name << value << "\n";
  }
  return 0;
}

int user_delete(const std::string& dir, const Args& args) {
  const std::string id = user_id_argument(args, "delete");
  Board board(dir, Board::Module::kLoaded);
  std::size_t mail = 0;
  std::string error;
  AccountRecord a{};
  // Read before the removal, because the record supplies the stored ID for the sysop check and for
  // the message after the account is gone.
  if (!host::read_account(id, &a)) failed("there is no user " + id);
  // Judged by the account the text names, however it was typed.
  if (same_text(field(a.user_id, sizeof a.user_id), server::kSysopId)) failed("the sysop account cannot be deleted");
  if (!host::remove_account(id, &mail, &error)) failed(error);
  std::cout << "Deleted " << field(a.user_id, sizeof a.user_id) << " and " << mail << " messages to it.\n";
  return 0;
}

// An account as it was before the tool changed it, for the audit line.
struct AccountChange {
  // False for a new account. The other two members are then empty, and account_changes leaves out
  // the "was" values.
  bool existed;
  AccountRecord account;
  std::vector<std::string> keys;
};

// Gives "A,B" for two keys and "none" for an empty list, so the audit line has no blank where the
// keys belong.
std::string joined_keys(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) out += (out.empty() ? "" : ",") + k;
  return out.empty() ? "none" : out;
}

// What an add or modify set, field by field, with the value before for a change; a
// password only as "set", never its text.
std::string account_changes(const std::string& id, const Options& o, const AccountChange& before,
                            const std::vector<std::string>& keys, bool password_set) {
  // Read back from the store, so the line tells the class and credits the account has now,
  // defaults included, and not just what the options asked for.
  AccountRecord now{};
  host::read_account(id, &now);
  std::vector<std::string> parts;
  // A change of credits from 20 to 50 reads "credits 50 (was 20)"; for a new account it is plain
  // "credits 50".
  const auto was = [&](const std::string& old) { return before.existed ? " (was " + old + ")" : std::string(); };
  // A new account lists its class, credits and keys even when they came from the defaults. A
  // change lists those whose options were given, even if the value stayed the same.
  if (!before.existed || o.values.count("class"))
    parts.push_back("class " + field(now.class_name, sizeof now.class_name) +
                    was(field(before.account.class_name, sizeof before.account.class_name)));
  if (!before.existed || o.values.count("credits"))
    parts.push_back("credits " + std::to_string(now.credits) + was(std::to_string(before.account.credits)));
  if (!before.existed || o.values.count("keys") || o.values.count("add-key") || o.values.count("remove-key"))
    parts.push_back("keys " + joined_keys(keys) + was(joined_keys(before.keys)));
  if (o.values.count("real-name")) parts.push_back("real name changed");
  if (o.values.count("email")) parts.push_back(o.values.at("email") == "-" ? "internet address cleared"
                                                                           : "internet address " + o.values.at("email"));
  if (o.values.count("forward")) parts.push_back("forwarding " + o.values.at("forward"));
  // Without --password, a password that was set can only be a generated one.
  if (password_set) parts.push_back(o.values.count("password") ? "password set" : "password generated");
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  // Reached by "user modify ID" without options, which is accepted and changes no value.
  return out.empty() ? "nothing changed" : out;
}

// show, delete and list are finished early; add and modify share the rest. That part runs in a
// fixed order: check the options, open the Board, take the state before, work out the new keys,
// store, write the audit line, tell the user.
int user(const std::string& dir, const Args& args) {
  if (args.size() < 2) bad("user needs add, modify, list, show or delete");
  const std::string& what = args[1];
  if (what == "show") return user_show(dir, args);
  if (what == "delete") return user_delete(dir, args);
  if (what == "list") {
    if (args.size() > 2) bad("user list takes no arguments");
    Board board(dir);
    for (const auto& id : host::list_accounts()) {
      AccountRecord a{};
      // A running board may remove an account between the listing and this read; such an account
      // is skipped and the listing goes on.
      if (!host::read_account(id, &a)) continue;
      std::string keys;
      for (const auto& k : host::account_keys(id)) keys += (keys.empty() ? "" : ",") + k;
      std::cout << field(a.user_id, sizeof a.user_id) << "\tclass=" << field(a.class_name, sizeof a.class_name)
                << "\tcredits=" << a.credits << "\tkeys=" << keys << "\treal name="
                << field(a.real_name, sizeof a.real_name) << "\n";
    }
    return 0;
  }
  if (what != "add" && what != "modify") {
    bad("unknown user command \"" + what + "\" (add, modify, list, show, delete)");
  }
  const Options o = parse_options(args, 2, {"password", "class", "credits", "keys", "add-key", "remove-key", "real-name", "email", "forward"},
                                  {"reset-password"});
  if (o.positional.size() != 1) bad("user " + what + " needs exactly one user-ID");
  const std::string& id = o.positional.front();
  if (!server::valid_user_id(id)) bad("\"" + id + "\" is not a user-ID (2 to 29 letters, digits and spaces)");
  // A new account has no keys to add to or take from, and it gets a password in any case, so these
  // options have no meaning for add.
  if (what == "add" && (o.values.count("add-key") || o.values.count("remove-key") || o.values.count("reset-password"))) {
    bad("user add takes --keys, not --add-key, --remove-key or --reset-password");
  }
  if (o.values.count("password") && o.values.count("reset-password")) bad("give --password or --reset-password, not both");
  if (o.values.count("password")) check_password(o.values.at("password"));
  if (o.values.count("class")) check_text("the class", o.values.at("class"), 19);
  if (o.values.count("class") && o.values.at("class").empty()) bad("the class cannot be empty");
  if (o.values.count("real-name")) check_text("the real name", o.values.at("real-name"), 29);
  // Address and forwarding are stored in the modify branch below, so for add they are refused here
  // instead of being silently dropped.
  if (what == "add" && (o.values.count("email") || o.values.count("forward"))) bad("user add takes no --email or --forward: give them with user modify");
  const std::string email = o.values.count("email") ? o.values.at("email") : "";
  // A lone "-" is the request to clear the address, so it skips the check and is turned into an
  // empty address when it is stored.
  if (o.values.count("email") && email != "-" && !host::valid_mail_address(email))
    bad("\"" + email + "\" is not an internet address (local@domain)");
  const std::string forward = o.values.count("forward") ? o.values.at("forward") : "";
  if (o.values.count("forward") && forward != "on" && forward != "off") bad("--forward takes on or off");
  // The 0 merely fills the variable when the option is missing; change() tests for the option
  // again before it uses credits.
  const int32_t credits = o.values.count("credits") ? parse_credits(o.values.at("credits")) : 0;
  // The lists are parsed before the Board opens, so a key name that is too long stops the command
  // with nothing changed.
  const std::vector<std::string> keys = o.values.count("keys") ? parse_keys(o.values.at("keys")) : std::vector<std::string>{};
  const std::vector<std::string> add = o.values.count("add-key") ? parse_keys(o.values.at("add-key")) : std::vector<std::string>{};
  const std::vector<std::string> remove = o.values.count("remove-key") ? parse_keys(o.values.at("remove-key")) : std::vector<std::string>{};

  Board board(dir);
  server::BoardSettings defaults;
  std::string error;
  // Read a second time for the class, credits and keys of a new account, which Board does not hand
  // out. The result is not checked because Board has just loaded the same file and would have
  // failed otherwise.
  server::load_settings_file(&defaults, (std::filesystem::path(dir) / "torva.conf").string(), &error);
  AccountRecord a{};
  const bool exists = host::read_account(id, &a);
  if (what == "add" && exists) failed("the user-ID " + id + " is taken");
  if (what == "modify" && !exists) failed("there is no user " + id);
  // Stays empty when a modify does not touch the password; the storing and the audit line below
  // both test for that. A given password cannot be empty, since check_password asks for 6
  // characters.
  std::string password;
  bool generated = false;
  if (o.values.count("password")) {
    password = o.values.at("password");
  } else if (what == "add" || o.values.count("reset-password")) {
    password = server::generate_password();
    generated = true;
  }
  // Taken before anything is stored, since the audit line needs the old values and a is filled
  // anew for an added account.
  const AccountChange before{exists, a, exists ? host::account_keys(id) : std::vector<std::string>{}};
  // Add starts from --keys or the board's defaults, modify from the keys the account has. An empty
  // --keys counts as given, so it yields an account without keys and not the defaults.
  std::vector<std::string> new_keys = what == "add" ? (o.values.count("keys") ? keys : defaults.host.new_user_keys)
                                                    : host::account_keys(id);
  // --keys replaces the whole list first, then --add-key and --remove-key work on the result. With
  // A and B stored, "--add-key C --remove-key a" gives A, B, C and then B, C.
  if (what == "modify" && o.values.count("keys")) new_keys = keys;
  for (const auto& k : add) {
    // A key already in the list is not added twice.
    if (std::find(new_keys.begin(), new_keys.end(), k) == new_keys.end()) new_keys.push_back(k);
  }
  // Runs after the additions, so a key named in both options ends up removed. Case does not
  // matter, and a key the account lacks is no error.
  for (const auto& k : remove) {
    std::erase_if(new_keys, [&](const std::string& h) { return same_text(h, k); });
  }
  // Shared by both branches: add applies it to the record it builds, modify hands it to
  // update_account to run on the stored record. It touches only fields whose options were given.
  auto change = [&](AccountRecord& r) {
    if (o.values.count("class")) server::set_field(r.class_name, o.values.at("class"));
    if (o.values.count("credits")) r.credits = credits;
    if (o.values.count("real-name")) server::set_field(r.real_name, o.values.at("real-name"));
  };
  if (what == "add") {
    // Starts from a zeroed record, so fields without a default or an option are empty.
    a = AccountRecord{};
    server::set_field(a.user_id, id);
    server::set_field(a.class_name, defaults.host.new_user_class);
    a.credits = defaults.host.new_user_credits;
    a.creation_date = host_today();
    a.last_use_date = a.creation_date;
    // Comes after the defaults, so that --class and --credits win over them.
    change(a);
    if (host::user_id_look_alike_taken(id)) failed("the user-ID " + id + " is taken (spaces aside)");
    // The store gets the hash; the password as text stays in this process.
    if (!host::create_account(a, host::hash_password(password), new_keys)) failed("cannot store the account " + id);
  } else {
    // Only the fields given change, read and written in one transaction beside a running board.
    const bool ok = host::update_account(id, change) && (password.empty() || host::set_password(id, password)) &&
                    host::set_account_keys(id, new_keys);
    // ok is false from the first step that failed, and the steps after it were then not tried. An
    // empty password skips its step without counting as a failure.
    if (!ok) failed("cannot store the changes of " + id);
    // The address is stored before the forwarding is switched, because mail_forwarding answers
    // kNoAddress for a user it has no usable address for.
    if (o.values.count("email") && !host::set_mail_address(id, email == "-" ? "" : email))
      failed("cannot store the internet address of " + id);
    if (o.values.count("forward")) {
      // As in ssh_key, the cases that report a failure throw, so they need no break.
      switch (host::mail_forwarding(id, forward == "on")) {
        case host::ForwardingSet::kSet: break;
        case host::ForwardingSet::kNoAddress: failed(id + " has no confirmed internet address (--email)");
        case host::ForwardingSet::kNoUser: failed("there is no user " + id);
        case host::ForwardingSet::kFailed: failed("cannot store the forwarding of " + id);
      }
    }
  }
  // Written after every store has succeeded, since a failure above throws past it. The keys are
  // read again, so the line tells what the account really has.
  host::audit(what == "add" ? "sysop tool: user added" : "sysop tool: user changed",
              id + ": " + account_changes(id, o, before, host::account_keys(id), !password.empty()));
  std::cout << (what == "add" ? "Added " : "Changed ") << id << ".\n";
  // The last chance to see a generated password, since only its hash is kept.
  if (generated) std::cout << "The password of " << id << " (shown only this once): " << password << "\n";
  return 0;
}

int form(const std::string& dir, const Args& args) {
  if (args.size() < 2) bad("form needs list, export, import or delete");
  if (args[1] == "list") {
    if (args.size() != 2) bad("form list takes no arguments");
    Board board(dir);
    FormFile forms(board);
    std::size_t count = 0;
    // count grows with each step to the next form, so it is still 0 after the loop only when first
    // found none.
    for (bool more = forms.first(); more; more = forms.next(), ++count) {
      const FormFields r = forms.form();
      std::cout << r.name << "\tkey=" << r.key << "\tdefault file=" << r.default_file
                << "\tdescription=" << r.description << "\n";
    }
    if (count == 0) std::cout << "no forms\n";
    return 0;
  }
  if (args[1] == "export") {
    if (args.size() != 4) bad("form export needs NAME and FILE");
    const std::string name = form_name(args[2]);
    Board board(dir);
    server::FormText f;
    {
      // The form is copied into f and TORVA.DAT is closed before the text file is written, so the
      // record file is not held open meanwhile.
      FormFile forms(board);
      if (!forms.find(name)) failed("there is no form " + name);
      f = forms.form();
    }
    // The text goes to FILE.part and takes its name when it is complete, so a failed write leaves
    // an existing FILE as it was.
    const std::string part = args[3] + ".part";
    {
      // The inner block closes the stream, and so writes out its buffer, before the rename.
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      out << server::format_form_file(f);
      if (!out) failed("cannot write " + args[3]);
    }
    std::filesystem::rename(part, args[3]);
    std::cout << "Exported " << f.name << " to " << args[3] << ".\n";
    return 0;
  }
  if (args[1] == "import") {
    if (args.size() != 3) bad("form import needs FILE");
    std::ifstream in(args[2], std::ios::binary);
    if (!in) bad("cannot read " + args[2]);
    std::ostringstream text;
    text << in.rdbuf();
    server::BoardSettings s;
    std::string error;
    // The parser needs the board's text size before a Board is open, so it is read straight from
    // the settings. That way a bad form is refused as a bad argument without starting the host.
    server::load_settings_file(&s, (std::filesystem::path(dir) / "torva.conf").string(), &error);
    server::FormText f;
    if (!server::parse_form_file(text.str(), static_cast<std::size_t>(s.host.text_size), &f, &error)) {
      bad(args[2] + ": " + error);
    }
    Board board(dir);
    std::vector<char> record = form_record(f);
    FormFile forms(board);
    // find also makes a form of that name the current record, and that is the one
    // host_update_record replaces. Nothing may move the current record between the two calls.
    const bool exists = forms.find(f.name);
    const uint16_t length = static_cast<uint16_t>(record.size());
    const bool ok = exists ? host_update_record(record.data(), length) != 0
                           : host_insert_record(record.data(), length) != 0;
    if (!ok) failed("cannot store the form " + f.name);
    std::cout << (exists ? "Replaced " : "Imported ") << f.name << ".\n";
    return 0;
  }
  if (args[1] == "delete") {
    if (args.size() != 3) bad("form delete needs NAME");
    const std::string name = form_name(args[2]);
    Board board(dir);
    FormFile forms(board);
    if (!forms.find(name)) failed("there is no form " + name);
    // Deletes the current record, which the find above has just set.
    if (host_delete_record() == 0) failed("cannot delete the form " + name);
    std::cout << "Deleted " << name << ".\n";
    return 0;
  }
  bad("unknown form command \"" + args[1] + "\" (list, export, import, delete)");
}

// One message from an MTA's pipe: the exit status is the MTA's answer (sysexits).
int mail_deliver(const std::string& dir, const Args& args) {
  // Bad arguments are thrown outside the try below, so they still end with status 2 and the usage
  // text.
  const Options o = parse_options(args, 2, {"to"}, {});
  if (!o.positional.empty()) bad("mail deliver takes only --to ADDRESS and the message on standard input");
  server::BoardSettings s;
  std::string error;
  server::load_settings_file(&s, (std::filesystem::path(dir) / "torva.conf").string(), &error);
  const std::size_t limit = static_cast<std::size_t>(s.host.mail_size_limit);
  std::string message;
  char buffer[65536];
  // The last read usually comes up short and fails, so gcount decides whether it brought anything.
  // A message of 100000 bytes gives 65536, then 34464, then 0, which ends the loop.
  while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
    message.append(buffer, static_cast<std::size_t>(std::cin.gcount()));
    // message holds at most one buffer more than the limit here, however much is waiting on
    // standard input.
    if (message.size() > limit) break;   // refused below without reading the rest
  }
  // Stays 75, "try again later", unless the host gives its own answer. A missing directory would
  // otherwise end with 2 and a failed start with 1, which are not answers meant for an MTA.
  int status = 75;
  std::string detail;
  try {
    Board board(dir);
    status = static_cast<int>(host::deliver_inbound_mail(message, o.values.count("to") ? o.values.at("to") : "", &detail));
  } catch (const Failure& f) {
    detail = f.message;   // the board cannot be opened now: the MTA tries again later
  }
  // detail names what was stored when the status is 0 and gives the reason otherwise.
  if (status == 0) std::cout << "Stored " << detail << ".\n";
  else std::cerr << "torva-sysop: mail refused: " << detail << "\n";
  return status;
}

// deliver is handed on first, because it has options of its own; what remains must be "list", with
// one user-ID at most.
int mail(const std::string& dir, const Args& args) {
  if (args.size() >= 2 && args[1] == "deliver") return mail_deliver(dir, args);
  if (args.size() < 2 || args[1] != "list") bad("mail needs list or deliver");
  if (args.size() > 3) bad("mail list takes at most one user-ID");
  Board board(dir);
  std::vector<std::string> users;
  if (args.size() == 3) {
    AccountRecord a{};
    if (!host::read_account(args[2], &a)) failed("there is no user " + args[2]);
    // The stored form of the ID, so the "to=" column reads the same whichever way the name was
    // typed.
    users.push_back(field(a.user_id, sizeof a.user_id));
  } else {
    users = host::list_accounts();
  }
  std::size_t count = 0;
  for (const auto& u : users) {
    for (const auto& m : host::list_mail(u)) {
      ++count;
      std::cout << m.number << "\tto=" << u << "\tfrom=" << m.sender << "\tdate=" << host_format_date(m.date)
                << "\tfile=" << ((m.flags & kMailAttachment) ? "yes" : "no") << "\ttopic=" << m.topic << "\n";
    }
  }
  // users.front() exists here: with a user-ID given, exactly one name was put in the list.
  if (count == 0) std::cout << (args.size() == 3 ? "no mail for " + users.front() : std::string("no mail")) << "\n";
  return 0;
}

// Distribution lists: the files of the lists folder, read as a send to a list reads them.
int list(const std::string& dir, const Args& args) {
  // An empty what stands for the bare command, which prints every list.
  const std::string what = args.size() < 2 ? "" : args[1];
  if (what != "" && what != "show" && what != "add" && what != "remove")
    bad("unknown list command \"" + what + "\" (show, add, remove, or none to list them)");
  // key and cost are known to add alone, so the other subcommands refuse them as unknown options.
  // Bare "list" has no second word, hence the start at 1.
  const Options o = parse_options(args, what.empty() ? 1 : 2, what == "add" ? std::vector<std::string>{"key", "cost"}
                                                                             : std::vector<std::string>{}, {});
  // A bare "list" leaves nothing over. An empty word after it also gives an empty what, but it
  // stays behind as a positional and is refused here.
  if (what.empty() && !o.positional.empty()) bad("list takes no arguments (list show NAME shows one)");
  if (!what.empty() && o.positional.empty()) bad("list " + what + " needs NAME");
  if ((what == "show" || what == "remove") && o.positional.size() != 1) bad("list " + what + " needs exactly NAME");
  const std::string name = o.positional.empty() ? "" : o.positional.front();
  // The name becomes a file name below, so it is held to plain letters, digits, - and _ before it
  // is joined to the folder's path.
  if (!name.empty() && !server::plain_list_name(name))
    bad("\"" + name + "\" is not a list name (1 to 8 letters, digits, - or _)");
  Board board(dir);
  // Comes after the Board, because the host must be running to tell where the lists folder is.
  const std::string folder = host::resolve_data_path(host_lists_folder());
  // A file without its KEY or COST line is still shown, with the reason, so the sysop can find and
  // mend it.
  const auto describe = [](const server::DistributionList& l) {
    if (!l.usable) return l.name + "\tnot a list: line 1 or 2 has no '=' (KEY=... and COST=...)";
    return l.name + "\tkey=" + l.key + "\tcost=" + std::to_string(l.cost) +
           "\tmembers=" + std::to_string(l.members.size());
  };
  if (what.empty()) {
    const auto lists = server::read_distribution_lists(folder);
    for (const auto& l : lists) std::cout << describe(l) << "\n";
    if (lists.empty()) std::cout << "no distribution lists\n";
    return 0;
  }
  // One read serves all three subcommands: show and remove need the list to exist, add needs it
  // not to.
  const auto existing = server::read_distribution_list(folder, name);
  if (what == "show") {
    if (!existing) failed("there is no list " + name);
    std::cout << describe(*existing) << "\n";
    for (const auto& m : existing->members) std::cout << "  " << m << "\n";
    return 0;
  }
  std::string upper_name = name;
  for (char& c : upper_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (what == "remove") {
    if (!existing) failed("there is no list " + upper_name);
    std::error_code ec;
    // File names are compared without case, so "staff.dis" put there by hand is removed for STAFF
    // as well. Every file that matches goes, not just the first.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      const std::string stem = entry.path().stem().string(), extension = entry.path().extension().string();
      if (same_text(stem, upper_name) && same_text(extension, ".DIS")) std::filesystem::remove(entry.path(), ec);
      if (ec) failed("cannot remove " + entry.path().string() + ": " + ec.message());
    }
    // Done before the audit line and the message, so the removal is not reported ahead of the
    // sync.
    host::sync_folder(folder);
    host::audit("sysop tool: list removed", upper_name);
    std::cout << "Removed the list " << upper_name << ".\n";
    return 0;
  }
  // add does not overwrite a list; the sysop has to remove the old one first.
  if (existing) failed("the list " + upper_name + " exists (list remove " + upper_name + " first)");
  server::DistributionList l;
  l.name = upper_name;
  if (o.values.count("key")) {
    // Trimmed as in parse_keys, but taken as one key: a comma does not split it. An empty key
    // means that any sender may use the list.
    l.key = o.values.at("key");
    l.key.erase(0, l.key.find_first_not_of(' '));
    l.key.erase(l.key.find_last_not_of(' ') + 1);
    if (l.key.size() > 15) bad("the key name \"" + l.key + "\" has more than 15 characters");
  }
  if (o.values.count("cost")) {
    const std::string& text = o.values.at("cost");
    // Without --cost the list keeps the default of DistributionList. "-5" is a valid number to
    // from_chars, so the sign is tested separately, and "10x" is refused because end stops at the
    // x.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), l.cost);
    if (ec != std::errc() || end != text.data() + text.size() || l.cost < 0)
      bad("--cost needs a number of credits (0 or more), not \"" + text + "\"");
  }
  // Position 0 is the list's name, so members start at 1. One unknown user stops the command
  // before any file is written, and members are kept as their accounts spell them.
  for (std::size_t i = 1; i < o.positional.size(); ++i) {
    AccountRecord a{};
    if (!host::read_account(o.positional[i], &a)) failed("there is no user " + o.positional[i]);
    l.members.push_back(field(a.user_id, sizeof a.user_id));
  }
  // Empty here only when no user was named, since an unknown one has already failed above.
  if (l.members.empty()) bad("list add needs at least one member");
  const std::string path = (std::filesystem::path(folder) / (upper_name + ".DIS")).string();
  // Written in one call at the end, once the key, the cost and all members have passed their
  // checks.
  if (!host::write_file_durably(path, server::distribution_list_text(l))) failed("cannot write " + path);
  host::audit("sysop tool: list added", describe(l));
  std::cout << "Added the list " << upper_name << ": " << l.members.size() << (l.members.size() == 1 ? " member" : " members")
            << ", cost " << l.cost << ", " << (l.key.empty() ? std::string("any sender") : "key " + l.key) << ".\n";
  return 0;
}

// Serves both directions: backup copies DIR to the argument, restore copies the argument to DIR.
// No Board is opened, since a restore has no data directory yet and a backup copies the files
// directly.
int copy(const std::string& dir, const Args& args) {
  const bool backup = args[0] == "backup";
  if (args.size() != 2) bad(backup ? "backup needs TARGET" : "restore needs BACKUP");
  const std::string& source = backup ? dir : args[1];
  const std::string& target = backup ? args[1] : dir;
  tools::CopyCounts counts;
  std::string error;
  if (backup) {
    if (!std::filesystem::is_directory(dir)) bad("the data directory " + dir + " does not exist");
  } else {
    if (!std::filesystem::is_directory(args[1])) bad("the backup " + args[1] + " does not exist");
    // Checked here as well as in copy_board, so that it counts as a bad argument with status 2 and
    // not as a failure on the data.
    if (std::filesystem::exists(dir)) bad("the data directory " + dir + " exists; restore makes a new one");
  }
  const bool made = backup ? tools::backup_board(source, target, &counts, &error)
                           : tools::restore_board(source, target, &counts, &error);
  // The source's log tells when a copy of it was made, and where to.
  const std::string where = std::filesystem::absolute(target).lexically_normal().string();
  // A failure is not thrown yet: it is first noted in the source's log, and failed is called
  // further down.
  const std::string logged = made ? where + ": " + std::to_string(counts.databases) + " databases, " +
                                        std::to_string(counts.files) + " other files"
                                  : where + ": " + error;
  const char* event = backup ? (made ? "sysop tool: backup made" : "sysop tool: backup failed")
                             : (made ? "sysop tool: restored" : "sysop tool: restore failed");
  // For a restore the source is the backup, so the backup's own log gets this line.
  bool noted = host::audit_in(source, event, logged);
  // A restored board's own log says where it came from.
  if (made && !backup) {
    const std::string from = std::filesystem::absolute(source).lexically_normal().string();
    // The call stands before "&& noted" so that it is made even when the first log could not be
    // written; the other way round it would be skipped.
    noted = host::audit_in(target, "sysop tool: restored from", from + ": " + std::to_string(counts.databases) +
                                                                 " databases, " + std::to_string(counts.files) +
                                                                 " other files") && noted;
  }
  if (!made) failed(error);
  std::cout << (backup ? "Backed up " : "Restored ") << source << " to " << target << ": " << counts.databases
            << " databases, " << counts.files << " other files; every database passed its integrity check.\n";
  // A log that cannot be written gives a note and no more: the copy is made, so the status stays
  // 0.
  if (!noted) std::cerr << "torva-sysop: note: the audit log of " << source << " could not be written\n";
  return 0;
}

// The status counts when the directory or the command is missing. After a Failure, main returns
// the Failure's own status.
int usage() {
  std::cerr << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Args all(argv + 1, argv + argc);
  // Looked for anywhere on the line and before the other checks, so help needs neither a directory
  // nor a command.
  if (std::find(all.begin(), all.end(), "--help") != all.end() || std::find(all.begin(), all.end(), "-h") != all.end()) {
    std::cout << kUsage;
    return 0;
  }
  std::string dir;
  Args args;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // --data-dir may stand before or after the command, and both forms are taken out here, so the
    // commands do not see them. As the last word, without a value, it stays in args like any
    // other.
    if (all[i] == "--data-dir" && i + 1 < all.size()) dir = all[++i];
    else if (all[i].rfind("--data-dir=", 0) == 0) dir = all[i].substr(11);
    else args.push_back(all[i]);
  }
  if (dir.empty() || args.empty()) {
    std::cerr << "torva-sysop: " << (dir.empty() ? "--data-dir DIR is required" : "a command is required") << "\n";
    return usage();
  }
  // The commands get args with the command itself still at index 0, which is why they count their
  // own words from 1. Each either returns a status or throws a Failure.
  try {
    const std::string& command = args.front();
    if (command == "init") return init(dir, args);
    if (command == "user") return user(dir, args);
    if (command == "form") return form(dir, args);
    if (command == "mail") return mail(dir, args);
    if (command == "list") return list(dir, args);
    if (command == "host-key") return host_key(dir, args);
    if (command == "ssh-key") return ssh_key(dir, args);
    if (command == "backup" || command == "restore") return copy(dir, args);
    // Throws, so control does not run past the end of the try block.
    bad("unknown command \"" + command + "\"");
  } catch (const Failure& f) {
    std::cerr << "torva-sysop: " << f.message << "\n";
    // The usage text helps with wrong arguments; after a failure on the data it would only bury
    // the message.
    if (f.status == 2) usage();
    return f.status;
  }
}
