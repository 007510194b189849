# Reliability: hostile text at every place where outside text enters the forms library,
# and regression tests for what the fuzz targets found.
if(TARGET torva_scripted_host)
  torva_test(reliability_hostile_input_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/reliability_hostile_input_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/support/opened_paths.cpp
    LIBS torva_scripted_host SQLite::SQLite3 ${CMAKE_DL_LIBS} LABELS reliability)
endif()

# Regression tests for the telnet input path.
if(TARGET torva_net)
  torva_test(reliability_telnet_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/reliability_telnet_test.cpp
    LIBS torva_net LABELS reliability)
endif()
