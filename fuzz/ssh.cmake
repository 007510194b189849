# Outside bytes on the SSH side: a public key line as a caller or the sysop gives it.
torva_fuzz(ssh_key_line_fuzz SOURCES ssh_key_line_fuzz.cpp UNITS torva_ssh_host_key)
