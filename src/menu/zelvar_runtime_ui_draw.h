#pragma once
// The software menu renderer's drawing routines, for other panels drawn in
// the same look. Pixels are 0xAARRGGBB words in rows of `stride` bytes; every
// routine clips to the frame and writes only opaque pixels.

#include <cstddef>
#include <cstdint>

struct ZelvarRuntimeUi;

namespace zelvar_sw {

// Fills a rectangle with 0xRRGGBB: alpha 255 writes the colour, any other
// alpha blends each channel as (colour * alpha + old * (255 - alpha)) / 255.
void rect(uint32_t* pixels, int width, int height, int stride, int x, int y, int w, int h,
          uint32_t colour, int alpha);
// Four opaque bands of `thickness` inside the rectangle.
void outline(uint32_t* pixels, int width, int height, int stride, int x, int y, int w, int h,
             int thickness, uint32_t colour);
// Draws text in the 5 x 7 font from (x, y), each glyph pixel a scale x scale
// block, advancing 6 * scale a glyph; stops at the first glyph whose right
// edge would pass `right_limit`. UTF-8 text is drawn as the font's cells
// (menu_font_cells): other characters as their glyphs or ASCII forms.
void draw_text(uint32_t* pixels, int width, int height, int stride, int x, int y, int scale,
               uint32_t colour, const char* text, int right_limit);
// The width draw_text gives `text`: 6 * scale per cell.
int text_width(const char* text, int scale);
// The model's toast, centred at the top.
void render_toast_argb(const ZelvarRuntimeUi* ui, uint32_t* pixels, int width, int height,
                       int stride, int scale);

}  // namespace zelvar_sw
