// Forms as plain text files, for the sysop tool's export and import.
//
// Format: header lines "Name: X", "Description: X", "Default-File: X", "Key: X" (any
// order; Name required), a blank line, then the form's text. The text's lines are joined
// with CR in the form; an export writes them with LF.
// Guarantees: parse_form_file refuses (with the line and reason) a missing name, a name
// of fewer than 2 or more than 12 characters or with a space, a field longer than its
// record field, an unknown header, a NUL byte anywhere, and a text that does not fit
// the text size.
#pragma once

#include <string>
#include <string_view>

#include "forms/form_exchange.h"

namespace server {

using FormText = FormFields;

bool parse_form_file(std::string_view file, std::size_t text_size, FormText* out, std::string* error);
std::string format_form_file(const FormText& form);

}  // namespace server
