# The board under load: N telnet callers at once (a program of its own, not a test).
if(TARGET torva-bbs AND TARGET torva-sysop)
  add_executable(load_bench load_bench.cpp)
  target_compile_definitions(load_bench PRIVATE
    TORVA_BBS_PROGRAM="$<TARGET_FILE:torva-bbs>"
    TORVA_SYSOP_PROGRAM="$<TARGET_FILE:torva-sysop>")
  add_dependencies(load_bench torva-bbs torva-sysop torva_forms)
endif()

# SSH beside telnet on one board: set-up rate, per-line CPU, callers at human pace.
if(TARGET torva-bbs AND TARGET torva-sysop)
  add_executable(ssh_bench ssh_bench.cpp)
  target_link_libraries(ssh_bench PRIVATE PkgConfig::LIBSSH Threads::Threads)
  target_compile_definitions(ssh_bench PRIVATE
    TORVA_BBS_PROGRAM="$<TARGET_FILE:torva-bbs>"
    TORVA_SYSOP_PROGRAM="$<TARGET_FILE:torva-sysop>")
  add_dependencies(ssh_bench torva-bbs torva-sysop torva_forms)
endif()
