# The macro engine and text wrapping.
torva_test(macro_table_test SOURCES macro_table_test.cpp LIBS torva_macro)
torva_test(macro_expand_test SOURCES macro_expand_test.cpp LIBS torva_macro)
torva_test(macro_next_blank_test SOURCES macro_next_blank_test.cpp LIBS torva_macro)
torva_test(text_wrap_test
  SOURCES text_wrap_test.cpp ${PROJECT_SOURCE_DIR}/forms/text_wrap.cpp LIBS torva_macro)
