// Forms as TORVA.DAT stores them, for the programs beside the module: the sysop tool's
// export and import and the board's sample forms, which read and write the form file
// through the host's record services. This is all they need to know of a form record.
//
// Guarantees: form_record gives a record of the length the form file stores it with (158 +
// the text's length), each field cut to its room and zero-padded; form_fields reads each
// field only up to its end, whether or not it holds a terminator, and the text only up to
// the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FormFields {
  std::string name;
  std::string description;
  std::string default_file;
  std::string key;
  std::string text;   // lines ended with CR
};

// The characters each field holds at most, without its terminator.
inline constexpr std::size_t kFormNameRoom = 12;
inline constexpr std::size_t kFormDescriptionRoom = 63;
inline constexpr std::size_t kFormDefaultFileRoom = 63;
inline constexpr std::size_t kFormKeyRoom = 15;

// The record length TORVA.DAT is opened with for a text size.
uint16_t form_record_length(uint16_t text_size);
// The record to store for form.
std::vector<char> form_record(const FormFields& form);
// The fields of a record read from the form file (size bytes of it).
FormFields form_fields(const char* record, std::size_t size);
