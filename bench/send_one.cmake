# Single send from the W command to the mail base.
torva_bench(send_one_bench SOURCES send_one_bench.cpp LIBS torva_scripted_host torva_forms_static)
