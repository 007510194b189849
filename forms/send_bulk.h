// Sending a form to every user or to a distribution list.
#pragma once

#include <cstdint>
#include <cstdio>

void send_menu(bool to_all_users);
int16_t ask_distribution_file(FILE** stream);   // 1 cancelled, 0 open
void send_to_all_users(bool per_recipient);
void send_to_list(bool per_recipient, FILE* stream);
int16_t send_prepared(const char* user_id);     // 1 expansion failed, 0 delivered
void trim_non_alnum_tail(char* text);
