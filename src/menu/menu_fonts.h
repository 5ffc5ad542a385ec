#pragma once
// The two bitmap fonts of the menus and the on-screen display.

#include <cstdint>

// The 5 x 7 font of the software menu renderer: one glyph for each of the
// characters 32 (space) to 95 (underscore); row r (0 at the top) occupies
// bits 5r to 5r + 4 of the word, bit 4 of each row being the leftmost
// column. The quotation mark, dollar sign, ampersand, asterisk, semicolon, at
// sign, backslash and caret carry the substitute shape.
extern const uint64_t kZelvarFont5x7[64];
// The question-mark-like glyph drawn for characters the table does not hold.
extern const uint64_t kZelvarFont5x7Substitute;
// The glyph of a character below 128: lower-case letters use the upper-case
// glyphs; 96, 123..127 and the control characters the substitute.
uint64_t zelvar_font5x7_glyph(unsigned char c);

// The 8 x 8 font of the on-screen display, the rewind panel and the
// save-state menu panel: the 95 printable ASCII characters (32 to 126), eight
// bytes each, one byte per row from the top, bit 0 the leftmost pixel.
extern const uint8_t kPsxFont8x8[95][8];
// The rows of a character's glyph; characters outside 32..126 give "?".
const uint8_t* psx_font8x8_glyph(unsigned char c);
