// The main menu, the form list, form creation and the form menu (dialogue code).
//
// Everything here except start_editor and editor_done runs on the channel's dialogue
// stack with TORVA.DAT and TORVA.MCV selected, and stops only through the runtime's
// operations. Form names, and the words X, LIST and NEW, are matched without regard
// to case. The channel's in-use marker is 0 whenever main_menu is waiting for a line.
#pragma once

#include <cstdint>

void main_menu();
void list_forms();
void create_form();
void form_menu();
int16_t ask_description();          // 1 cancelled, 0 the description field holds the answer
int16_t start_editor();             // call-out routine: hands the text to the host's editor
int16_t editor_done(int16_t abandoned);   // host's editor ended on the current channel
// Run the host's editor on the working record's text (a call-out; the dialogue goes on at
// the channel's next line) and return 1 when the user completed the edit, 0 when it was
// abandoned. The caller stores a completed edit; should the channel hang up before that
// line, the hang-up routine stores it instead.
int16_t run_editor();
// Wait for the channel's next line and give it back whole, as typed (words joined again).
char* wait_for_line();
