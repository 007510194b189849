// Placeholder until the global command lands: no line is taken.
#include "forms/global_command.h"

int16_t global_command_handler() { return 0; }
