#pragma once
// The renderer operation table and its dispatch.
//
// Every drawing, transfer and display operation of the emulated GPU reaches a
// back end through `RendererBackend`: a name followed by 46 operations in a
// fixed slot order. The GPU never calls a table itself; it calls the `gr_*`
// dispatchers below, which pick the current table, skip optional operations a
// back end leaves empty, keep the undrawn interlace field in step with the
// back end, and tell the HD texture session about uploads, copies and draws.
//
// Coordinates handed to the draw operations already include the drawing
// offset. Colours are 15-bit guest colours (bit 15 the mask bit) except the
// shaded textured triangle's, which are 24-bit 0xBBGGRR words.

#include <cstdint>

struct RendererBackend {
  const char* name;  // "software", "opengl" (both OpenGL tables), "vulkan"
  // Slots 1-13: binding, scale, filter and per-primitive state.
  void (*init)(uint16_t* vram);
  int (*set_scale)(int scale);
  int (*scale)();
  void (*set_texture_filter)(int mode);
  int (*texture_filter)();
  void (*set_semi_transparency)(int enabled, int mode);
  void (*set_mask_bits)(int set, int check);
  void (*set_texture_window)(uint32_t value);
  void (*set_color_modulation)(int r, int g, int b, int raw);
  void (*set_precise_triangle)(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                               int32_t x2, int32_t y2);  // optional
  void (*set_perspective_triangle)(int valid, float w0, float w1, float w2);  // optional
  void (*set_dither)(int on);                                                 // optional
  void (*set_skip_field)(int parity);                                         // optional
  // Slots 14-24: fills, copies and primitives.
  void (*fill_rect)(int x, int y, int w, int h, uint16_t colour);
  void (*copy_rect)(int sx, int sy, int dx, int dy, int w, int h);
  void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
  void (*draw_gouraud_triangle)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                                int y2, uint16_t c2);
  void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                                 int x2, int y2, int u2, int v2, int clut_x, int clut_y,
                                 int page);
  void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t c0, int x1,
                                        int y1, int u1, int v1, uint32_t c1, int x2, int y2,
                                        int u2, int v2, uint32_t c2, int clut_x, int clut_y,
                                        int page, int raw);
  void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t colour);
  void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                             int page);
  void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                    int clut_x, int clut_y, int page);
  void (*draw_line)(int x0, int y0, int x1, int y1, uint16_t colour);
  void (*draw_shaded_line)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
  // Slots 25-33: scan-out, pixel access and the drawing area. The render
  // operations return the number of pixels written; pitch is in bytes.
  int (*render_display)(uint32_t* dst, int pitch, int x, int y, int w, int h);
  int (*render_display_hires)(uint32_t* dst, int pitch, int x, int y, int w, int h);
  void (*vram_write)(int x, int y, uint16_t pixel);
  uint16_t (*vram_read)(int x, int y);
  void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t* src);
  void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* dst);
  void (*set_draw_area)(int left, int top, int right, int bottom);
  void (*get_draw_area)(int* left, int* top, int* right, int* bottom);
  void (*set_draw_offset)(int x, int y);
  // Slots 34-41: wide surfaces of the widescreen renderer (optional).
  void (*wide_configure)(int width, int offset);
  int (*wide_set_view)(int a, int b, int c, int d);
  void (*wide_set_target)(int base);
  void (*wide_disable_target)();
  void (*wide_clear)(int base, int y, int h, uint16_t colour);
  void (*wide_clear_margins)(int base, int y, int h, uint16_t colour, int sides);
  int (*render_wide_display)(uint32_t* dst, int pitch, int base, int y, int h);
  int (*wide_dump_full)(uint32_t* dst, int capacity, int* out_w, int* out_h, int base);
  // Slots 42-46 (optional).
  void (*set_depth_triangle)(int valid, float w0, float w1, float w2);
  void (*hd_texture_note)(int kind, int x, int y, int w, int h, int a, int b);
  void (*vram_upload_open)(int open);
  int (*wide_feedback_rect)(int base, int src_x, int src_y, int dst_x, int dst_y, int w, int h,
                            int r, int g, int b, int raw);
  void (*display_mode_changed)();
};

