# Expansion and wrapping of a realistic form (run from the release preset).
torva_bench(macro_bench SOURCES macro_bench.cpp ${PROJECT_SOURCE_DIR}/forms/text_wrap.cpp
  LIBS torva_macro)
