/*
 * Converts a form between its fields and an editable text file, in both directions. Parsing takes
 * header lines up to the first blank line, checks the name, then turns the remaining lines into
 * CR-ended text and measures it. Formatting writes the same layout back, so its output is meant to
 * be fed to the parser again.
 */
#include "server/form_text_file.h"

#include <cctype>

#include "forms/form_exchange.h"
#include "server/terminal/text_trim.h"

namespace server {

namespace {

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

// Works on a local form and moves it to *out only at the end, so a refused file leaves *out
// untouched and sets *error.
bool parse_form_file(std::string_view file, std::size_t text_size, FormText* out, std::string* error) {
  FormText form;
  std::size_t at = 0;
  int number = 0;
  bool body = false;
  while (at < file.size() && !body) {
    std::size_t end = file.find('\n', at);
    if (end == std::string_view::npos) end = file.size();
    const std::string_view line = trim_blanks(file.substr(at, end - at));
    // Without a final newline this lands one past the end of the file, which is why the body is
    // cut out only when at is still inside it.
    at = end + 1;
    ++number;
    if (line.empty()) {
      body = true;
      break;
    }
    // Only the first colon separates, so "Description: a: b" has the value "a: b".
    const std::size_t colon = line.find(':');
    auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    if (colon == std::string_view::npos) return fail("expected a header such as \"Name: X\"");
    if (line.find('\0') != std::string_view::npos) return fail("the header holds a NUL byte");
    const std::string_view key = trim_blanks(line.substr(0, colon));
    const std::string value(trim_blanks(line.substr(colon + 1)));
    struct Field {
      const char* name;
      std::string* target;
      std::size_t max;
    };
    const Field fields[] = {
        {"Name", &form.name, kFormNameRoom},
        {"Description", &form.description, kFormDescriptionRoom},
        {"Default-File", &form.default_file, kFormDefaultFileRoom},
        {"Key", &form.key, kFormKeyRoom},
    };
    bool known = false;
    // Names match in any case, and a repeated header replaces the earlier value. The length is
    // checked before the value is stored.
    for (const Field& f : fields) {
      if (!same_word(key, f.name)) continue;
      if (value.size() > f.max) {
        return fail(std::string(f.name) + " has more than " + std::to_string(f.max) + " characters");
      }
      *f.target = value;
      known = true;
    }
    if (!known) return fail("unknown header \"" + std::string(key) + "\"");
  }
  // A missing Name header is caught here too, since the name is then still empty.
  if (form.name.size() < 2 || form.name.size() > kFormNameRoom || form.name.find(' ') != std::string::npos) {
    *error = "the form needs a Name: of 2 to 12 characters without spaces";
    return false;
  }
  for (char& c : form.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The text: every line, LF or CR LF ended, becomes a line ended with CR.
  std::string_view rest = at < file.size() ? file.substr(at) : std::string_view();
  std::size_t start = 0;
  // "a\r\n\nb" becomes "a\r\rb\r": blank lines survive, and a last line without a newline still
  // gets its CR.
  while (start < rest.size()) {
    std::size_t end = rest.find('\n', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view line = rest.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos) {
      *error = "the text holds a NUL byte";
      return false;
    }
    form.text.append(line);
    form.text.push_back('\r');
    start = end + 1;
  }
  // One byte of text_size stays free: with 100, a text of 99 bytes passes and one of 100 is
  // refused, final CR included.
  if (form.text.size() + 1 > text_size) {
    *error = "the text has " + std::to_string(form.text.size()) + " bytes; at most " +
             std::to_string(text_size - 1) + " fit";
    return false;
  }
  *out = std::move(form);
  return true;
}

// Empty fields are written too, and the parser accepts them for all but the name. Text "a\rb" is
// written as "a\nb\n" and parses back as "a\rb\r", so a missing final CR is gained on the way.
std::string format_form_file(const FormText& form) {
  std::string out = "Name: " + form.name + "\nDescription: " + form.description +
                    "\nDefault-File: " + form.default_file + "\nKey: " + form.key + "\n\n";
  for (char c : form.text) out.push_back(c == '\r' ? '\n' : c);
  if (!form.text.empty() && form.text.back() != '\r') out.push_back('\n');
  return out;
}

}  // namespace server
