# Reliability: hostile text at every place where outside text enters the forms library,
# and regression tests for what the fuzz targets found.
torva_test(reliability_hostile_input_test
  SOURCES reliability_hostile_input_test.cpp support/opened_paths.cpp
  LIBS torva_scripted_host SQLite::SQLite3 ${CMAKE_DL_LIBS} LABELS reliability)

# Regression tests for what the fuzz targets found.
torva_test(reliability_fuzz_findings_test
  SOURCES reliability_fuzz_findings_test.cpp LIBS torva_net torva_form_text_file LABELS reliability)

# Crash safety: a real board killed with SIGKILL at random points and started again.
file(GLOB CRASH_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/crash/crash_*_test.cpp)
foreach(source ${CRASH_TESTS})
  get_filename_component(name ${source} NAME_WE)
  torva_board_test(${name} SOURCES ${source} crash/crash_board.cpp
    LIBS torva_host SQLite::SQLite3 LABELS crash)
endforeach()

# A real board: fairness between callers, hostile login and registration fields, the
# limits on connections and the admission of callers.
foreach(name reliability_fairness_test reliability_login_test reliability_connection_test
        reliability_admission_test)
  torva_board_test(${name} SOURCES ${name}.cpp crash/crash_board.cpp
    LIBS torva_host SQLite::SQLite3 LABELS reliability)
endforeach()

# The CI-sized load test: 100 callers for 30 seconds, hostile callers beside them.
torva_board_test(reliability_load_test
  SOURCES reliability_load_test.cpp support/load_run.cpp crash/crash_board.cpp
  LIBS torva_host SQLite::SQLite3 Threads::Threads LABELS reliability)
