# Bulk sending: messages per second against bare mail-base inserts, and fairness.
torva_bench(send_bulk_bench SOURCES send_bulk_bench.cpp LIBS torva_forms_static torva_host)
target_compile_definitions(send_bulk_bench PRIVATE TORVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
