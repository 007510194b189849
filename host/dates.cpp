// Dates and times as packed DOS words of the local clock, and their texts.
//   date = (year - 1980) << 9 | month << 5 | day
//   time = hour << 11 | minute << 5 | second / 2
// host_format_date gives "MM/DD/YY", host_format_time "HH:MM". Each hands out its texts
// from a ring of kFormattedTexts buffers of its own, so a text stays valid through the
// next kFormattedTexts - 1 calls of the same formatter: several dates in one statement or
// one argument list never overwrite each other, and the module, which copies a text at
// once, keeps the pointer interface. Fields are printed as packed, never validated, so a
// damaged word prints as numbers instead of failing.
#include <cstddef>
#include <ctime>

#include "host/host_api.h"

namespace {

std::tm local_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// Every field is below 100, so each prints as exactly two digits ("%02u").
char* put_two_digits(char* out, unsigned value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

// The next buffer of a formatter's ring.
template <std::size_t N>
char* next_text(char (&ring)[N][16], std::size_t* next) {
  char* text = ring[*next];
  *next = (*next + 1) % N;
  return text;
}

}  // namespace

uint16_t host_today() {
  std::tm t = local_now();
  int years = t.tm_year + 1900 - 1980;
  if (years < 0) years = 0;
  if (years > 127) years = 127;
  return static_cast<uint16_t>(years << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
}

uint16_t host_now() {
  std::tm t = local_now();
  int second = t.tm_sec > 59 ? 59 : t.tm_sec;   // a leap second fits the 5-bit field
  return static_cast<uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | second / 2);
}

const char* host_format_date(uint16_t date) {
  static char ring[kFormattedTexts][16];
  static std::size_t next = 0;
  char* text = next_text(ring, &next);
  unsigned year = 1980 + (date >> 9);
  char* p = put_two_digits(text, (date >> 5) & 15u);
  *p++ = '/';
  p = put_two_digits(p, date & 31u);
  *p++ = '/';
  p = put_two_digits(p, year % 100);
  *p = '\0';
  return text;
}

const char* host_format_time(uint16_t time) {
  static char ring[kFormattedTexts][16];
  static std::size_t next = 0;
  char* text = next_text(ring, &next);
  char* p = put_two_digits(text, (time >> 11) & 31u);
  *p++ = ':';
  p = put_two_digits(p, (time >> 5) & 63u);
  *p = '\0';
  return text;
}
