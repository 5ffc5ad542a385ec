#pragma once
// The software rasteriser: draws every GPU primitive into the 16-bit guest
// VRAM (1024 x 512 pixels, bits 0-4 red, 5-9 green, 10-14 blue, bit 15 the
// mask bit), and again into a hi-res copy of VRAM when an internal scale of 2
// to 4 is set. It is the "software" renderer back end, and the exact 1x
// picture the OpenGL and Vulkan back ends keep beside their own drawing: they
// call the sw_* operations below directly.
//
// Coordinates are VRAM pixels with the drawing offset already added. Colours
// of the flat, Gouraud, rectangle, line and fill operations are 16-bit pixel
// words; the shaded textured triangle takes 24-bit 0xBBGGRR colours. One
// thread drives the rasteriser at a time; callers serialise access.

#include <cstdint>

#include "gpu/gpu_render.h"

// The software back end ("software"): the table current at program load and
// the fallback of gr_set_backend.
extern const RendererBackend SW_BACKEND;

// One drawing pass's target: VRAM, the hi-res buffer or a wide surface.
struct RasterTarget {
  uint16_t* pixels;  // first pixel; rows of `width` pixels
  int width, height;
  int row_divisor;  // target rows per VRAM row
  int skip_parity;  // rows with (row / row_divisor) & 1 == skip_parity are not drawn; -1 none
  int clip_x1, clip_y1, clip_x2, clip_y2;  // inclusive
};

// ---- Binding and state ----
void sw_renderer_init(uint16_t* vram);
void sw_renderer_rebind_vram(uint16_t* vram);
int sw_renderer_set_scale(int scale);
int sw_renderer_scale();
void sw_set_faithful_authority(int on);
int sw_faithful_authority();
// How pixels are drawn, every level drawing the same pixels: 0 the per-pixel
// reference loops, 1 whole-span kernels (SSE2), 2 the span kernels with AVX2
// float stages. The default is the best level the CPU runs (PSX_SW_SPANS "0"
// or "1" asks for a lower one). Setting a level the CPU cannot run takes the
// best one below it; returns the level now in use.
int sw_set_span_kernels(int level);
int sw_span_kernels();
void sw_set_texture_filter(int on);
int sw_texture_filter();
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set, int check);
void sw_set_texture_window(uint32_t word);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t x2, int32_t y2);
void sw_set_perspective_triangle(int valid, float q0, float q1, float q2);
// Perspective requests accepted since load.
int sw_perspective_triangle_count();
void sw_set_draw_area(int x1, int y1, int x2, int y2);
void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void sw_set_draw_offset(int x, int y);

// ---- Primitives ----
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, int clut_x, int clut_y, int tpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, int clut_x, int clut_y, int tpage, int raw);
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void sw_draw_textured_rect(int x, int y, int w, int h, int u0, int v0, int clut_x, int clut_y,
                           int tpage);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  int clut_x, int clut_y, int tpage);
void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
// Flat rectangles drawn and redraws skipped by the repeat cache (null: nothing).
void sw_flat_rect_repeat_stats(uint64_t* out_two);

// ---- Fills, copies, pixels and transfers (VRAM and the hi-res buffer) ----
void sw_fill_rect(int x, int y, int w, int h, uint16_t colour);
void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void sw_vram_write(int x, int y, uint16_t value);
uint16_t sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);

// ---- VRAM rules the GPU back ends follow beside the rasteriser ----
// A copy runs row by row (sw_copy_rect): a back end that copies a block of
// rows at once copies this many rows a block, so every row it reads is
// already final (coordinates wrapped, 1 <= w <= 1024, h >= 1).
int sw_copy_rows_per_block(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
// A rectangle at (x & 1023, y & 511), w <= 1024 and h <= 512, split where it
// wraps past column 1023 and line 511: the rectangle's own part, the part
// wrapped in columns, in lines, in both; (ox, oy) is a piece's first pixel
// inside the rectangle. Returns the count (0 when w or h < 1).
struct SwVramPiece {
  int x, y, w, h, ox, oy;
};
int sw_vram_wrap_pieces(int x, int y, int w, int h, SwVramPiece out[4]);
// The displayed 24-bit picture's band of VRAM words (fw x fh from (x0, y0),
// its inclusive corners clipped at the VRAM edge); false when empty.
bool sw_depth24_scanout_band(int* x0, int* y0, int* x1, int* y1, int* fw, int* fh);
// A CPU transfer that writes a movie frame into the displayed 24-bit
// picture: larger than 256 in either side, over the band, and about its size.
bool sw_transfer_is_depth24_frame(int x, int y, int w, int h);

// ---- Display output: 0xAARRGGBB pixels, pitch in bytes; pixel count ----
int sw_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h);
int sw_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h);

// ---- Native-wide surfaces ----
void sw_wide_configure(int wide_w, int wide_off);
int sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void sw_wide_set_target(int base);
void sw_wide_disable_target();
void sw_wide_clear(int base, int y, int h, uint16_t colour);
void sw_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides);
int sw_render_wide_display(uint32_t* dst, int pitch, int base, int y, int h);
int sw_wide_dump_full(uint32_t* dst, int capacity, int* out_w, int* out_h, int base);
int sw_wide_feedback_rect(int base, int src_x, int src_y, int dst_x, int dst_y, int w, int h,
                          int r, int g, int b, int raw);
// The same with the blending given: semi 0..3 blends every copied pixel with
// that formula, a negative semi copies opaquely.
int sw_wide_feedback_rect_semi(int base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                               int b, int raw, int semi);
int sw_wide_width();
// A 16 x 16 textured tile drawn into the current wide surface at (x, y) of
// VRAM, clipped to the 240 rows of the frame at row_base; colour 0xBBGGRR
// modulates it (or raw draws it unmodulated), semi and semi_mode blend it.
// The modulation, raw flag and blending stay set afterwards.
void sw_wide_emit_tile(int row_base, int x, int y, int u0, int v0, int clut_x, int clut_y, int tpage,
                       uint32_t colour, int semi, int semi_mode, int raw);
// The backdrop stretch counts of the last finished frame: wide-pass
// primitives that asked (prims) and those stretched (applied).
void sw_wide_backdrop_counts(int* applied, int* prims);
// 1 while a wide surface is current, with its base and the side margin.
int sw_wide_current(int* base, int* off);

// ---- Texel fetch (also used by the tests) ----
// The texel at (u, v), 0-255, of the page `tpage` with the palette at
// (clut_x, clut_y), through the texture window in force; always read from the
// bound VRAM.
uint16_t texel_fetch(int u, int v, int tpage, int clut_x, int clut_y);
// The bilinear sample at texel coordinates (u, v); 0 when the nearest texel
// is transparent.
uint16_t texel_fetch_bilinear(int tpage, int clut_x, int clut_y, float u, float v);
