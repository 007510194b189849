# The host's storage: record files, accounts, mail base, paths, audit log, dates.
foreach(name record_file accounts mail crash)
  torva_test(host_storage_${name}_test SOURCES host_storage_${name}_test.cpp LIBS torva_host LABELS storage)
endforeach()
# The SQLite wrappers are the host's own, and the path rule's walk is switched by its test:
# these tests link the host's code statically.
foreach(name read_scope paths)
  torva_test(host_storage_${name}_test SOURCES host_storage_${name}_test.cpp LIBS torva_host_internals LABELS storage)
endforeach()
torva_test(host_storage_users_test
  SOURCES host_storage_users_test.cpp support/tiny_module.cpp LIBS torva_scripted_host LABELS storage)
torva_test(host_storage_mail_batch_test
  SOURCES host_storage_mail_batch_test.cpp support/tiny_module.cpp LIBS torva_scripted_host LABELS storage)
# Internet mail against a real SMTP server on loopback (aiosmtpd as the sink).
add_executable(internet_mail_test internet_mail_test.cpp)
target_link_libraries(internet_mail_test PRIVATE torva_scripted_host torva_forms_static torva_mime
  GTest::gtest GTest::gtest_main)
target_include_directories(internet_mail_test PRIVATE ${PROJECT_SOURCE_DIR})
torva_tool_test(internet_mail TOOLS aiosmtpd:python3-aiosmtpd
  COMMAND env TORVA_AIOSMTPD=@aiosmtpd@ TORVA_SOURCE_DIR=${PROJECT_SOURCE_DIR} $<TARGET_FILE:internet_mail_test>
  TIMEOUT 90 LABELS storage)
