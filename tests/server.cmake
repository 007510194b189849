# The server's tests: the telnet layer, line editing, settings, child transfers; with the
# host, the board's sessions over TCP and the sysop tool; end-to-end runs of real clients.
torva_test(server_net_test
  SOURCES server_telnet_test.cpp server_line_test.cpp server_settings_test.cpp
          server_child_transfer_test.cpp server_screen_editor_test.cpp server_output_pager_test.cpp
          server_admission_test.cpp server_transport_test.cpp server_reading_wrap_test.cpp
  LIBS torva_net torva_screen_editor torva_output_pager torva_reading_wrap)

# Sessions over TCP; the board's own data kept from callers and whole under outside
# changes; the browser terminal's HTTP and WebSocket layer, with hostile clients.
foreach(name server_e2e_test server_board_data_test server_web_test server_credits_e2e_test
             server_callers_e2e_test)
  torva_board_test(${name} SOURCES ${name}.cpp LIBS torva_host)
endforeach()

# Distribution lists: the files, the caller's view, the sysop tool's list command.
torva_board_test(server_distribution_lists_test SOURCES server_distribution_lists_test.cpp
  LIBS torva_board)

# The sample forms of a new board, filled in and re-flowed as a send does.
torva_board_test(server_sample_forms_test SOURCES server_sample_forms_test.cpp
  LIBS torva_host torva_form_text_file torva_macro torva_text_wrap)

torva_board_test(server_tool_test
  SOURCES server_sysop_tool_test.cpp server_form_text_test.cpp crash/crash_board.cpp
  LIBS torva_host torva_form_text_file SQLite::SQLite3)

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
torva_board_test(server_password_worker_test
  SOURCES server_password_worker_test.cpp crash/crash_board.cpp
  LIBS torva_board SQLite::SQLite3)

# OpenSSH's ssh client on a pty against the board's SSH listener.
torva_board_test(server_ssh_test SOURCES server_ssh_test.cpp support/ssh_client.cpp
  LIBS torva_board util)

# The file transfers drive Debian's sz and rz; where they are missing, the tests that
# need them say so and are reported skipped.
find_program(TORVA_TOOL_sz sz)
find_program(TORVA_TOOL_rz rz)
if(NOT TORVA_TOOL_sz OR NOT TORVA_TOOL_rz)
  foreach(name server_e2e_test server_ssh_test)
    target_compile_definitions(${name} PRIVATE
      "TORVA_LRZSZ_MISSING=\"sz or rz not found (Debian package lrzsz, scripts/deps.sh)\"")
  endforeach()
endif()

# Debian's telnet client under expect.
torva_tool_test(server_telnet_client_session TOOLS expect:expect telnet:telnet
  COMMAND @expect@ ${CMAKE_CURRENT_SOURCE_DIR}/e2e/telnet_session.exp $<TARGET_FILE:torva-bbs>
  TIMEOUT 90 LABELS e2e)

# The caller's internet address and forwarding over telnet, against aiosmtpd as the relay.
add_executable(server_internet_mail_test server_internet_mail_test.cpp support/board_process.cpp)
target_link_libraries(server_internet_mail_test PRIVATE torva_host torva_message_compiler torva_mime
  GTest::gtest GTest::gtest_main)
target_include_directories(server_internet_mail_test PRIVATE ${PROJECT_SOURCE_DIR})
torva_uses_board(server_internet_mail_test)
torva_tool_test(server_internet_mail TOOLS aiosmtpd:python3-aiosmtpd
  COMMAND env TORVA_AIOSMTPD=@aiosmtpd@ TORVA_SOURCE_DIR=${PROJECT_SOURCE_DIR} $<TARGET_FILE:server_internet_mail_test>
  TIMEOUT 90 LABELS e2e)
