// Compiling message sources and reading compiled message files.
#include "host/message_compiler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/colour_markup.h"

namespace host::messages {

namespace {

// Turns a text source of numbered messages and options into one checksummed binary file, and reads
// such files back. compile_file runs parse_source, check_required_options and encode_compiled in
// that order, then puts the finished bytes in place with a rename; check_compiled_file runs
// decode_compiled and the same option check on an existing file. The MessageSet is what passes
// between these steps, and the parser and the decoder fill their caller's set only on success.
// Errors are sentences handed up through the error argument, with the line or the path put in
// front on the way.
constexpr char kMagic[8] = {'T', 'O', 'R', 'V', 'A', 'M', 'C', 'V'};
constexpr uint16_t kVersion = 1;
// The sum of what encode_compiled writes before the payload: 8 bytes of magic, 2 of version, 2 of
// zero, then four 4-byte fields, 8 + 2 + 2 + 16 = 28. A new header field must change this too,
// since decode_compiled takes the payload to start here.
constexpr std::size_t kHeaderSize = 28;
// Fits the 16 bits put16 gives a number in the file. Both the parser and the decoder hold numbers
// to it.
constexpr int kMaxNumber = 32767;

// 32-bit FNV-1a: each byte is XORed in before the multiplication, and the unsigned product wraps
// by design. Changing either constant or the order makes every compiled file already on disk fail
// its checksum. It finds damage, not deliberate changes.
uint32_t fnv1a(std::string_view bytes) {
  uint32_t h = 2166136261u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// Low byte first whatever the machine's own order, so 0x1234 is stored as 34 12; Reader::take
// undoes it.
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads little-endian integers and byte runs, failing (not reading past) at the end.
struct Reader {
  std::string_view bytes;
  std::size_t at = 0;
  bool ok = true;
  // Width may be at most 4, as the result has 32 bits. After one failure ok stays false and every
  // later read gives 0 or an empty run, so a caller can read several fields and test ok once.
  uint32_t take(int width) {
    // Since at never passes the end, the subtraction cannot wrap, while at + width could for a
    // huge length.
    if (!ok || bytes.size() - at < static_cast<std::size_t>(width)) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v |= uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    at += static_cast<std::size_t>(width);
    return v;
  }
  // The result points into bytes and is not a copy; decode_compiled copies it into a string before
  // keeping it.
  std::string_view run(uint32_t n) {
    if (!ok || bytes.size() - at < n) {
      ok = false;
      return {};
    }
    std::string_view v = bytes.substr(at, n);
    at += n;
    return v;
  }
};

// The whole text must be a decimal number: "12a", a lone "+" and a value too large for long long
// all fail.
bool parse_number(std::string_view text, long long* out) {
  if (text.empty()) return false;
  const char* first = text.data();
  // std::from_chars does not accept a leading plus sign, so it is stepped over here.
  if (*first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), *out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string line_error(std::size_t line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

}  // namespace

// Splits each printf-style conversion into its parts. "%-10.3ld" gives flags "-10.3", letter 'd'
// and kind kLong, with begin at the '%' and end one past the 'd'. On failure out may still hold
// the conversions found before the bad one.
bool parse_conversions(std::string_view text, std::vector<Conversion>* out, std::string* error) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    Conversion c{};
    c.begin = i;
    std::size_t j = i + 1;
    while (j < text.size() && std::strchr("-+ #0", text[j]) != nullptr) ++j;
    // Leading zeros were taken as flags above, so "%0005d" counts one width digit, not four.
    std::size_t digits = 0;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j, ++digits;
    if (j < text.size() && text[j] == '.') {
      ++j;
      std::size_t precision = 0;
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j, ++precision;
      // Too long a precision is reported through the width's own test below, by making its count
      // fail: "%.1234d" ends with digits at 4.
      if (precision > 3) digits = 4;
    }
    if (digits > 3) {
      *error = "the conversion at offset " + std::to_string(i) + " has a width or precision above 999";
      return false;
    }
    // Holds flags, width and precision together, but not the 'l', which is kept only as the kind.
    c.flags.assign(text.substr(i + 1, j - i - 1));
    bool is_long = false;
    if (j < text.size() && text[j] == 'l') {
      is_long = true;
      ++j;
    }
    if (j >= text.size()) {
      *error = "the conversion at offset " + std::to_string(i) + " is incomplete";
      return false;
    }
    c.letter = text[j];
    switch (c.letter) {
      case 's': c.kind = Conversion::kText; break;
      case 'd': case 'i': case 'u': c.kind = is_long ? Conversion::kLong : Conversion::kInt; break;
      case 'c': c.kind = Conversion::kChar; break;
      case '%': c.kind = Conversion::kPercent; break;
      // A zero letter marks the conversion as unknown for the test below; the kind set here is
      // never used.
      default: c.kind = Conversion::kPercent; c.letter = 0; break;
    }
    const bool plain_only = c.kind == Conversion::kPercent && c.letter == '%';
    // Refuses an unknown letter, an 'l' before anything but d, i or u ("%ls"), and a percent sign
    // with flags or width ("%5%").
    if (c.letter == 0 || (is_long && c.kind != Conversion::kLong) || (plain_only && !c.flags.empty())) {
      *error = "unknown conversion \"" + std::string(text.substr(i, j - i + 1)) + "\"";
      return false;
    }
    c.end = j + 1;
    out->push_back(c);
    // The loop's own increment then moves past the letter, so "%%d" is one percent conversion
    // followed by a plain 'd'.
    i = j;
  }
  return true;
}

bool is_message_name(std::string_view text) {
  if (text.empty() || text.size() > 40 || text.front() < 'A' || text.front() > 'Z') return false;
  for (char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Reads the source in one pass and stops at the first error. Everything gathers in a local set, so
// a failed parse leaves the caller's set as it was.
bool parse_source(std::string_view source, MessageSet* out, std::string* error) {
  MessageSet set;
  std::size_t line_no = 0;
  std::size_t at = 0;
  auto next_line = [&](std::string_view* line) {
    if (at >= source.size()) return false;
    std::size_t nl = source.find('\n', at);
    if (nl == std::string_view::npos) nl = source.size();
    *line = source.substr(at, nl - at);
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    // Without a final newline this goes one past the end, which the test at the top takes as
    // finished. A newline at the very end adds no empty line.
    at = nl + 1;
    ++line_no;
    return true;
  };
  std::string_view line;
  while (next_line(&line)) {
    std::string_view t = trim(line);
    if (t.empty() || t.front() == '#') continue;
    // Fields are split at single spaces: "option 5 long 12" gives the word "option", the number
    // "5" and "long 12" as the remainder. Two spaces before the number leave it empty, and it is
    // refused.
    std::size_t sp = t.find(' ');
    std::string_view word = t.substr(0, sp);
    std::string_view rest = sp == std::string_view::npos ? std::string_view{} : t.substr(sp + 1);
    std::size_t sp2 = rest.find(' ');
    std::string_view number_text = rest.substr(0, sp2);
    std::string_view after = sp2 == std::string_view::npos ? std::string_view{} : rest.substr(sp2 + 1);
    long long number = 0;
    if (word != "message" && word != "option") {
      *error = line_error(line_no, "expected \"message N\" or \"option N TYPE VALUE\", found \"" +
                                       std::string(t) + "\"");
      return false;
    }
    if (!parse_number(number_text, &number) || number < 0 || number > kMaxNumber) {
      *error = line_error(line_no, std::string(word) + " number \"" + std::string(number_text) +
                                       "\" is not a number from 0 to 32767");
      return false;
    }
    const int n = static_cast<int>(number);
    if (word == "option") {
      std::size_t sp3 = after.find(' ');
      std::string_view type = after.substr(0, sp3);
      // A text value keeps any further spaces in front, but those at the end went when the line
      // was trimmed. Char and long values are trimmed again below.
      std::string_view value = sp3 == std::string_view::npos ? std::string_view{} : after.substr(sp3 + 1);
      const std::string name = "option " + std::to_string(n);
      if (set.options.count(n) != 0) {
        *error = line_error(line_no, name + " is defined twice");
        return false;
      }
      Option o{};
      if (type == "char") {
        value = trim(value);
        // Because of the trim, a space cannot be the value of a char option.
        if (value.size() != 1) {
          *error = line_error(line_no, name + ": a char option takes exactly one character");
          return false;
        }
        o.type = 'c';
      } else if (type == "text") {
        o.type = 't';
      } else if (type == "long") {
        value = trim(value);
        long long v = 0;
        // The number is parsed only to check its range; what is stored is the text as written, so
        // "+5" stays "+5".
        if (!parse_number(value, &v) || v < INT32_MIN || v > INT32_MAX) {
          *error = line_error(line_no, name + ": \"" + std::string(value) + "\" is not a 32-bit number");
          return false;
        }
        o.type = 'l';
      } else {
        *error = line_error(line_no, name + ": unknown type \"" + std::string(type) +
                                         "\" (char, text or long)");
        return false;
      }
      o.value.assign(value);
      set.options.emplace(n, std::move(o));
      continue;
    }
    const std::string name = "message " + std::to_string(n);
    const std::string_view given = trim(after);
    if (!given.empty() && !is_message_name(given)) {
      *error = line_error(line_no, name + ": \"" + std::string(given) +
                                       "\" is not a name (A to Z, digits, _; the text starts on the next line)");
      return false;
    }
    if (set.messages.count(n) != 0) {
      *error = line_error(line_no, name + " is defined twice");
      return false;
    }
    if (!given.empty()) {
      // Names are keyed by message number, so finding a repeated name takes a walk over all of
      // them.
      for (const auto& [other, other_name] : set.names) {
        if (other_name == given) {
          *error = line_error(line_no, name + ": the name " + std::string(given) + " is given to message " +
                                           std::to_string(other) + " already");
          return false;
        }
      }
      // Names live only in the parsed set: encode_compiled does not write them, so a decoded set
      // has none.
      set.names.emplace(n, std::string(given));
    }
    // Errors about the body as a whole point to the line that opened the message, not to where
    // reading stopped.
    const std::size_t first_line = line_no;
    std::string text;
    bool closed = false;
    while (next_line(&line)) {
      // Body lines are compared and kept untrimmed, so " ." is text, and a line starting with '#'
      // is text here too. A text line of one dot is written as "..".
      if (line == ".") {
        closed = true;
        break;
      }
      std::string_view body = line == ".." ? std::string_view(".") : line;
      if (!body.empty() && body.back() == '\\') {
        text.append(body.substr(0, body.size() - 1));   // no line end after this line
      } else {
        text.append(body);
        // Lines end in a carriage return alone. The lines "Name: \" and "here" give "Name: here"
        // and one carriage return.
        text.push_back('\r');
      }
    }
    if (!closed) {
      *error = line_error(first_line, name + " has no closing line holding only \".\"");
      return false;
    }
    // The carriage returns added above count towards this length.
    if (text.size() > 65535) {
      *error = line_error(first_line, name + " is longer than 65535 characters");
      return false;
    }
    std::vector<Conversion> conversions;
    std::string why;
    // Only the verdict matters; the list of conversions is dropped.
    if (!parse_conversions(text, &conversions, &why) || !check_markup(text, &why)) {
      *error = line_error(first_line, name + ": " + why);
      return false;
    }
    set.messages.emplace(n, std::move(text));
  }
  *out = std::move(set);
  return true;
}

// The payload is built first because the header carries its length and checksum. A message takes 6
// bytes plus its text and an option 7 plus its value: message 5 with the text "Hi" and a carriage
// return takes 9 bytes. Any change of layout needs the same change in decode_compiled.
std::string encode_compiled(const MessageSet& set) {
  std::string payload;
  for (const auto& [number, text] : set.messages) {
    put16(payload, static_cast<uint16_t>(number));
    put32(payload, static_cast<uint32_t>(text.size()));
    payload += text;
  }
  for (const auto& [number, option] : set.options) {
    put16(payload, static_cast<uint16_t>(number));
    payload.push_back(option.type);
    put32(payload, static_cast<uint32_t>(option.value.size()));
    payload += option.value;
  }
  std::string out(kMagic, sizeof kMagic);
  put16(out, kVersion);
  put16(out, 0);
  put32(out, static_cast<uint32_t>(set.messages.size()));
  put32(out, static_cast<uint32_t>(set.options.size()));
  put32(out, static_cast<uint32_t>(payload.size()));
  put32(out, fnv1a(payload));
  return out + payload;
}

// Accepts a file only if its entries are valid, unique and fill the payload exactly. The size test
// comes first because the magic comparison and the length subtraction further down rely on at
// least 28 bytes.
bool decode_compiled(std::string_view bytes, MessageSet* out, std::string* error) {
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    *error = "not a compiled message file";
    return false;
  }
  Reader r{bytes, sizeof kMagic};
  const uint32_t version = r.take(2);
  // Skips the two bytes encode_compiled writes as zero; their value is not looked at.
  r.take(2);
  const uint32_t messages = r.take(4);
  const uint32_t options = r.take(4);
  const uint32_t length = r.take(4);
  const uint32_t checksum = r.take(4);
  if (version != kVersion) {
    *error = "compiled message file of version " + std::to_string(version) + ", expected 1";
    return false;
  }
  if (bytes.size() - kHeaderSize != length || fnv1a(bytes.substr(kHeaderSize)) != checksum) {
    *error = "compiled message file is damaged (length or checksum)";
    return false;
  }
  MessageSet set;
  // The checksum covers the payload but not these counts, so a count that is too high is stopped
  // by the reader running out of bytes.
  for (uint32_t i = 0; i < messages && r.ok; ++i) {
    const int number = static_cast<int>(r.take(2));
    std::string_view text = r.run(r.take(4));
    // Leaves both loops to the single test after them, which reports a short file.
    if (!r.ok) break;
    std::vector<Conversion> conversions;
    std::string why;
    // Sixteen bits can hold up to 65535, so the upper limit needs a test of its own. A number seen
    // before makes emplace return false and counts as damage.
    if (number > kMaxNumber || !parse_conversions(text, &conversions, &why) ||
        !set.messages.emplace(number, std::string(text)).second) {
      *error = "compiled message file: message " + std::to_string(number) + " is damaged " + why;
      return false;
    }
  }
  for (uint32_t i = 0; i < options && r.ok; ++i) {
    const int number = static_cast<int>(r.take(2));
    const char type = static_cast<char>(r.take(1));
    std::string_view value = r.run(r.take(4));
    if (!r.ok) break;
    // strchr also finds the terminator of "ctl", so a zero type would pass without the separate
    // test.
    if (number > kMaxNumber || std::strchr("ctl", type) == nullptr || type == 0 ||
        !set.options.emplace(number, Option{type, std::string(value)}).second) {
      *error = "compiled message file: option " + std::to_string(number) + " is damaged";
      return false;
    }
  }
  // A count too high ends with ok false; one too low leaves bytes unread.
  if (!r.ok || r.at != bytes.size()) {
    *error = "compiled message file is damaged (entries do not fill it)";
    return false;
  }
  *out = std::move(set);
  return true;
}

// Checks what a program needs of its options: present, of the right type and, for a key, not
// blank. It stops at the first failure and ignores options nobody asked for.
bool check_required_options(const MessageSet& set, std::span<const RequiredOption> required,
                            std::string* error) {
  for (const RequiredOption& r : required) {
    const std::string name = "option " + std::to_string(r.number) + " (" + r.role + ")";
    const auto found = set.options.find(r.number);
    const char* type_name = r.type == 'c' ? "char" : r.type == 't' ? "text" : "long";
    if (found == set.options.end()) {
      *error = name + " is missing: the source needs \"option " + std::to_string(r.number) + " " +
               type_name + " ...\"";
      return false;
    }
    if (found->second.type != r.type) {
      *error = name + " must be of type " + type_name;
      return false;
    }
    // A key of spaces or tabs alone counts as empty.
    if (r.key && trim(found->second.value).empty()) {
      *error = name + " is empty, and an empty key is held by every caller";
      return false;
    }
  }
  return true;
}

bool check_compiled_file(const std::string& path, std::span<const RequiredOption> required,
                         std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read the compiled message file " + path;
    return false;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  MessageSet set;
  std::string why;
  // The decoder's views into this temporary string stay valid for the call, and the set holds
  // copies, so nothing points into it afterwards.
  if (!decode_compiled(bytes.str(), &set, &why) || !check_required_options(set, required, &why)) {
    *error = path + ": " + why;
    return false;
  }
  return true;
}

// The target is replaced only by the final rename, so a bad source or a failed write leaves the
// previous compiled file in place.
bool compile_file(const std::string& source_path, const std::string& target_path,
                  std::string* error, std::span<const RequiredOption> required) {
  // Binary mode hands the bytes over unchanged; the parser deals with carriage returns itself.
  std::ifstream in(source_path, std::ios::binary);
  if (!in) {
    *error = "cannot read the message source " + source_path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  MessageSet set;
  std::string why;
  if (!parse_source(text.str(), &set, &why) || !check_required_options(set, required, &why)) {
    *error = source_path + ": " + why;
    return false;
  }
  const std::string bytes = encode_compiled(set);
  // A temporary of this run's own: two programs compiling at once (the board and the
  // sysop tool, or two runs of the tool) never write, rename or remove each other's.
  std::string temporary = target_path + ".XXXXXX";
  // Creates the file and writes its real name over the X's. It lies beside the target because
  // rename cannot cross file systems.
  const int fd = ::mkstemp(temporary.data());
  // mkstemp makes a file only its owner can read, so the mode is widened for other users to read
  // the result.
  std::FILE* f = fd >= 0 && ::fchmod(fd, 0644) == 0 ? ::fdopen(fd, "wb") : nullptr;
  // Until fdopen succeeds the descriptor has to be closed by hand; afterwards fclose does it.
  if (f == nullptr && fd >= 0) ::close(fd);
  bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered bytes may reach the disk only now, so a full disk can first show here. The close
  // comes before the && so that it runs even after a failed write.
  if (f != nullptr) ok = (std::fclose(f) == 0) && ok;
  if (ok) ok = std::rename(temporary.c_str(), target_path.c_str()) == 0;
  if (!ok) {
    // With no descriptor no temporary was created, so there is nothing to remove.
    if (fd >= 0) std::remove(temporary.c_str());
    *error = "cannot write the compiled message file " + target_path;
    return false;
  }
  return true;
}

}  // namespace host::messages
