# Distribution files from any bytes. A bounded run over the corpus is a test of the fuzz build.
torva_fuzz(distribution_file_fuzz SOURCES distribution_file_fuzz.cpp UNITS torva_distribution_file RUN)
