// The global send command: the command character, F, a form name and a recipient.
//
// Runs inside one call from the host, in the host's context: it never waits, never yields
// and never calls out, and leaves a send stopped on the same channel as it was.
#pragma once

#include <cstdint>

// 1 when the line in host_input is this command (whatever its outcome), 0 when it is not.
int16_t global_command_handler();
// The command's body: read the form, find the recipient, send, print the outcome.
void send_form_command();
