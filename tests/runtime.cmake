# The dialogue runtime, against the recording host (never the real one).
torva_test(runtime_switch_test SOURCES runtime_switch_test.cpp LIBS torva_runtime)
torva_test(runtime_dialogue_test
  SOURCES runtime_dialogue_test.cpp support/runtime_test_host.cpp LIBS torva_runtime)
