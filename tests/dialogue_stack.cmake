# The dialogue stack as the real module uses it.
if(TARGET torva_forms_static)
  torva_test(dialogue_stack_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/dialogue_stack_test.cpp LIBS torva_scripted_host)
endif()
