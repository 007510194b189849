// The form record, the form file TORVA.DAT, in-use markers and text trims.
//
// FormRecord layout (the same in the file, the scratch area and the spare buffer):
//   0 name[13] | 13 description[64] | 77 default file[64] | 141 key[16] | 157 text[text size]
// A record is stored with length 158 + length of the text.
//
// In-use markers: 0 no form in use; 1 in the form menu of the form in the channel's
// scratch area; 2 changing it. A channel may change a form only when
// highest_use_by_others for its name, skipping itself, is 0.
#pragma once

#include <cstddef>
#include <cstdint>

struct FormRecord {
  char name[13];
  char description[64];
  char default_file[64];
  char key[16];
};
static_assert(offsetof(FormRecord, name) == 0);
static_assert(offsetof(FormRecord, description) == 13);
static_assert(offsetof(FormRecord, default_file) == 77);
static_assert(offsetof(FormRecord, key) == 141);
static_assert(sizeof(FormRecord) == 157);

inline constexpr std::size_t kFormFixedPart = 157;
inline constexpr int16_t kSkipNone = 5000;
inline constexpr const char* kNoDefaultFile = "(No default file!)";

inline char* form_text(FormRecord* form) { return reinterpret_cast<char*>(form) + kFormFixedPart; }
inline const char* form_text(const FormRecord* form) {
  return reinterpret_cast<const char*>(form) + kFormFixedPart;
}
FormRecord* working_record();                     // the current channel's scratch area

// Write the working record back to TORVA.DAT; a form gone meanwhile is reported. Never stops.
void save_current_form();
// Report a condition another channel caused: audit log, and a plain line to the user.
void report_condition(const char* condition);
// Set the current channel's in-use marker.
void mark_channel(int16_t marker);
// The highest in-use marker other channels (all but skip) hold for the form name.
[[nodiscard]] int16_t highest_use_by_others(const char* name, int16_t skip);
// True when a typed form name cannot be a form's name.
bool name_unacceptable(const char* name);
// The working record's default file, or "(No default file!)" when it has none.
const char* default_file_text();
// Remove spaces at the end, at the start, or at both ends of text, in place.
void trim_trailing(char* text);
void trim_leading(char* text);
void trim_both(char* text);
