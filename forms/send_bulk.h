// Sending a form to every user or to a distribution list.
#pragma once

#include <cstdint>
#include <cstdio>

void send_menu(bool to_all_users);
int16_t ask_distribution_file(FILE** stream);   // 1 cancelled, 0 open
void send_to_all_users(bool per_recipient);
void send_to_list(bool per_recipient, FILE* stream);
// 0 delivered; 1 the expansion failed (message 70, the send stops); 2 the host refused the
// message (the recipient's account is gone or the mail base failed; nothing was sent).
int16_t send_prepared(const char* user_id);
void trim_non_alnum_tail(char* text);
