# The host core: channels, input, output, message files, event loop, editor, upload;
# and the scripted host that scenario tests of every area link.
add_library(torva_scripted_host STATIC ${CMAKE_CURRENT_LIST_DIR}/support/scripted_host.cpp)
target_include_directories(torva_scripted_host PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(torva_scripted_host PUBLIC torva_host torva_message_compiler torva_forms_static GTest::gtest)
target_compile_definitions(torva_scripted_host PRIVATE TORVA_SOURCE_DIR_DEFAULT="${PROJECT_SOURCE_DIR}"
  TORVA_HAVE_FORMS=1)

# Each with the tiny module that records the host's calls.
foreach(name input messages event_loop editor_upload audit screen_width)
  torva_test(host_core_${name}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_core_${name}_test.cpp ${CMAKE_CURRENT_LIST_DIR}/support/tiny_module.cpp
    LIBS torva_scripted_host LABELS hostcore)
endforeach()

# The shared host exports its public headers' services and none of its internals.
add_test(NAME host_exports_only_its_interface
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DHOST=$<TARGET_FILE:torva_host>
          -P ${CMAKE_CURRENT_LIST_DIR}/support/host_exports.cmake)
set_tests_properties(host_exports_only_its_interface PROPERTIES LABELS hostcore)
