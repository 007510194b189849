// Recipient lookup, the predefined macros of a message, and blank filling.
//
// The user key is one module-wide buffer, built and used within one call. Only
// fill_in_blanks stops the dialogue (it waits for every answer); the other routines
// return within the call and may run in the host's context.
#pragma once

#include <cstdint>

#include "macro/macro_table.h"

// The module-wide 30-byte user key for user_id, normalised by the host.
char* make_user_key(const char* user_id);
// 1 when an account has the user-ID text; the text (30 bytes) then becomes the ID as stored.
int16_t lookup_user_id(char* text);
// Set the 32 predefined macros of a message to user_id in table, and the recipient's wrap
// width (screen width minus 6) into wrap_width when given. 1 when the recipient's account
// was read, 0 when it has vanished (audited; nothing may be sent to it).
int16_t set_recipient_macros(const char* user_id, MacroTable* table, int16_t* wrap_width = nullptr);
// Ask the sender for every blank of the working record's text into the channel's macro
// table; waits for each answer. 1 abandoned (message 46 printed), 0 every blank answered.
int16_t fill_in_blanks(const char* recipient);
