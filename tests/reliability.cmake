# Reliability: hostile text at every place where outside text enters the forms library,
# and regression tests for what the fuzz targets found.
if(TARGET torva_scripted_host)
  torva_test(reliability_hostile_input_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/reliability_hostile_input_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/support/opened_paths.cpp
    LIBS torva_scripted_host SQLite::SQLite3 ${CMAKE_DL_LIBS} LABELS reliability)
endif()

# Regression tests for what the fuzz targets found.
if(TARGET torva_net)
  torva_test(reliability_fuzz_findings_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/reliability_fuzz_findings_test.cpp
            ${PROJECT_SOURCE_DIR}/server/form_text_file.cpp
    LIBS torva_net LABELS reliability)
endif()
