// The renderer dispatch: one current table, optional slots skipped, the
// undrawn interlace field kept in step, and the HD texture session told about
// every upload, copy and draw.
#include "gpu/gpu_render.h"

#include <algorithm>
#include <cstdio>

#include "assets/hd_textures.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_links.h"

namespace {

// The software table is current once the rasteriser is installed
// (gpu_link_install_sw); before that nothing is drawn.
const RendererBackend* g_b = &kGpuAbsentRenderer;
// Which renderer is in force: 0 software or a caller's own table, 1 OpenGL, 2 Vulkan. It has to
// change together with g_b, as several branches below rely on the two agreeing.
int g_effective = 0;
// Last parity sent. -2 stands for nothing sent yet and is put back whenever the table may have
// changed, so the next draw informs the new back end.
int g_skip_field_sent = -2;
int g_hd_offset_x = 0;
int g_hd_offset_y = 0;
// Copies of state that also goes to the back end, kept here to hand to the texture observer.
uint32_t g_hd_texture_window = 0;
int g_hd_semi = 0;
// Belongs to the next draw only; end_draw clears it.
int g_hd_perspective = 0;

// Sends the undrawn field to a back end that wants it, only on a change.
void sync_skip_field() {
  if (!g_b->set_skip_field) return;
  const int parity = gpu_raster_skipped_row();
  if (parity == g_skip_field_sent) return;
  g_skip_field_sent = parity;
  g_b->set_skip_field(parity);
}

// x, y, w and h describe the destination; a and b carry the source position and matter only to a
// copy. A back end with its own hook gets the note instead of the direct calls below.
void hd_note(int kind, int x, int y, int w, int h, int a, int b) {
  if (g_b->hd_texture_note) {
    g_b->hd_texture_note(kind, x, y, w, h, a, b);
    return;
  }
  switch (kind) {
    case kHdNoteInvalidate: gpu_hd_textures_invalidate(x, y, w, h); break;
    case kHdNoteTrackUpload: gpu_hd_textures_track_upload(x, y, w, h); break;
    case kHdNoteBeginUpload: gpu_hd_textures_begin_upload(x, y, w, h); break;
    case kHdNoteBeginCopy: gpu_hd_textures_begin_copy(a, b, x, y, w, h); break;
    case kHdNoteEndCopy: gpu_hd_textures_end_copy(); break;
    default: break;
  }
}

// The Vulkan back end keeps its CPU copy of VRAM current on a pixel read.
void vk_sync_cpu_vram() {
  if (g_effective == 2) g_b->vram_read(0, 0);
}

// One axis of the texel rectangle a rectangle samples: start .. end.
void rect_axis(int start, int end, int* lo, int* hi) {
  *lo = std::min(start, end);
  *hi = std::max(start, end);
  // The end is exclusive in the direction of travel: 0 to 16 samples 0..15, while the mirrored 16
  // to 0 samples 1..16. Equal ends leave a single texel.
  if (end > start) --*hi;
  else if (end < start) ++*lo;
}

// Both: an axis crossing a 256-texel page boundary covers the whole page.
void page_fold(int* lo, int* hi) {
  // 250..265 crosses into the next page and becomes 0..255; 256..271 stays within one and becomes
  // 0..15.
  if ((*lo >> 8) != (*hi >> 8)) {
    *lo = 0;
    *hi = 255;
  } else {
    *lo &= 255;
    *hi &= 255;
  }
}

// One axis of the texel rectangle a triangle samples (t = u or v).
void tri_axis(const int* x, const int* y, const int* t, int* lo, int* hi) {
  *lo = std::min({t[0], t[1], t[2]});
  *hi = std::max({t[0], t[1], t[2]});
  const long long area = static_cast<long long>(x[1] - x[0]) * (y[2] - y[0]) -
                         static_cast<long long>(y[1] - y[0]) * (x[2] - x[0]);
  // Under perspective, or with no area, the linear gradients below do not apply and the range
  // stays whole.
  if (!g_hd_perspective && area != 0) {
    // Both sums are scaled by area: gx is the change of t per step in y, gy the change per step in
    // x.
    const long long gx = static_cast<long long>(t[0]) * (x[2] - x[1]) +
                         static_cast<long long>(t[1]) * (x[0] - x[2]) +
                         static_cast<long long>(t[2]) * (x[1] - x[0]);
    const long long gy = static_cast<long long>(t[0]) * (y[1] - y[2]) +
                         static_cast<long long>(t[1]) * (y[2] - y[0]) +
                         static_cast<long long>(t[2]) * (y[0] - y[1]);
    // A direction is used only when t changes along a single screen axis. If it changes along
    // both, g stays 0 and the whole range from lowest to highest is kept.
    long long g = 0;
    if (gy == 0) g = gx;
    else if (gx == 0) g = gy;
    // A negative area flips the sign of both gradients, which is undone here.
    if (area < 0) g = -g;
    if (*lo < *hi) {
      // Drops the end texel that a straight mapping does not reach: corners (0, 0), (16, 0), (0,
      // 16) with u 0, 16, 0 give gy = 256 and the range 0..15.
      if (g > 0) --*hi;
      else if (g < 0) ++*lo;
    }
  }
  page_fold(lo, hi);
}

// Draws are observed here under any renderer but OpenGL, and only while dumping is on.
bool observing() { return g_effective != 1 && gpu_hd_textures_dump_enabled(); }

void observe(int page, int clut_x, int clut_y, int u_lo, int v_lo, int u_hi, int v_hi) {
  // Comes first so that the session looks at current VRAM contents under Vulkan.
  vk_sync_cpu_vram();
  gpu_hd_textures_observe_draw(page, clut_x, clut_y, u_lo, v_lo, u_hi, v_hi,
                               g_hd_texture_window, g_hd_semi);
}

// Must run before the back end draws: the draw may overwrite the texels it samples, and end_draw
// clears the perspective flag that tri_axis reads.
void observe_triangle(const int* x, const int* y, const int* u, const int* v, int clut_x,
                      int clut_y, int page) {
  if (!observing()) return;
  int u_lo, u_hi, v_lo, v_hi;
  tri_axis(x, y, u, &u_lo, &u_hi);
  tri_axis(x, y, v, &v_lo, &v_hi);
  observe(page, clut_x, clut_y, u_lo, v_lo, u_hi, v_hi);
}

void observe_rect(int u0, int v0, int u1, int v1, int clut_x, int clut_y, int page) {
  if (!observing()) return;
  int u_lo, u_hi, v_lo, v_hi;
  rect_axis(u0, u1, &u_lo, &u_hi);
  rect_axis(v0, v1, &v_lo, &v_hi);
  page_fold(&u_lo, &u_hi);
  page_fold(&v_lo, &v_hi);
  observe(page, clut_x, clut_y, u_lo, v_lo, u_hi, v_hi);
}

// After a draw: the drawn box (already in VRAM coordinates: the draw
// operations receive the drawing offset applied) clipped to the back end's
// drawing area is invalidated.
void invalidate_box(int x0, int y0, int x1, int y1) {
  if (!gpu_hd_textures_active()) return;
  int left = 0, top = 0, right = 1023, bottom = 511;
  g_b->get_draw_area(&left, &top, &right, &bottom);
  x0 = std::max(x0, left);
  y0 = std::max(y0, top);
  x1 = std::min(x1, right);
  y1 = std::min(y1, bottom);
  if (x1 < x0 || y1 < y0) return;
  // Corners are inclusive, so 10..20 cut at a right edge of 15 gives a width of 15 - 10 + 1 = 6.
  hd_note(kHdNoteInvalidate, x0, y0, x1 - x0 + 1, y1 - y0 + 1, 0, 0);
}

void invalidate_points(const int* x, const int* y, int n) {
  invalidate_box(*std::min_element(x, x + n), *std::min_element(y, y + n),
                 *std::max_element(x, x + n), *std::max_element(y, y + n));
}

void invalidate_rect(int x, int y, int w, int h) {
  if (w >= 1 && h >= 1) invalidate_box(x, y, x + w - 1, y + h - 1);
}

// Last step of each draw operation. A draw that left it out would pass its perspective flag on to
// the next triangle, whose texel range would then not be trimmed.
void end_draw() { g_hd_perspective = 0; }

}  // namespace

