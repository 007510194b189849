// Recipient lookup, the predefined macros of a message, and blank filling.
//
// The user key is one module-wide buffer, built and used within one call. Only
// fill_in_blanks stops the dialogue (it waits for every answer); the other routines
// return within the call and may run in the host's context.
#pragma once

#include <cstdint>

#include "forms/answer.h"
#include "forms/form_file.h"
#include "macro/macro_table.h"

// Whether an account was found for a user-ID text.
enum class Lookup : int16_t {
  kNoAccount = 0,   // the text is unchanged
  kFound = 1,       // the text now holds the user-ID as stored
};

// Whether the recipient's account could be read for a message.
enum class AccountRead : int16_t {
  kVanished = 0,   // deleted since it was chosen; audited, nothing may be sent to it
  kRead = 1,
};

// The module-wide 30-byte user key for user_id, normalised by the host.
char* make_user_key(const char* user_id);
// Look up the account that has the user-ID text (a buffer of at least 30 bytes).
[[nodiscard]] Lookup lookup_user_id(char* text);
// Set the 32 predefined macros of a message to user_id in table, and the recipient's wrap
// width (screen width minus 6) into wrap_width when given.
[[nodiscard]] AccountRead set_recipient_macros(const char* user_id, MacroTable* table,
                                               int16_t* wrap_width = nullptr);
// Ask the sender for every blank of form's text into table; waits for each answer. The
// recipient (or nullptr) is shown in the help. kCancelled when the sender abandoned the
// message (message 46 printed), kGiven when every blank has its answer in table.
[[nodiscard]] Answer fill_in_blanks(MacroTable* table, const FormRecord* form, const char* recipient);
