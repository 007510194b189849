// The main menu, the form list, form creation and the form menu (dialogue code).
//
// Everything here except start_editor and editor_done runs on the channel's dialogue
// stack with TORVA.DAT and TORVA.MCV selected, and stops only through the runtime's
// operations. Form names, and the words X, LIST and NEW, are matched without regard
// to case. The channel's in-use marker is 0 whenever main_menu is waiting for a line.
#pragma once

#include <cstdint>

#include "forms/answer.h"

// The main menu: X, LIST, NEW or a form's name, until X. Waits for lines.
void main_menu();
// List the forms the user may see, one per line; yields between forms.
void list_forms();
// Ask a new form's name and description, then start the editor. Waits; calls out.
void create_form();
// The form menu of the working record, until X; sends and changes from here. Waits, calls
// out to the editor, and yields inside the sends.
void form_menu();
// Ask for the working record's description: kGiven when the field holds the answer,
// kCancelled ("Cancelled" printed). Waits.
[[nodiscard]] Answer ask_description();
// Call-out routine: hands the working record's text to the host's editor (host's context).
int16_t start_editor();
// The host's editor ended on the current channel; runs in the host's context, never stops.
int16_t editor_done(int16_t abandoned);
// How the host's editor ended.
enum class EditEnd : int16_t {
  kAbandoned = 0,   // the working record's text may hold the abandoned edit
  kCompleted = 1,   // the caller stores it
};

// Run the host's editor on the working record's text (a call-out; the dialogue goes on at
// the channel's next line). The caller stores a completed edit; should the channel hang up
// before that line, the hang-up routine stores it instead.
[[nodiscard]] EditEnd run_editor();
// Wait for the channel's next line and give it back whole, as typed (words joined again).
char* wait_for_line();
