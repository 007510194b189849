# The board under load (programs of their own, not tests), each driving a real torva-bbs:
#  load_bench   N telnet callers at once running a scripted session;
#  scale_bench  saturating and human-pace callers against an echo server's floor.
if(TARGET torva-bbs AND TARGET torva-sysop)
  foreach(program load_bench scale_bench)
    add_executable(${program} ${program}.cpp)
    target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${program} PRIVATE
      TORVA_BBS_PROGRAM="$<TARGET_FILE:torva-bbs>"
      TORVA_SYSOP_PROGRAM="$<TARGET_FILE:torva-sysop>")
    add_dependencies(${program} torva-bbs torva-sysop torva_forms)
  endforeach()
endif()
