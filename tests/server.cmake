# The server's tests: the telnet layer, line editing, settings, child transfers; with the
# host, the board's sessions over TCP and the sysop tool; end-to-end runs of real clients.
torva_test(server_net_test
  SOURCES server_telnet_test.cpp server_line_test.cpp server_settings_test.cpp
          server_child_transfer_test.cpp
  LIBS torva_net)
