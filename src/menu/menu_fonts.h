#pragma once
// The two bitmap fonts of the menus and the on-screen display, and the cells
// texts are drawn with.
//
// Texts are UTF-8; the fonts draw cells, one byte each: bytes 32..126 are the
// ASCII characters and bytes from 128 the extra glyphs of characters beyond
// ASCII (dashes, the ellipsis, arrows, signs, the controller's button
// shapes). `menu_font_cells` turns a text into the cells a font draws, so
// every character a text holds comes out as a glyph or a faithful ASCII form
// (accented letters as their base letters, "(C)" for the copyright sign),
// never as a row of "?".

#include <cstddef>
#include <cstdint>
#include <string>

// The 5 x 7 font of the software menu renderer: one glyph for each of the
// characters 32 (space) to 95 (underscore); row r (0 at the top) occupies
// bits 5r to 5r + 4 of the word, bit 4 of each row being the leftmost
// column.
extern const uint64_t kZelvarFont5x7[64];
// The question-mark-like glyph drawn for cells the font does not hold.
extern const uint64_t kZelvarFont5x7Substitute;
// The glyph of a cell: lower-case letters use the upper-case glyphs, 96 and
// 123..126 their own shapes, extra glyphs theirs; control characters and
// cells the font lacks the substitute.
uint64_t zelvar_font5x7_glyph(unsigned char c);

// The 8 x 8 font of the on-screen display, the rewind panel and the
// save-state menu panel: the 95 printable ASCII characters (32 to 126), eight
// bytes each, one byte per row from the top, bit 0 the leftmost pixel.
extern const uint8_t kPsxFont8x8[95][8];
// The rows of a cell's glyph: ASCII 32..126 and the extra glyphs; any other
// cell gives "?".
const uint8_t* psx_font8x8_glyph(unsigned char c);

enum class MenuFont { k8x8, k5x7 };

// Converts UTF-8 `text` (null as empty) to the cells `font` draws: ASCII as
// is, every other character as its extra glyph or, where the font has none,
// its ASCII form; a character with neither, and each malformed byte, one "?".
// Writes at most size - 1 cells and a terminating 0 (nothing when size is 0);
// returns the number of cells the whole text takes.
size_t menu_font_cells(MenuFont font, const char* text, char* out, size_t size);
std::string menu_font_cells(MenuFont font, const char* text);
// Whether `font` draws the character `code_point` as a glyph or an ASCII
// form (characters below 32 are not drawn: false).
bool menu_font_covers(MenuFont font, uint32_t code_point);

// The length of `text` (null as empty) cut to at most `max_bytes` bytes,
// before a character that would not fit whole.
size_t menu_text_cut(const char* text, size_t max_bytes);

// One line of a wrapped text: `length` cells from `start`.
struct MenuFontLine {
  const char* start;
  int length;
};
// Breaks `cells` into at most `max_lines` lines of at most `width` cells
// (width below 1 counts as 1): at spaces where it can, the spaces at a break
// dropped and a line's own spacing kept, and inside a word longer than a line
// after `width` cells. Returns the number of lines; `rest` (optional) gets
// what did not fit, an empty string when everything did.
int menu_font_wrap(const char* cells, int width, MenuFontLine* lines, int max_lines,
                   const char** rest);
