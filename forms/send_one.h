// Sending to one user, the recipient prompt and the attachment dialogue.
#pragma once

#include <cstdint>

void send_to_one_user();
int16_t ask_user_id(char* result, int16_t prompt, int16_t help);   // 1 cancelled, 0 chosen
void prompt_until_typed(int16_t message);
void attachment_dialogue();
int16_t upload_event(int16_t code);