// A renderer that is unavailable drops through to the software table at the end, as does any kind
// other than 1 and 2. The caller can learn the outcome from gr_backend.
void gr_set_backend(int kind) {
  g_skip_field_sent = -2;
  if (kind == 1) {
    if (const RendererBackend* gl = g_gpu_links.gl->gl_backend_get()) {
      g_b = gl;
      g_effective = 1;
      std::printf("kestralon: renderer = opengl (%s)\n", gl->name);
      std::fflush(stdout);
      return;
    }
    std::printf("kestralon: renderer = opengl requested but unavailable — falling back to software\n");
    std::fflush(stdout);
  } else if (kind == 2) {
    if (const RendererBackend* vk = g_gpu_links.vk->vk_backend_get()) {
      g_b = vk;
      g_effective = 2;
      std::printf("kestralon: renderer = vulkan (%s)\n", vk->name);
      std::fflush(stdout);
      return;
    }
    std::printf("kestralon: renderer = vulkan requested but unavailable — falling back to software\n");
    std::fflush(stdout);
  }
  g_effective = 0;
  g_b = g_gpu_links.sw->backend;
}

int gr_backend() { return g_effective; }

// Fetches the OpenGL table anew and forgets the parity sent. A null answer keeps the old table,
// and other renderers keep theirs.
void gr_refresh_backend() {
  g_skip_field_sent = -2;
  if (g_effective == 1) {
    if (const RendererBackend* gl = g_gpu_links.gl->gl_backend_get()) g_b = gl;
  }
}

