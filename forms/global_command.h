// The global send command: the command character, F, a form name and a recipient.
#pragma once

#include <cstdint>

int16_t global_command_handler();   // 1 when the line was this command
void send_form_command();
