# torva_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l])
# Adds a GoogleTest binary whose cases CTest runs one process each, so every test
# starts with a fresh host.
function(torva_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  include(GoogleTest)
  set(props ENVIRONMENT "TORVA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# torva_bench(NAME SOURCES ... LIBS ...): a Google Benchmark program (not a test).
function(torva_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# torva_unit(NAME SOURCES ... [LIBS ...]): a pure unit (no host service of its own) as a
# small static library, linked by the product and by the tests, benchmarks and fuzz targets
# that exercise it. In the fuzz build it has a twin NAME_fuzzing (torva_fuzzing_twin), which
# the fuzz targets link instead.
set(TORVA_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
function(torva_unit name)
  cmake_parse_arguments(U "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${U_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${U_LIBS})
  torva_fuzzing_twin(${name} SOURCES ${U_SOURCES} LIBS ${U_LIBS})
endfunction()

# torva_fuzzing_twin(NAME SOURCES ... [LIBS ...]): in the fuzz build only, the static library
# NAME_fuzzing of SOURCES compiled with the fuzzer's coverage and the sanitizers, so that a
# fuzz target sees and checks the code it tests. LIBS that are the project's own must be
# twins themselves (NAME_fuzzing).
function(torva_fuzzing_twin name)
  cmake_parse_arguments(W "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TORVA_FUZZ)
    return()
  endif()
  add_library(${name}_fuzzing STATIC ${W_SOURCES})
  target_include_directories(${name}_fuzzing PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_fuzzing PUBLIC ${W_LIBS})
  target_compile_options(${name}_fuzzing PRIVATE -fsanitize=fuzzer-no-link ${TORVA_FUZZ_SANITIZERS})
endfunction()

# torva_fuzz(NAME SOURCES ... [UNITS unit ...] [LIBS ...] [RUN]): a libFuzzer target linking
# the fuzzing twins of UNITS (torva_host among them, host/CMakeLists.txt). RUN adds a bounded run over fuzz/corpus/<NAME without _fuzz>/
# as a test of the fuzz build; new inputs go to a corpus folder of the build, so the seeds
# in the source tree stay as they are.
# LIBS are outside libraries only: the project's own code under test comes in through UNITS,
# so none of it is left without coverage and sanitizers.
function(torva_fuzz name)
  cmake_parse_arguments(F "RUN" "" "SOURCES;UNITS;LIBS" ${ARGN})
  foreach(lib ${F_LIBS})
    if(TARGET ${lib})
      get_target_property(imported ${lib} IMPORTED)
      if(NOT imported)
        message(FATAL_ERROR "fuzz target ${name}: ${lib} is the project's own code; name it in "
                            "UNITS, so that its fuzzing twin is linked")
      endif()
    endif()
  endforeach()
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  list(TRANSFORM F_UNITS APPEND _fuzzing)
  target_link_libraries(${name} PRIVATE ${F_UNITS} ${F_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer ${TORVA_FUZZ_SANITIZERS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer ${TORVA_FUZZ_SANITIZERS})
  if(F_RUN)
    string(REGEX REPLACE "_fuzz$" "" seeds ${name})
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${seeds}_corpus)
    add_test(NAME ${name}_run
      COMMAND ${name} -max_total_time=20 -timeout=5
              -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/
              ${CMAKE_CURRENT_BINARY_DIR}/${seeds}_corpus
              ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${seeds})
  endif()
endfunction()

# torva_uses_board(TARGET): a test or program that starts a real torva-bbs: it gets the
# paths of the board, the sysop tool and the source tree, and is built after them and the
# module.
function(torva_uses_board target)
  target_compile_definitions(${target} PRIVATE
    TORVA_BBS_PROGRAM="$<TARGET_FILE:torva-bbs>"
    TORVA_SYSOP_PROGRAM="$<TARGET_FILE:torva-sysop>"
    TORVA_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
  add_dependencies(${target} torva-bbs torva-sysop torva_forms)
endfunction()

# torva_board_test(NAME SOURCES ... LIBS ... [LABELS l]): a GoogleTest binary that starts
# real boards (tests/support/board_process.cpp is linked in, with the message compiler it
# reads message files with).
function(torva_board_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  torva_test(${name} SOURCES ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/board_process.cpp
    LIBS ${T_LIBS} torva_message_compiler LABELS ${T_LABELS})
  torva_uses_board(${name})
endfunction()

# torva_tool_test(NAME TOOLS program:package ... COMMAND ... [TIMEOUT s] [LABELS l]): a test
# that runs outside programs. Where one of TOOLS is not found, the test is still there and
# reports itself skipped with a line that names the missing program and the Debian package
# that provides it. In COMMAND, @program@ stands for the path found.
function(torva_tool_test name)
  cmake_parse_arguments(T "" "TIMEOUT;LABELS" "TOOLS;COMMAND" ${ARGN})
  set(missing "")
  foreach(entry ${T_TOOLS})
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 tool)
    list(GET entry 1 package)
    string(MAKE_C_IDENTIFIER "TORVA_TOOL_${tool}" var)
    find_program(${var} ${tool})
    if(${var})
      list(TRANSFORM T_COMMAND REPLACE "@${tool}@" "${${var}}")
    else()
      list(APPEND missing "${tool} (Debian package ${package})")
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    set(T_COMMAND sh -c "echo '${name} not run: ${missing} not found (scripts/deps.sh installs it)' && exit 77")
  endif()
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  if(T_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
