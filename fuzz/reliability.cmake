# Outside bytes: the message-file loader (source and compiled file), the telnet input path
# (bytes in, data, lines, echo and negotiation answers out), the form import of the sysop
# tool. Seeds in fuzz/corpus/<name without _fuzz>/; scripts/fuzz.sh runs each target.
torva_fuzz(message_file_fuzz SOURCES message_file_fuzz.cpp UNITS torva_message_compiler)
torva_fuzz(telnet_input_fuzz SOURCES telnet_input_fuzz.cpp UNITS torva_telnet_input)
torva_fuzz(form_import_fuzz SOURCES form_import_fuzz.cpp UNITS torva_form_text_file)
# The full-screen editor as the board drives it: any starting text, any keys, the save into
# a buffer of the capacity. A bounded run over the corpus is a test of the fuzz build.
torva_fuzz(screen_editor_fuzz SOURCES screen_editor_fuzz.cpp UNITS torva_screen_editor RUN)
