# The host's storage: mail delivery and record lookups.
torva_bench(storage_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/storage_bench.cpp LIBS torva_host SQLite::SQLite3)
