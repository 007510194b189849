# The forms library: the module's spine, the main menu and form list, creation, the form
# menu, the dialogue stack as the real module uses it, and conformance scenarios (dialogue
# order, answers and resets), in one binary driven through the scripted host.
torva_test(forms_test
  SOURCES forms_module_test.cpp forms_main_menu_test.cpp forms_create_test.cpp
          forms_form_menu_test.cpp forms_audit_test.cpp dialogue_stack_test.cpp
  LIBS torva_scripted_host LABELS forms)

# The loadable module exports _INIT__QX and nothing else.
add_test(NAME forms_module_exports_only_init
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DMODULE=$<TARGET_FILE:torva_forms>
          -P ${CMAKE_CURRENT_LIST_DIR}/support/module_exports.cmake)
set_tests_properties(forms_module_exports_only_init PROPERTIES LABELS forms)
