# The forms library: the module's spine, the main menu and form list, creation and the
# form menu, each driven through the scripted host.
if(TARGET torva_forms_static)
  foreach(unit module main_menu create form_menu)
    torva_test(forms_${unit}_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/forms_${unit}_test.cpp LIBS torva_scripted_host LABELS forms)
  endforeach()
endif()

# The loadable module exports _INIT__QX and nothing else.
if(TARGET torva_forms AND CMAKE_NM)
  add_test(NAME forms_module_exports_only_init
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DMODULE=$<TARGET_FILE:torva_forms>
            -P ${CMAKE_CURRENT_LIST_DIR}/support/module_exports.cmake)
  set_tests_properties(forms_module_exports_only_init PROPERTIES LABELS forms)
endif()
