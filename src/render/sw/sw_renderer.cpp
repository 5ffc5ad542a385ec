// Seam: the software rasteriser is not built yet. Until it is, the software
// table binds VRAM and keeps its drawing area, and does the VRAM-direct work
// the GPU relies on (pixel reads and writes, transfers, fills, copies and the
// plain 15-bit scan-out); primitives are not rasterised and the wide surfaces
// do not exist.
#include "render/sw/sw_renderer.h"

#include <cstring>

namespace {

// Binds a caller-owned 1024 x 512 array of 16-bit pixels and does the fills, copies, transfers,
// single-pixel accesses and ARGB scan-out straight on it. SW_BACKEND at the end hands these
// functions out as a table, so control arrives through its entries or by direct calls. The bound
// pointer and the drawing area are the only state, and sw_renderer_init must set the pointer
// first: until then writes do nothing and reads give 0. Coordinates wrap at the VRAM edges instead
// of being clipped; the drawing area is only stored and handed back.
uint16_t* g_vram = nullptr;
int g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = 1023, g_clip_y2 = 511;

// Keeps the pointer without copying or clearing the pixels, so the array must outlive its use
// here. Binding again also resets the drawing area to the whole of VRAM.
void sw_renderer_init(uint16_t* vram) {
  g_vram = vram;
  g_clip_x1 = 0;
  g_clip_y1 = 0;
  g_clip_x2 = 1023;
  g_clip_y2 = 511;
}
int sw_renderer_set_scale(int) { return 1; }
int sw_renderer_scale() { return 1; }
void sw_set_texture_filter(int) {}
int sw_texture_filter() { return 0; }
void sw_set_semi_transparency(int, int) {}
void sw_set_mask_bits(int, int) {}
void sw_set_texture_window(uint32_t) {}
void sw_set_color_modulation(int, int, int, int) {}
void sw_set_precise_triangle(int, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void sw_set_perspective_triangle(int, float, float, float) {}

// Wraps each pixel on its own: x = 1020 with w = 8 fills columns 1020-1023 and then 0-3 of the
// same row. A zero or negative size needs no test, since the loops then never run. Neither the
// drawing area nor mask bits affect it.
void sw_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  if (!g_vram) return;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) g_vram[((y + j) & 511) * 1024 + ((x + i) & 1023)] = colour;
}

// Each pixel is stored before the next one is read, top row first and left to right. With
// overlapping rectangles the order shows: a copy one column to the right on the same row repeats
// the first source pixel along it.
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (!g_vram || w <= 0 || h <= 0) return;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      g_vram[((dy + j) & 511) * 1024 + ((dx + i) & 1023)] =
          g_vram[((sy + j) & 511) * 1024 + ((sx + i) & 1023)];
}

void sw_draw_flat_triangle(int, int, int, int, int, int, uint16_t) {}
void sw_draw_gouraud_triangle(int, int, uint16_t, int, int, uint16_t, int, int, uint16_t) {}
void sw_draw_textured_triangle(int, int, int, int, int, int, int, int, int, int, int, int, int,
                               int, int) {}
void sw_draw_shaded_textured_triangle(int, int, int, int, uint32_t, int, int, int, int, uint32_t,
                                      int, int, int, int, uint32_t, int, int, int, int) {}
void sw_draw_flat_rect(int, int, int, int, uint16_t) {}
void sw_draw_textured_rect(int, int, int, int, int, int, int, int, int) {}
void sw_draw_textured_rect_scaled(int, int, int, int, int, int, int, int, int, int, int) {}
void sw_draw_line(int, int, int, int, uint16_t) {}
void sw_draw_shaded_line(int, int, uint16_t, int, int, uint16_t) {}

// Widens 5-bit channels to 8 bits by repeating the top bits at the bottom, so 0 stays 0, 16
// becomes 132 and 31 becomes 255. Bit 15 is dropped and alpha is always 0xFF.
uint32_t to_argb(uint16_t p) {
  const uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
  return 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
}

// Returns the number of pixels written, or 0 when nothing could be drawn.
int sw_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h) {
  if (!g_vram || !dst || w <= 0 || h <= 0) return 0;
  for (int j = 0; j < h; ++j) {
    // The pitch counts bytes, not pixels, so the row address is worked out on a byte pointer
    // before it is used as 32-bit pixels.
    auto* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) +
                                            static_cast<long>(j) * pitch);
    for (int i = 0; i < w; ++i) row[i] = to_argb(g_vram[((y + j) & 511) * 1024 + ((x + i) & 1023)]);
  }
  return w * h;
}

// The masks also bring negative coordinates into range: x = -1 lands in column 1023.
void sw_vram_write(int x, int y, uint16_t pixel) {
  if (g_vram) g_vram[(y & 511) * 1024 + (x & 1023)] = pixel;
}
uint16_t sw_vram_read(int x, int y) { return g_vram ? g_vram[(y & 511) * 1024 + (x & 1023)] : 0; }

// The source is packed with no gap between rows: with w = 3, column 2 of row 1 is src[5]. It must
// hold w * h words, also where the target wraps.
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  if (!g_vram || !src || w <= 0 || h <= 0) return;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      g_vram[((y + j) & 511) * 1024 + ((x + i) & 1023)] = src[j * w + i];
}

void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  if (!g_vram || !dst || w <= 0 || h <= 0) return;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      dst[j * w + i] = g_vram[((y + j) & 511) * 1024 + ((x + i) & 1023)];
}

// The corners are inclusive, as the initial 1023 and 511 show, and are stored without ordering or
// clamping.
void sw_set_draw_area(int l, int t, int r, int b) {
  g_clip_x1 = l;
  g_clip_y1 = t;
  g_clip_x2 = r;
  g_clip_y2 = b;
}
// A null pointer skips that one value, so a caller can ask for a single edge.
void sw_get_draw_area(int* l, int* t, int* r, int* b) {
  if (l) *l = g_clip_x1;
  if (t) *t = g_clip_y1;
  if (r) *r = g_clip_x2;
  if (b) *b = g_clip_y2;
}
void sw_set_draw_offset(int, int) {}
void sw_wide_configure(int, int) {}
int sw_wide_set_view(int, int, int, int) { return 0; }
void sw_wide_set_target(int) {}
void sw_wide_disable_target() {}
void sw_wide_clear(int, int, int, uint16_t) {}
void sw_wide_clear_margins(int, int, int, uint16_t, int) {}
int sw_render_wide_display(uint32_t*, int, int, int, int) { return 0; }
int sw_wide_dump_full(uint32_t*, int, int*, int*, int) { return 0; }
int sw_wide_feedback_rect(int, int, int, int, int, int, int, int, int, int, int) { return 0; }

}  // namespace

// The entries are matched to the RendererBackend fields by position, so they must stay in the
// order of that declaration; two neighbours of the same signature would swap without a compile
// error.
const RendererBackend SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    nullptr,  // set_dither: the software rasteriser never dithers
    nullptr,  // set_skip_field: the rasteriser asks for the skipped row itself
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display,  // hi-res output is the 1x picture at scale 1
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_view,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
    nullptr,  // set_depth_triangle
    nullptr,  // hd_texture_note
    nullptr,  // vram_upload_open
    sw_wide_feedback_rect,
    nullptr,  // display_mode_changed
};

int sw_perspective_triangle_count() { return 0; }
