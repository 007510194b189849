// Re-flowing expanded text to the recipient's screen.
//
// Expansion marks every inserted value with bit 7 of its first byte; wrap_text clears
// every mark and re-flows only from a marked line to the end of its paragraph. It works
// in place: the text keeps its length, bytes change only by a CR becoming a space, a
// space becoming a CR, or bit 7 being cleared (a byte that would become a control byte
// other than CR or TAB becomes '?': 0x80 would be a NUL that cuts the text short, 0x9B an ESC
// for the recipient's terminal). Width arithmetic is unsigned 16-bit.
#pragma once

#include <cstdint>

// Bytes from line up to its CR or terminator (a 0x8D byte does not end it), as 16-bit.
uint16_t line_length(const char* line);
// Clears bit 7 of every byte of the line; 1 if any byte had it, else 0.
int16_t clear_marks(char* line);
// Rightmost space at a position from 1 to limit of the line of length bytes ending at
// end; nullptr when there is none.
char* find_break(char* end, uint16_t length, uint16_t limit);
// Clears every mark and re-flows each marked paragraph to width columns, in place.
void wrap_text(char* text, uint16_t width);
