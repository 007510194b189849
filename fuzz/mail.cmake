# Mail from outside: any bytes as an internet message, and as a header value.
torva_fuzz(mime_message_fuzz SOURCES mime_message_fuzz.cpp UNITS torva_mime)
