# The macro engine and text wrapping.
foreach(name macro_table macro_expand macro_next_blank)
  torva_test(${name}_test SOURCES ${name}_test.cpp LIBS torva_macro)
endforeach()
torva_test(text_wrap_test SOURCES text_wrap_test.cpp LIBS torva_text_wrap torva_macro)
