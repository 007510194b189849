# The host's storage: record files, accounts, mail base, paths, audit log, dates.
torva_test(host_storage_record_file_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_storage_record_file_test.cpp LIBS torva_host LABELS storage)
torva_test(host_storage_accounts_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_storage_accounts_test.cpp LIBS torva_host LABELS storage)
torva_test(host_storage_mail_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_storage_mail_test.cpp LIBS torva_host LABELS storage)
torva_test(host_storage_paths_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_storage_paths_test.cpp LIBS torva_host LABELS storage)
torva_test(host_storage_users_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_storage_users_test.cpp ${CMAKE_CURRENT_LIST_DIR}/support/tiny_module.cpp
  LIBS torva_scripted_host LABELS storage)
torva_test(host_storage_crash_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_storage_crash_test.cpp LIBS torva_host LABELS storage)
torva_test(host_storage_read_scope_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_storage_read_scope_test.cpp LIBS torva_host LABELS storage)
