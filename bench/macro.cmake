# Expansion and wrapping of a realistic form (run from the release preset).
torva_bench(macro_bench SOURCES macro_bench.cpp LIBS torva_text_wrap torva_macro)
