# The path rule from any bytes. A bounded run over the corpus is a test of the fuzz build.
torva_fuzz(data_path_fuzz SOURCES data_path_fuzz.cpp UNITS torva_host RUN)