const RendererBackend* gr_current_backend() { return g_b; }

// g_effective becomes 0 even for a caller's table, so no step meant for OpenGL or Vulkan runs on
// it. Null selects software.
void gr_use_table(const RendererBackend* table) {
  g_skip_field_sent = -2;
  g_effective = 0;
  g_b = table ? table : g_gpu_links.sw->backend;
}

// The HD session and the back end get the same VRAM pointer. The copied state is zeroed, so
// settings made before this call do not reach the observer.
void gr_init(uint16_t* vram) {
  g_skip_field_sent = -2;
  gpu_hd_textures_set_vram(vram);
  g_b->init(vram);
  g_hd_offset_x = 0;
  g_hd_offset_y = 0;
  g_hd_texture_window = 0;
  g_hd_semi = 0;
  g_hd_perspective = 0;
}

int gpu_ws_native_wide_projection_correction(uint64_t* out_count) {
  if (out_count) *out_count = s_native_wide_projection_vertices;
  return s_native_wide_projection_correction;
}

int psx_mod_texture_banks_supported() {
  return gr_backend() == 1 && g_gpu_links.gl->gl_renderer_texture_banks_supported() ? 1 : 0;
}

// Slots called without a test, as here, must be filled in by each table; those tested for null
// below are optional.
int gr_set_scale(int scale) { return g_b->set_scale(scale); }
int gr_scale() { return g_b->scale(); }
void gr_set_texture_filter(int mode) { g_b->set_texture_filter(mode); }
int gr_texture_filter() { return g_b->texture_filter(); }

void gr_set_semi_transparency(int enabled, int mode) {
  g_b->set_semi_transparency(enabled, mode);
  g_hd_semi = enabled;
}

void gr_set_mask_bits(int set, int check) { g_b->set_mask_bits(set, check); }

void gr_set_texture_window(uint32_t value) {
  g_b->set_texture_window(value);
  g_hd_texture_window = value;
}

void gr_set_color_modulation(int r, int g, int b, int raw) {
  g_b->set_color_modulation(r, g, b, raw);
}

