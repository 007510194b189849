# Bulk sending and the global send command.
torva_test(send_bulk_distribution_file_test
  SOURCES send_bulk_distribution_file_test.cpp ${PROJECT_SOURCE_DIR}/forms/distribution_file.cpp)
