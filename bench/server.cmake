# The board under load: N telnet callers at once (a program of its own, not a test).
if(TARGET torva-bbs AND TARGET torva-sysop)
  add_executable(load_bench load_bench.cpp)
  target_include_directories(load_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(load_bench PRIVATE
    TORVA_BBS_PROGRAM="$<TARGET_FILE:torva-bbs>"
    TORVA_SYSOP_PROGRAM="$<TARGET_FILE:torva-sysop>")
  add_dependencies(load_bench torva-bbs torva-sysop torva_forms)
endif()
# The board at scale against an echo server's floor, measured in the same run.
if(TARGET torva-bbs AND TARGET torva-sysop)
  add_executable(scale_bench scale_bench.cpp)
  target_include_directories(scale_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(scale_bench PRIVATE
    TORVA_BBS_PROGRAM="$<TARGET_FILE:torva-bbs>"
    TORVA_SYSOP_PROGRAM="$<TARGET_FILE:torva-sysop>")
  add_dependencies(scale_bench torva-bbs torva-sysop torva_forms)
endif()
