# The board under load (programs of their own, not tests), each driving a real torva-bbs:
#  load_bench   N telnet callers at once running a scripted session;
#  scale_bench  saturating and human-pace callers against an echo server's floor.
if(TARGET torva-bbs AND TARGET torva-sysop)
  foreach(program load_bench scale_bench)
    add_executable(${program} ${program}.cpp)
    target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR})
    torva_uses_board(${program})
  endforeach()
endif()

# SSH beside telnet on one board: set-up rate, per-line CPU, callers at human pace.
if(TARGET torva-bbs AND TARGET torva-sysop)
  add_executable(ssh_bench ssh_bench.cpp)
  target_include_directories(ssh_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(ssh_bench PRIVATE PkgConfig::LIBSSH Threads::Threads)
  torva_uses_board(ssh_bench)
endif()
