// Any bytes as a form file for the sysop tool's import, with a text size taken from the
// first byte. What the import accepts fits the form record: a name of 2 to 12 characters
// without spaces, upper-cased; every field within its record field; no NUL anywhere (a
// NUL would cut a field short once stored); a text that fits the text size with its
// terminator. And an accepted form exports to a file that imports as the same form.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "forms/form_file.h"
#include "server/form_text_file.h"

namespace {

bool no_nul(const std::string& text) { return text.find('\0') == std::string::npos; }

void check(const server::FormText& form, std::size_t text_size) {
  if (form.name.size() < 2 || form.name.size() > 12 || form.name.find(' ') != std::string::npos) std::abort();
  for (char c : form.name) {
    if (c >= 'a' && c <= 'z') std::abort();
  }
  if (form.description.size() >= sizeof(FormRecord::description) ||
      form.default_file.size() >= sizeof(FormRecord::default_file) || form.key.size() >= sizeof(FormRecord::key)) {
    std::abort();
  }
  if (!no_nul(form.name) || !no_nul(form.description) || !no_nul(form.default_file) || !no_nul(form.key) ||
      !no_nul(form.text)) {
    std::abort();
  }
  if (form.text.size() + 1 > text_size) std::abort();
}

bool same(const server::FormText& a, const server::FormText& b) {
  return a.name == b.name && a.description == b.description && a.default_file == b.default_file &&
         a.key == b.key && a.text == b.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t text_size = data[0] < 128 ? 1 + data[0] : 2048;
  const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
  server::FormText form;
  std::string error;
  if (!server::parse_form_file(file, text_size, &form, &error)) {
    if (error.empty()) std::abort();   // a refusal always says why
    return 0;
  }
  check(form, text_size);
  server::FormText again;
  if (!server::parse_form_file(server::format_form_file(form), text_size, &again, &error)) std::abort();
  if (!same(form, again)) std::abort();
  return 0;
}
