# The macro engine and wrapping: expand_text_fuzz, next_blank_fuzz, wrap_text_fuzz, each with
# its seed corpus in fuzz/corpus/<name without _fuzz>/ (run by scripts/fuzz.sh).
torva_fuzz(expand_text_fuzz SOURCES expand_text_fuzz.cpp UNITS torva_macro)
torva_fuzz(next_blank_fuzz SOURCES next_blank_fuzz.cpp UNITS torva_macro)
torva_fuzz(wrap_text_fuzz SOURCES wrap_text_fuzz.cpp UNITS torva_text_wrap)
