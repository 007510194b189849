# The host core: channels, input, output, message files, event loop, editor, upload;
# and the scripted host that scenario tests of every area link.
add_library(torva_scripted_host STATIC ${CMAKE_CURRENT_LIST_DIR}/support/scripted_host.cpp)
target_include_directories(torva_scripted_host PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(torva_scripted_host PUBLIC torva_host GTest::gtest)
target_compile_definitions(torva_scripted_host PRIVATE TORVA_SOURCE_DIR_DEFAULT="${PROJECT_SOURCE_DIR}")
if(TARGET torva_forms_static)
  target_link_libraries(torva_scripted_host PUBLIC torva_forms_static)
  target_compile_definitions(torva_scripted_host PRIVATE TORVA_HAVE_FORMS=1)
endif()

# Each with the tiny module that records the host's calls.
foreach(name input messages event_loop editor_upload audit screen_width)
  torva_test(host_core_${name}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_core_${name}_test.cpp ${CMAKE_CURRENT_LIST_DIR}/support/tiny_module.cpp
    LIBS torva_scripted_host LABELS hostcore)
endforeach()
