# Benchmarks of the dialogue runtime (run them from the release preset).
torva_bench(context_switch_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/context_switch_bench.cpp
  LIBS torva_runtime)
# The comparison with Boost.Context's fcontext links its static library, so both
# switches are reached by a direct call.
find_path(BOOST_FCONTEXT_INCLUDE boost/context/detail/fcontext.hpp)
find_library(BOOST_CONTEXT_LIBRARY NAMES libboost_context.a boost_context)
if(BOOST_FCONTEXT_INCLUDE AND BOOST_CONTEXT_LIBRARY)
  target_compile_definitions(context_switch_bench PRIVATE TORVA_BENCH_FCONTEXT=1)
  target_include_directories(context_switch_bench PRIVATE ${BOOST_FCONTEXT_INCLUDE})
  target_link_libraries(context_switch_bench PRIVATE ${BOOST_CONTEXT_LIBRARY})
endif()
torva_bench(dialogue_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dialogue_bench.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/runtime_test_host.cpp
  LIBS torva_runtime SQLite::SQLite3)
