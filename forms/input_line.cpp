// The dialogue's way to take a line: wait, then see it whole as the user typed it.
#include "forms/menus.h"
#include "host/host_api.h"
#include "runtime/dialogue.h"

char* wait_for_line() {
  dialogue_wait_line();
  host_restore_input();
  return host_input();
}
