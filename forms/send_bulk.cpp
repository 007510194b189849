// Placeholder until bulk sending lands: the A and D commands do nothing yet.
#include "forms/send_bulk.h"

void send_menu(bool) {}