// HD texture note kinds.
inline constexpr int kHdNoteInvalidate = 0;
inline constexpr int kHdNoteTrackUpload = 1;
inline constexpr int kHdNoteBeginUpload = 2;
inline constexpr int kHdNoteBeginCopy = 3;
inline constexpr int kHdNoteEndCopy = 4;

// Back end selection: 1 OpenGL, 2 Vulkan, anything else software. A back end
// that cannot be had falls back to software with a message.
void gr_set_backend(int kind);
// The effective back end: 0 software, 1 OpenGL, 2 Vulkan.
int gr_backend();
// Re-reads the OpenGL table after the render thread starts or stops.
void gr_refresh_backend();
// The current table (never null).
const RendererBackend* gr_current_backend();
// Makes `table` current as a software-kind back end (a stand-in back end of
// a test or tool); null returns to the software table.
void gr_use_table(const RendererBackend* table);
// Binds the back end to VRAM and resets it (every GPU reset).
void gr_init(uint16_t* vram);
// 1 when the back end is OpenGL and it supports retained texture banks.
int psx_mod_texture_banks_supported();
// A mod's switch for the native-wide projection correction (the session
// start turns it off).
void psx_mod_set_native_wide_projection_correction(int on);
// The switch, and the vertices corrected since it was last set (the
// projected redraw is not built, so none are).
int gpu_ws_native_wide_projection_correction(uint64_t* out_count);

int gr_set_scale(int scale);
int gr_scale();
void gr_set_texture_filter(int mode);
int gr_texture_filter();
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set, int check);
void gr_set_texture_window(uint32_t value);
void gr_set_color_modulation(int r, int g, int b, int raw);
void gr_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t x2, int32_t y2);
void gr_set_perspective_triangle(int valid, float w0, float w1, float w2);
void gr_set_dither(int on);
void gr_set_depth_triangle(int valid, float w0, float w1, float w2);
void gr_fill_rect(int x, int y, int w, int h, uint16_t colour);
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, int clut_x, int clut_y, int page);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, int clut_x, int clut_y, int page, int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                           int page);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  int clut_x, int clut_y, int page);
void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
int gr_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h);
int gr_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h);
void gr_vram_write(int x, int y, uint16_t pixel);
uint16_t gr_vram_read(int x, int y);
// Whole-VRAM restore by the snapshot code: the HD session tracks it as an upload.
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
void gr_set_draw_area(int left, int top, int right, int bottom);
void gr_get_draw_area(int* left, int* top, int* right, int* bottom);
void gr_set_draw_offset(int x, int y);
void gr_wide_configure(int width, int offset);
int gr_wide_set_view(int a, int b, int c, int d);
void gr_wide_set_target(int base);
void gr_wide_disable_target();
void gr_wide_clear(int base, int y, int h, uint16_t colour);
void gr_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides);
int gr_render_wide_display(uint32_t* dst, int pitch, int base, int y, int h);
int gr_wide_dump_full(uint32_t* dst, int capacity, int* out_w, int* out_h, int base);
int gr_wide_feedback_rect(int base, int src_x, int src_y, int dst_x, int dst_y, int w, int h,
                          int r, int g, int b, int raw);
// 1 when the back end fills render_wide_display.
int gr_wide_supported();
void gr_display_mode_changed();

// Brings the CPU copy of VRAM up to date with what a GPU back end drew
// (nothing for the software back end, whose VRAM is always current).
void gr_sync_cpu_vram();

// CPU-to-VRAM uploads: opened at set-up, committed with the staged pixels at
// the end, or closed without a commit when abandoned.
void gr_vram_upload_begin(int x, int y, int w, int h);
void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* pixels);
void gr_vram_upload_set_open(int open);
