# The server's tests: the telnet layer, line editing, settings, child transfers; with the
# host, the board's sessions over TCP and the sysop tool; end-to-end runs of real clients.
torva_test(server_net_test
  SOURCES server_telnet_test.cpp server_line_test.cpp server_settings_test.cpp
          server_child_transfer_test.cpp server_screen_editor_test.cpp server_output_pager_test.cpp
          ${PROJECT_SOURCE_DIR}/server/screen_editor.cpp ${PROJECT_SOURCE_DIR}/server/output_pager.cpp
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

  torva_test(server_tool_test
    SOURCES server_sysop_tool_test.cpp server_form_text_test.cpp support/board_process.cpp
            crash/crash_board.cpp ${PROJECT_SOURCE_DIR}/server/form_text_file.cpp
    LIBS torva_host SQLite::SQLite3)
  target_compile_definitions(server_tool_test PRIVATE
    TORVA_BBS_PROGRAM="$<TARGET_FILE:torva-bbs>"
    TORVA_SYSOP_PROGRAM="$<TARGET_FILE:torva-sysop>"
    TORVA_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
  add_dependencies(server_tool_test torva-sysop torva-bbs torva_forms)

  # The browser terminal's HTTP and WebSocket layer, with hostile clients.
  torva_test(server_web_test
    SOURCES server_web_test.cpp support/board_process.cpp
    LIBS torva_host)
  target_compile_definitions(server_web_test PRIVATE
    TORVA_BBS_PROGRAM="$<TARGET_FILE:torva-bbs>"
    TORVA_SYSOP_PROGRAM="$<TARGET_FILE:torva-sysop>"
    TORVA_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
  add_dependencies(server_web_test torva-bbs torva-sysop torva_forms)

  # The browser terminal in Debian's Chromium, driven by playwright-core (npm). A missing
  # Node.js fails the configuration's test list loudly rather than dropping the test.
  find_program(NODE_PROGRAM node)
  if(NOT NODE_PROGRAM)
    message(WARNING "node was not found: the browser terminal test cannot run (scripts/deps.sh)")
    set(NODE_PROGRAM node)
  endif()
  add_test(NAME server_browser_terminal
           COMMAND ${NODE_PROGRAM} --test ${CMAKE_CURRENT_SOURCE_DIR}/browser/)
  set_tests_properties(server_browser_terminal PROPERTIES TIMEOUT 180 LABELS e2e
    ENVIRONMENT "TORVA_BBS_PROGRAM=$<TARGET_FILE:torva-bbs>;TORVA_SYSOP_PROGRAM=$<TARGET_FILE:torva-sysop>;TORVA_TEST_ARTEFACTS=${CMAKE_BINARY_DIR}/test-artefacts")
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-artefacts)

  # Password hashing on worker threads, and logins at once over telnet.
  torva_test(server_password_worker_test
    SOURCES server_password_worker_test.cpp crash/crash_board.cpp support/board_process.cpp
    LIBS torva_board SQLite::SQLite3)
  target_compile_definitions(server_password_worker_test PRIVATE
    TORVA_BBS_PROGRAM="$<TARGET_FILE:torva-bbs>"
    TORVA_SYSOP_PROGRAM="$<TARGET_FILE:torva-sysop>"
    TORVA_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
  add_dependencies(server_password_worker_test torva-bbs torva-sysop torva_forms)

  # OpenSSH's ssh client on a pty against the board's SSH listener.
  torva_test(server_ssh_test
    SOURCES server_ssh_test.cpp support/board_process.cpp support/ssh_client.cpp
    LIBS torva_board)
  target_compile_definitions(server_ssh_test PRIVATE
    TORVA_BBS_PROGRAM="$<TARGET_FILE:torva-bbs>"
    TORVA_SYSOP_PROGRAM="$<TARGET_FILE:torva-sysop>"
    TORVA_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
  target_link_libraries(server_ssh_test PRIVATE util)
  add_dependencies(server_ssh_test torva-bbs torva-sysop torva_forms)

  # The board's own data kept from callers and whole under outside changes, over TCP.
  torva_test(server_board_data_test
    SOURCES server_board_data_test.cpp support/board_process.cpp
    LIBS torva_host)
  target_compile_definitions(server_board_data_test PRIVATE
    TORVA_BBS_PROGRAM="$<TARGET_FILE:torva-bbs>"
    TORVA_SYSOP_PROGRAM="$<TARGET_FILE:torva-sysop>"
    TORVA_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
  add_dependencies(server_board_data_test torva-bbs torva-sysop torva_forms)

  # Debian's telnet client under expect.
  find_program(EXPECT_PROGRAM expect)
  find_program(TELNET_PROGRAM telnet)
  if(EXPECT_PROGRAM AND TELNET_PROGRAM)
    add_test(NAME server_telnet_client_session
             COMMAND ${EXPECT_PROGRAM} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/telnet_session.exp $<TARGET_FILE:torva-bbs>)
    set_tests_properties(server_telnet_client_session PROPERTIES TIMEOUT 90 LABELS e2e)
  endif()
endif()
