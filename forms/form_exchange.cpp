// Form records for the sysop tool and the board's set-up; see form_exchange.h.
#include "forms/form_exchange.h"

#include <cstring>

#include "forms/form_file.h"

namespace {

// Ties the public limits to the real layout, one byte being the terminator: 12 + 1 = 13 for the
// name. Changing either side alone stops the build.
static_assert(kFormNameRoom + 1 == sizeof(FormRecord::name));
static_assert(kFormDescriptionRoom + 1 == sizeof(FormRecord::description));
static_assert(kFormDefaultFileRoom + 1 == sizeof(FormRecord::default_file));
static_assert(kFormKeyRoom + 1 == sizeof(FormRecord::key));

template <std::size_t N>
void put(char (&field)[N], const std::string& text) {
  // Writes no terminator or padding itself; it relies on the record being zeroed beforehand.
  std::memcpy(field, text.data(), text.size() < N - 1 ? text.size() : N - 1);
}

template <std::size_t N>
std::string take(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace

// Here text_size already counts the terminator, whereas form_record adds one to the text's length.
uint16_t form_record_length(uint16_t text_size) { return uint16_t(kFormFixedPart + text_size); }

std::vector<char> form_record(const FormFields& form) {
  // A 10-character text gives 157 + 10 + 1 = 168 bytes.
  std::vector<char> record(kFormFixedPart + form.text.size() + 1, '\0');
  auto* r = reinterpret_cast<FormRecord*>(record.data());
  put(r->name, form.name);
  put(r->description, form.description);
  put(r->default_file, form.default_file);
  put(r->key, form.key);
  std::memcpy(form_text(r), form.text.data(), form.text.size());
  return record;
}

FormFields form_fields(const char* record, std::size_t size) {
  FormFields f;
  // A record shorter than the fixed part yields all fields empty, which also keeps the copy and
  // the subtraction below within size.
  if (size < kFormFixedPart) return f;
  FormRecord r;
  std::memcpy(&r, record, sizeof r);
  f.name = take(r.name);
  f.description = take(r.description);
  f.default_file = take(r.default_file);
  f.key = take(r.key);
  const char* text = record + kFormFixedPart;
  f.text.assign(text, strnlen(text, size - kFormFixedPart));
  return f;
}
