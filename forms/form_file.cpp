// The form file TORVA.DAT, the in-use markers and the text trims.
//
// Invariants:
//  (1) save_current_form writes only over the stored form of the working record's name,
//      found right before the write; it never inserts. A form that is no longer stored,
//      or a write the file refused, is reported (audit log and a line to the user) and
//      the working copy is kept.
//  (2) A record is written with length 158 + length of its text, the text always
//      terminated inside the text capacity.
//  (3) Form names compare without regard to case, here as in the file's key 0.
#include "forms/form_file.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "forms/module.h"
#include "host/host_api.h"

namespace {

inline constexpr std::size_t kNameField = sizeof(FormRecord::name);

// Length of the working record's text, terminating it inside the capacity if needed.
std::size_t bounded_text_length(FormRecord* form) {
  char* text = form_text(form);
  std::size_t capacity = g_forms.text_size == 0 ? 1 : g_forms.text_size;
  std::size_t length = strnlen(text, capacity);
  if (length == capacity) {
    length = capacity - 1;
    text[length] = '\0';
  }
  return length;
}

}  // namespace

FormRecord* working_record() { return static_cast<FormRecord*>(host_scratch()); }

// Report a condition that another channel caused: to the audit log, and a plain line
// to the user of the current channel.
void report_condition(const char* condition) {
  host_audit(condition, "");
  host_print_text("\r");
  host_print_text(condition);
  host_print_text("\r");
}

void save_current_form() {
  FormRecord* form = working_record();
  bool saved = false;
  if (host_acquire(nullptr, form->name, 0, kGetEqual) != 0) {
    std::size_t length = kFormFixedPart + 1 + bounded_text_length(form);
    saved = host_update_record(form, uint16_t(length)) != 0;
  }
  if (!saved) {
    char condition[64];
    std::snprintf(condition, sizeof condition, "UNABLE TO UPDATE CURRENT: %.12s", form->name);
    report_condition(condition);
  }
}

void mark_channel(int16_t marker) { g_forms.in_use[host_channel()] = marker; }

int16_t highest_use_by_others(const char* name, int16_t skip) {
  int16_t highest = 0;
  int16_t count = host_channel_count();
  for (int16_t channel = 0; channel < count; ++channel) {
    if (channel == skip || g_forms.in_use[channel] <= highest) continue;
    const auto* other = static_cast<const FormRecord*>(host_scratch_of(channel));
    if (other != nullptr && strncasecmp(other->name, name, kNameField) == 0) {
      highest = g_forms.in_use[channel];
    }
  }
  return highest;
}

bool name_unacceptable(const char* name) {
  std::size_t length = std::strlen(name);
  return length >= kNameField || length < 2 || std::strchr(name, ' ') != nullptr;
}

const char* default_file_text() {
  FormRecord* form = working_record();
  return form->default_file[0] != '\0' ? form->default_file : kNoDefaultFile;
}

void trim_trailing(char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
}

void trim_leading(char* text) {
  std::size_t skipped = 0;
  while (text[skipped] == ' ') ++skipped;
  if (skipped > 0) std::memmove(text, text + skipped, std::strlen(text + skipped) + 1);
}

void trim_both(char* text) {
  trim_trailing(text);
  trim_leading(text);
}
