# Bulk sending: messages per second against bare mail-base inserts, and fairness.
if(TARGET torva_forms_static AND TARGET torva_host)
  torva_bench(send_bulk_bench SOURCES send_bulk_bench.cpp LIBS torva_forms_static torva_host)
  if(TARGET send_bulk_bench)
    target_compile_definitions(send_bulk_bench PRIVATE TORVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  endif()
endif()
