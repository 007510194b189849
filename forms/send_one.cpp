// Placeholder until single sending lands: the W command does nothing yet.
#include "forms/send_one.h"

void send_to_one_user() {}
int16_t upload_event(int16_t) { return 0; }
