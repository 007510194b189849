# The host's storage: record files, accounts, mail base, paths, audit log, dates.
foreach(name record_file accounts mail paths crash read_scope)
  torva_test(host_storage_${name}_test SOURCES host_storage_${name}_test.cpp LIBS torva_host LABELS storage)
endforeach()
torva_test(host_storage_users_test
  SOURCES host_storage_users_test.cpp support/tiny_module.cpp LIBS torva_scripted_host LABELS storage)
torva_test(host_storage_mail_batch_test
  SOURCES host_storage_mail_batch_test.cpp support/tiny_module.cpp LIBS torva_scripted_host LABELS storage)
