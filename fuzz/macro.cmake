# The macro engine and wrapping: expand_text_fuzz, next_blank_fuzz, wrap_text_fuzz, each with
# its seed corpus in fuzz/corpus/<name without _fuzz>/ (run by scripts/fuzz.sh).
foreach(target expand_text next_blank wrap_text)
  set(sources ${target}_fuzz.cpp)
  if(target STREQUAL "wrap_text")
    list(APPEND sources ${PROJECT_SOURCE_DIR}/forms/text_wrap.cpp)
  else()
    list(APPEND sources ${PROJECT_SOURCE_DIR}/macro/macro_table.cpp
         ${PROJECT_SOURCE_DIR}/macro/expand_text.cpp ${PROJECT_SOURCE_DIR}/macro/next_blank.cpp)
  endif()
  add_executable(${target}_fuzz ${sources})
  target_include_directories(${target}_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${target}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined
                         -fno-sanitize-recover=undefined)
  target_link_options(${target}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endforeach()
