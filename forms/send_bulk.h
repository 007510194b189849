// Sending a form to every user or to a distribution list (the A and D commands).
//
// Everything here runs on the channel's dialogue stack with the form in the working record.
// The routines that send wait for answers and yield after every recipient; a copy never
// happens (a bulk message refers to the default file at most). Every way out releases the
// stream, buffer and table the send made and resets the attachment state.
#pragma once

#include <cstdint>
#include <cstdio>

#include "forms/answer.h"

// Ask how the blanks are filled and whether the default file goes along, then send to
// all users or to a list. Waits for answers; yields after every message.
void send_menu(bool to_all_users);
// Ask for a list's name until one opens: kGiven (*stream holds it) or kCancelled. Waits.
// The first answer is taken ahead, from the rest of the line in host_input after its first
// letter, only when ahead says that line is still the one whose letter led here (nothing
// was waited for since the command); otherwise every answer is waited for.
[[nodiscard]] Answer ask_distribution_file(FILE** stream, bool ahead);
// Send to every account, charging the bulk charge once. Waits for answers; yields.
void send_to_all_users(bool per_recipient);
// Send to the users a distribution file lists, charging its cost once; always closes the
// stream. Waits for answers; yields.
void send_to_list(bool per_recipient, FILE* stream);
// Cut every character that is not a letter or digit off the end; the first one stays.
void trim_non_alnum_tail(char* text);
