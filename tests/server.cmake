# The server's tests: the telnet layer, line editing, settings, child transfers; with the
# host, the board's sessions over TCP and the sysop tool; end-to-end runs of real clients.
torva_test(server_net_test
  SOURCES server_telnet_test.cpp server_line_test.cpp server_settings_test.cpp
          server_child_transfer_test.cpp
  LIBS torva_net)

if(TARGET torva-bbs AND TARGET torva-sysop AND TARGET torva_forms)
  torva_test(server_e2e_test
    SOURCES server_e2e_test.cpp support/board_process.cpp
    LIBS torva_host)
  target_compile_definitions(server_e2e_test PRIVATE
    TORVA_BBS_PROGRAM="$<TARGET_FILE:torva-bbs>"
    TORVA_SYSOP_PROGRAM="$<TARGET_FILE:torva-sysop>"
    TORVA_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
  add_dependencies(server_e2e_test torva-bbs torva-sysop torva_forms)
endif()
