# Conformance scenarios of the forms library: dialogue order, answers and resets.
if(TARGET torva_forms_static)
  torva_test(forms_audit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/forms_audit_test.cpp
    LIBS torva_scripted_host torva_forms_static LABELS forms)
endif()
