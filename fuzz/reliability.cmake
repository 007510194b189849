# Outside bytes: the message-file loader (source and compiled file), the telnet input path,
# the form import of the sysop tool.
# Seeds in fuzz/corpus/<name without _fuzz>/; scripts/fuzz.sh runs each target.
add_executable(message_file_fuzz message_file_fuzz.cpp ${PROJECT_SOURCE_DIR}/host/message_compiler.cpp)
target_include_directories(message_file_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(message_file_fuzz PRIVATE -fsanitize=fuzzer,address,undefined
                       -fno-sanitize-recover=undefined)
target_link_options(message_file_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)

# The telnet input path: bytes in, data, lines, echo and negotiation answers out.
if(TARGET PkgConfig::LIBTELNET)
  add_executable(telnet_input_fuzz telnet_input_fuzz.cpp ${PROJECT_SOURCE_DIR}/server/telnet_codec.cpp
                 ${PROJECT_SOURCE_DIR}/server/line_assembler.cpp)
  target_include_directories(telnet_input_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(telnet_input_fuzz PRIVATE PkgConfig::LIBTELNET)
  target_compile_options(telnet_input_fuzz PRIVATE -fsanitize=fuzzer,address,undefined
                         -fno-sanitize-recover=undefined)
  target_link_options(telnet_input_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()

# The sysop tool's form import: a form file from any bytes.
add_executable(form_import_fuzz form_import_fuzz.cpp ${PROJECT_SOURCE_DIR}/server/form_text_file.cpp)
target_include_directories(form_import_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(form_import_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
target_link_options(form_import_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
