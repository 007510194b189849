// The main menu, the form list, form creation and the form menu (dialogue code).
#pragma once

#include <cstdint>

void main_menu();
void list_forms();
void create_form();
void form_menu();
int16_t ask_description();          // 1 cancelled, 0 the description field holds the answer
int16_t start_editor();             // call-out routine: hands the text to the host's editor
int16_t editor_done(int16_t abandoned);
