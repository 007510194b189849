# The board under load: N telnet callers at once (a program of its own, not a test).
if(TARGET torva-bbs AND TARGET torva-sysop)
  add_executable(load_bench load_bench.cpp)
  target_compile_definitions(load_bench PRIVATE
    TORVA_BBS_PROGRAM="$<TARGET_FILE:torva-bbs>"
    TORVA_SYSOP_PROGRAM="$<TARGET_FILE:torva-sysop>")
  add_dependencies(load_bench torva-bbs torva-sysop torva_forms)
endif()
