# Outside bytes on the SSH side: a public key line as a caller or the sysop gives it.
add_executable(ssh_key_line_fuzz ssh_key_line_fuzz.cpp ${PROJECT_SOURCE_DIR}/server/ssh_host_key.cpp)
target_include_directories(ssh_key_line_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(ssh_key_line_fuzz PRIVATE PkgConfig::LIBSSH)
target_compile_options(ssh_key_line_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
target_link_options(ssh_key_line_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
