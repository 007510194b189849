// The pure rules of a distribution file; see distribution_file.h.
#include "forms/distribution_file.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "forms/send_bulk.h"

namespace {

// After a CR, an LF that follows belongs to the same line end.
void take_lf_after_cr(FILE* stream) {
  // One character of lookahead is enough: anything but an LF goes back to the stream, so it opens
  // the next line.
  int c = std::getc(stream);
  if (c != '\n' && c != EOF) std::ungetc(c, stream);
}

}  // namespace

int16_t read_distribution_line(FILE* stream, char* line) {
  std::size_t length = 0;
  int c = std::getc(stream);
  // Only an end of file before the first character gives 0. A blank line gives 1 with line empty,
  // and a last line without a line end still gives 1.
  if (c == EOF) {
    line[0] = '\0';
    return 0;
  }
  while (c != EOF && c != '\r' && c != '\n') {
    line[length++] = static_cast<char>(c);
    // Leaving at 99 characters keeps the last byte for the terminator. A line of 250 characters
    // therefore comes back in pieces of 99, 99 and 52.
    if (length == kDistributionLineSize - 1) break;
    c = std::getc(stream);
  }
  if (length == kDistributionLineSize - 1) {
    // Full: the line end right after it is still this line's; anything else is its rest.
    c = std::getc(stream);
    if (c != '\r' && c != '\n' && c != EOF) std::ungetc(c, stream);
  }
  if (c == '\r') take_lf_after_cr(stream);
  line[length] = '\0';
  return 1;
}

// The result points into line, so it holds only until that buffer is read into again. "Cost = 25 "
// gives "25"; nothing after the '=' gives an empty field, not nullptr.
char* distribution_field(char* line) {
  char* equals = std::strchr(line, '=');
  if (equals == nullptr) return nullptr;
  char* field = equals + 1;
  while (*field == ' ') ++field;
  std::size_t length = std::strlen(field);
  while (length > 0 && (field[length - 1] == ' ' || field[length - 1] == '\r' ||
                        field[length - 1] == '\n')) {
    field[--length] = '\0';
  }
  return field;
}

int32_t distribution_cost(const char* field) {
  const char* p = field;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  int64_t value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p - '0');
    // Capping at 2147483648, one above INT32_MAX, keeps the next multiplication inside 64 bits
    // however many digits follow, yet still lets "-2147483648" come out exact. Without a minus
    // sign the cap ends as 2147483647.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
    ++p;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<int32_t>(value);
}

void trim_non_alnum_tail(char* text) {
  std::size_t length = std::strlen(text);
  // The first character stays even when it is not alphanumeric, so text that was not empty never
  // becomes empty.
  while (length > 1 && !std::isalnum(static_cast<unsigned char>(text[length - 1]))) {
    text[--length] = '\0';
  }
}

int16_t distribution_name_acceptable(const char* name) {
  if (name[0] == '\0' || name[0] == '/' || name[0] == '\\') return 0;
  if (std::strchr(name, ':') != nullptr) return 0;   // a drive letter, or a device name
  const char* part = name;
  // The terminator closes a part just as a slash does, so a final ".." is caught too. "a/../b" is
  // refused, while "a..b" passes because its part is four characters long.
  for (const char* p = name;; ++p) {
    if (*p != '\0' && static_cast<unsigned char>(*p) < ' ') return 0;
    if (*p == '/' || *p == '\\' || *p == '\0') {
      if (p - part == 2 && part[0] == '.' && part[1] == '.') return 0;
      if (*p == '\0') break;
      part = p + 1;
    }
  }
  return 1;
}

int16_t distribution_file_name(const char* typed, char* out, std::size_t out_size) {
  std::size_t length = std::strlen(typed);
  bool has_dot = std::strchr(typed, '.') != nullptr;
  // "LIST" needs 4 + 4 + 1 = 9 bytes, "LIST.TXT" needs 8 + 1 = 9.
  std::size_t needed = length + (has_dot ? 0 : std::strlen(kDistributionExtension)) + 1;
  if (needed > out_size) {
    if (out_size > 0) out[0] = '\0';
    return 0;
  }
  std::memcpy(out, typed, length + 1);
  if (!has_dot) std::strcat(out, kDistributionExtension);
  return 1;
}
