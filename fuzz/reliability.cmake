# Loaders of outside bytes: the message-file loader (source and compiled file).
# Seeds in fuzz/corpus/<name without _fuzz>/; scripts/fuzz.sh runs each target.
add_executable(message_file_fuzz message_file_fuzz.cpp ${PROJECT_SOURCE_DIR}/host/message_compiler.cpp)
target_include_directories(message_file_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(message_file_fuzz PRIVATE -fsanitize=fuzzer,address,undefined
                       -fno-sanitize-recover=undefined)
target_link_options(message_file_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
