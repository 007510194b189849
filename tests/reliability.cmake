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

# Crash safety: a real board killed with SIGKILL at random points and started again.
if(TARGET torva-bbs AND TARGET torva-sysop AND TARGET torva_forms)
  file(GLOB CRASH_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/crash/crash_*_test.cpp)
  foreach(source ${CRASH_TESTS})
    get_filename_component(name ${source} NAME_WE)
    torva_test(${name}
      SOURCES ${source} ${CMAKE_CURRENT_LIST_DIR}/crash/crash_board.cpp
              ${CMAKE_CURRENT_LIST_DIR}/support/board_process.cpp
      LIBS torva_host SQLite::SQLite3 LABELS crash)
    target_compile_definitions(${name} PRIVATE
      TORVA_BBS_PROGRAM="$<TARGET_FILE:torva-bbs>"
      TORVA_SYSOP_PROGRAM="$<TARGET_FILE:torva-sysop>"
      TORVA_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
    add_dependencies(${name} torva-bbs torva-sysop torva_forms)
  endforeach()

  # A real board: fairness between callers, hostile login and registration fields, the
  # limits on connections.
  foreach(name reliability_fairness_test reliability_login_test reliability_connection_test)
    torva_test(${name}
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp
              ${CMAKE_CURRENT_LIST_DIR}/crash/crash_board.cpp ${CMAKE_CURRENT_LIST_DIR}/support/board_process.cpp
      LIBS torva_host SQLite::SQLite3 LABELS reliability)
    target_compile_definitions(${name} PRIVATE
      TORVA_BBS_PROGRAM="$<TARGET_FILE:torva-bbs>"
      TORVA_SYSOP_PROGRAM="$<TARGET_FILE:torva-sysop>"
      TORVA_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
    add_dependencies(${name} torva-bbs torva-sysop torva_forms)
  endforeach()

  # The CI-sized load test: 100 callers for 30 seconds, hostile callers beside them.
  torva_test(reliability_load_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/reliability_load_test.cpp ${CMAKE_CURRENT_LIST_DIR}/support/load_run.cpp
            ${CMAKE_CURRENT_LIST_DIR}/crash/crash_board.cpp ${CMAKE_CURRENT_LIST_DIR}/support/board_process.cpp
    LIBS torva_host SQLite::SQLite3 Threads::Threads LABELS reliability)
  target_compile_definitions(reliability_load_test PRIVATE
    TORVA_BBS_PROGRAM="$<TARGET_FILE:torva-bbs>"
    TORVA_SYSOP_PROGRAM="$<TARGET_FILE:torva-sysop>"
    TORVA_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
  add_dependencies(reliability_load_test torva-bbs torva-sysop torva_forms)
endif()
