# Power cuts: a durable board with the power_cut_shim preloaded, its data directory cut
# back to what a disk would hold after a power failure, started again and checked. Not
# in the sanitizer build: a preloaded library before the sanitizer's runtime is refused.
if(NOT TORVA_SANITIZE)
  add_library(torva_power_cut_shim SHARED power_cut/power_cut_shim.c)
  target_include_directories(torva_power_cut_shim PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(torva_power_cut_shim PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
  torva_board_test(power_cut_test
    SOURCES power_cut/power_cut_test.cpp power_cut/power_cut.cpp crash/crash_board.cpp
    LIBS torva_host SQLite::SQLite3 LABELS crash)
  target_compile_definitions(power_cut_test PRIVATE
    TORVA_POWER_CUT_SHIM="$<TARGET_FILE:torva_power_cut_shim>")
  add_dependencies(power_cut_test torva_power_cut_shim)
endif()
