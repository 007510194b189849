# Distribution files from any bytes. A bounded run over the corpus is a test of the fuzz build.
add_executable(distribution_file_fuzz distribution_file_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/forms/distribution_file.cpp)
target_include_directories(distribution_file_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(distribution_file_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(distribution_file_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
# New inputs go to a corpus folder of the build; the seeds in the source tree stay as they are.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/distribution_file_corpus)
add_test(NAME distribution_file_fuzz_run
  COMMAND distribution_file_fuzz -max_total_time=20 -timeout=5
          -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/
          ${CMAKE_CURRENT_BINARY_DIR}/distribution_file_corpus
          ${CMAKE_CURRENT_SOURCE_DIR}/corpus/distribution_file)