void gr_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t x2, int32_t y2) {
  if (g_b->set_precise_triangle) g_b->set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void gr_set_perspective_triangle(int valid, float w0, float w1, float w2) {
  // Perspective needs three positive w values; a single 0 leaves the triangle treated as linear.
  // The flag is recorded even if the back end has no slot for it.
  g_hd_perspective = (valid != 0 && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f) ? 1 : 0;
  if (g_b->set_perspective_triangle) g_b->set_perspective_triangle(valid, w0, w1, w2);
}

void gr_set_dither(int on) {
  if (g_b->set_dither) g_b->set_dither(on);
}

void gr_set_depth_triangle(int valid, float w0, float w1, float w2) {
  if (g_b->set_depth_triangle) g_b->set_depth_triangle(valid, w0, w1, w2);
}

void gr_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  const int skipped = gpu_raster_skipped_row();
  if (skipped < 0) {
    g_b->fill_rect(x, y, w, h, colour);
  } else {
    // One-row fills leave the held field untouched. Rows wrap at 512, which is even, so parity
    // holds: y = 510 and h = 4 with skipped = 0 fill rows 511 and 1.
    for (int row = y; row < y + h; ++row)
      if ((row & 1) != skipped) g_b->fill_rect(x, row & 511, w, 1, colour);
  }
  if (gpu_hd_textures_active()) hd_note(kHdNoteInvalidate, x, y, w, h, 0, 0);
}

void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (!gpu_hd_textures_active()) {
    g_b->copy_rect(sx, sy, dx, dy, w, h);
    return;
  }
  if (g_b->hd_texture_note) {
    g_b->hd_texture_note(kHdNoteBeginCopy, dx, dy, w, h, sx, sy);
    g_b->copy_rect(sx, sy, dx, dy, w, h);
    g_b->hd_texture_note(kHdNoteEndCopy, 0, 0, 0, 0, 0, 0);
    return;
  }
  // Under Vulkan the CPU copy is refreshed on both sides of the copy: before, so the session
  // starts from the old contents, and after, so it ends on the new ones.
  vk_sync_cpu_vram();
  gpu_hd_textures_begin_copy(sx, sy, dx, dy, w, h);
  g_b->copy_rect(sx, sy, dx, dy, w, h);
  vk_sync_cpu_vram();
  gpu_hd_textures_end_copy();
}

// Shared order of the draw operations: send the field parity, draw, invalidate the drawn box,
// clear the per-draw flag. Textured ones also observe before drawing.
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
  sync_skip_field();
  g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  invalidate_points(xs, ys, 3);
  end_draw();
}

void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2) {
  sync_skip_field();
  g_b->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  invalidate_points(xs, ys, 3);
  end_draw();
}

void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, int clut_x, int clut_y, int page) {
  sync_skip_field();
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
  observe_triangle(xs, ys, us, vs, clut_x, clut_y, page);
  g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y,
                              page);
  invalidate_points(xs, ys, 3);
  end_draw();
}

void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, int clut_x, int clut_y, int page, int raw) {
  sync_skip_field();
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
  observe_triangle(xs, ys, us, vs, clut_x, clut_y, page);
  g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
                                     clut_x, clut_y, page, raw);
  invalidate_points(xs, ys, 3);
  end_draw();
}

void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
  sync_skip_field();
  g_b->draw_flat_rect(x, y, w, h, colour);
  invalidate_rect(x, y, w, h);
  end_draw();
}

void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                           int page) {
  sync_skip_field();
  // The end passed is one past the last texel, so u = 0 and w = 16 observe 0..15.
  observe_rect(u, v, u + w, v + h, clut_x, clut_y, page);
  g_b->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
  invalidate_rect(x, y, w, h);
  end_draw();
}

void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  int clut_x, int clut_y, int page) {
  sync_skip_field();
  observe_rect(u0, v0, u1, v1, clut_x, clut_y, page);
  g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
  invalidate_rect(x, y, w, h);
  end_draw();
}

void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
  sync_skip_field();
  g_b->draw_line(x0, y0, x1, y1, colour);
  const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
  invalidate_points(xs, ys, 2);
  end_draw();
}

void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  sync_skip_field();
  g_b->draw_shaded_line(x0, y0, c0, x1, y1, c1);
  const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
  invalidate_points(xs, ys, 2);
  end_draw();
}

int gr_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h) {
  return g_b->render_display(dst, pitch, x, y, w, h);
}

int gr_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h) {
  return g_b->render_display_hires(dst, pitch, x, y, w, h);
}

void gr_vram_write(int x, int y, uint16_t pixel) {
  g_b->vram_write(x, y, pixel);
  if (gpu_hd_textures_active()) hd_note(kHdNoteInvalidate, x, y, 1, 1, 0, 0);
}

