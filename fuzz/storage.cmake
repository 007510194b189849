# The path rule from any bytes. A bounded run over the corpus is a test of the fuzz build.
add_executable(data_path_fuzz data_path_fuzz.cpp)
target_include_directories(data_path_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(data_path_fuzz PRIVATE torva_host)
target_compile_options(data_path_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(data_path_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/data_path_corpus)
add_test(NAME data_path_fuzz_run
  COMMAND data_path_fuzz -max_total_time=20 -timeout=5
          -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/
          ${CMAKE_CURRENT_BINARY_DIR}/data_path_corpus
          ${CMAKE_CURRENT_SOURCE_DIR}/corpus/data_path)
