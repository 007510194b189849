// Recipient lookup, the predefined macros of a message, and blank filling.
#pragma once

#include <cstdint>

#include "macro/macro_table.h"

char* make_user_key(const char* user_id);          // the module-wide 30-byte user key
int16_t lookup_user_id(char* text);                // 1 found: text := the ID as stored (30 bytes)
// Set the 32 predefined macros and the channel's wrap width. 1 when the recipient's
// account was read, 0 when it has vanished (reported; nothing may be sent to it).
int16_t set_recipient_macros(const char* user_id, MacroTable* table);
int16_t fill_in_blanks(const char* recipient);     // 1 abandoned, 0 every blank answered