uint16_t gr_vram_read(int x, int y) { return g_b->vram_read(x, y); }

void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  g_b->vram_transfer_in(x, y, w, h, src);
  if (gpu_hd_textures_active()) hd_note(kHdNoteTrackUpload, x, y, w, h, 0, 0);
}

void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  g_b->vram_transfer_out(x, y, w, h, dst);
}

// No copy of the area is kept here; invalidate_box reads it back from the back end, so clipping
// follows the limits held there.
void gr_set_draw_area(int left, int top, int right, int bottom) {
  g_b->set_draw_area(left, top, right, bottom);
}

void gr_get_draw_area(int* left, int* top, int* right, int* bottom) {
  g_b->get_draw_area(left, top, right, bottom);
}

void gr_set_draw_offset(int x, int y) {
  g_b->set_draw_offset(x, y);
  g_hd_offset_x = x;
  g_hd_offset_y = y;
}

// The wide slots are optional. Without one, the calls returning void do nothing and those
// returning int give 0, which callers must take as not done.
void gr_wide_configure(int width, int offset) {
  if (g_b->wide_configure) g_b->wide_configure(width, offset);
}

int gr_wide_set_view(int a, int b, int c, int d) {
  return g_b->wide_set_view ? g_b->wide_set_view(a, b, c, d) : 0;
}

void gr_wide_set_target(int base) {
  if (g_b->wide_set_target) g_b->wide_set_target(base);
}

void gr_wide_disable_target() {
  if (g_b->wide_disable_target) g_b->wide_disable_target();
}

void gr_wide_clear(int base, int y, int h, uint16_t colour) {
  if (g_b->wide_clear) g_b->wide_clear(base, y, h, colour);
}

void gr_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
  if (g_b->wide_clear_margins) g_b->wide_clear_margins(base, y, h, colour, sides);
}

int gr_render_wide_display(uint32_t* dst, int pitch, int base, int y, int h) {
  return g_b->render_wide_display ? g_b->render_wide_display(dst, pitch, base, y, h) : 0;
}

int gr_wide_dump_full(uint32_t* dst, int capacity, int* out_w, int* out_h, int base) {
  return g_b->wide_dump_full ? g_b->wide_dump_full(dst, capacity, out_w, out_h, base) : 0;
}

int gr_wide_feedback_rect(int base, int src_x, int src_y, int dst_x, int dst_y, int w, int h,
                          int r, int g, int b, int raw) {
  return g_b->wide_feedback_rect
             ? g_b->wide_feedback_rect(base, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw)
             : 0;
}

// Judged by one slot: a table that can show the wide picture counts as supporting it, even if
// other wide slots are null.
int gr_wide_supported() { return g_b->render_wide_display ? 1 : 0; }

void gr_display_mode_changed() {
  if (g_b->display_mode_changed) g_b->display_mode_changed();
}

void gr_sync_cpu_vram() {
  // Only OpenGL and Vulkan have a sync step; with g_effective at 0 nothing happens.
  if (g_effective == 1) g_gpu_links.gl->gl_renderer_sync_cpu();
  else if (g_effective == 2) g_gpu_links.vk->vk_renderer_sync_cpu();
}

// Opens an upload that gr_vram_upload_commit closes. The back end is told first, so the begin note
// already falls inside the open upload.
void gr_vram_upload_begin(int x, int y, int w, int h) {
  if (g_b->vram_upload_open) g_b->vram_upload_open(1);
  if (gpu_hd_textures_active()) hd_note(kHdNoteBeginUpload, x, y, w, h, 0, 0);
}

// Mirrors gr_vram_upload_begin: the pixels, then the track note, and the close last, so that the
// note still falls inside the open upload.
void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* pixels) {
  g_b->vram_transfer_in(x, y, w, h, pixels);
  if (gpu_hd_textures_active()) hd_note(kHdNoteTrackUpload, x, y, w, h, 0, 0);
  if (g_b->vram_upload_open) g_b->vram_upload_open(0);
}

// Any nonzero value is passed on as 1.
void gr_vram_upload_set_open(int open) {
  if (g_b->vram_upload_open) g_b->vram_upload_open(open != 0);
}
