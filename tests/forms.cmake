# The forms library: the module's spine, the main menu and form list, creation and the
# form menu, each driven through the scripted host.
if(TARGET torva_forms_static)
  foreach(unit module main_menu create form_menu)
    torva_test(forms_${unit}_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/forms_${unit}_test.cpp LIBS torva_scripted_host LABELS forms)
  endforeach()
endif()
