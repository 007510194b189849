# The soak program: the board under full load (1,000 callers), a program of its own, not a test.
add_executable(soak_bench soak_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/load_run.cpp
               ${PROJECT_SOURCE_DIR}/tests/crash/crash_board.cpp ${PROJECT_SOURCE_DIR}/tests/support/board_process.cpp)
target_include_directories(soak_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(soak_bench PRIVATE torva_host torva_message_compiler SQLite::SQLite3 Threads::Threads GTest::gtest GTest::gtest_main)
torva_uses_board(soak_bench)
