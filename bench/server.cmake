# The board under load (programs of their own, not tests), each driving a real torva-bbs:
#  load_bench   N telnet callers at once running a scripted session;
#  scale_bench  saturating and human-pace callers against an echo server's floor.
foreach(program load_bench scale_bench)
  add_executable(${program} ${program}.cpp)
  target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR})
  torva_uses_board(${program})
endforeach()
# scale_bench writes its paging callers' accounts itself, through the host's storage.
target_link_libraries(scale_bench PRIVATE torva_host)

# SSH beside telnet on one board: set-up rate, per-line CPU, callers at human pace.
add_executable(ssh_bench ssh_bench.cpp)
target_include_directories(ssh_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(ssh_bench PRIVATE PkgConfig::LIBSSH Threads::Threads)
torva_uses_board(ssh_bench)

# A short browser-terminal run of scale_bench, whose prompts come in colour: it must see
# them and end (it waited forever for the plain prompt), and fail within seconds otherwise.
add_test(NAME scale_bench_web_run_sees_coloured_prompts COMMAND scale_bench --seconds 1 web-saturate:2 web-pace:2)
set_tests_properties(scale_bench_web_run_sees_coloured_prompts PROPERTIES TIMEOUT 60 ENVIRONMENT TORVA_BENCH_WAIT_S=5)
