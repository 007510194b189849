# Single send from the W command to the mail base.
if(TARGET torva_scripted_host AND TARGET torva_forms_static)
  torva_bench(send_one_bench SOURCES send_one_bench.cpp LIBS torva_scripted_host torva_forms_static)
endif()
