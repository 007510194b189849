// Dates and times as packed DOS words of the local clock, and their texts.
//   date = (year - 1980) << 9 | month << 5 | day
//   time = hour << 11 | minute << 5 | second / 2
// host_format_date gives "MM/DD/YY", host_format_time "HH:MM"; each keeps its own
// text, valid until its next call. Fields are printed as packed, never validated,
// so a damaged word prints as numbers instead of failing.
#include <cstdio>
#include <ctime>

#include "host/host_api.h"

namespace {

std::tm local_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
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
  static char text[16];
  unsigned year = 1980 + (date >> 9);
  std::snprintf(text, sizeof text, "%02u/%02u/%02u", (date >> 5) & 15u, date & 31u, year % 100);
  return text;
}

const char* host_format_time(uint16_t time) {
  static char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u", (time >> 11) & 31u, (time >> 5) & 63u);
  return text;
}
