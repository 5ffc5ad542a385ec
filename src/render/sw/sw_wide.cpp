// Native-wide surfaces: the 4:3 picture drawn a second time into wider
// surfaces beside VRAM, so geometry outside the 4:3 frame survives. One
// surface per framebuffer base (at most four, never evicted); the widescreen
// code picks the current one, every triangle, rectangle and line draws into
// it as a third pass, and the presenter converts its rows for display.
#include <algorithm>
#include <cstdlib>

#include "gpu/gpu.h"
#include "render/sw/sw_internal.h"
#include "widescreen/ws_state.h"
#include "widescreen/ws_tags.h"

namespace swr {

uint16_t* g_wide_surf[4] = {nullptr, nullptr, nullptr, nullptr};
int g_wide_base[4] = {-1, -1, -1, -1};
uint16_t* g_wide_cur = nullptr;
int g_wide_cur_base = 0;
int g_wide_w = 0, g_wide_off = 0;
int g_view_enabled = 0, g_view_shift = 0, g_view_pad_left = 0, g_view_pad_right = 0;

void wide_drop_surfaces() {
  for (int i = 0; i < 4; ++i) {
    std::free(g_wide_surf[i]);
    g_wide_surf[i] = nullptr;
    g_wide_base[i] = -1;
  }
  g_wide_cur = nullptr;
}

RasterTarget wide_target() {
  const int s = g_scale;
  return RasterTarget{g_wide_cur,
                      s * g_wide_w,
                      512 * s,
                      s,
                      gpu_raster_skipped_row(),
                      s * g_view_pad_left,
                      s * g_clip_y1,
                      s * (g_wide_w - g_view_pad_right) - 1,
                      s * (g_clip_y2 + 1) - 1};
}

namespace {

int64_t surface_pixels() {
  const int64_t s = g_scale;
  return s * g_wide_w * 512 * s;
}

// The surface of `base`, made (zero-filled) in the first free slot when it
// has none; null when every slot holds another base or allocation fails.
uint16_t* find_or_make(int base) {
  if (g_wide_w <= 0) return nullptr;
  for (int i = 0; i < 4; ++i)
    if (g_wide_surf[i] && g_wide_base[i] == base) return g_wide_surf[i];
  for (int i = 0; i < 4; ++i) {
    if (g_wide_surf[i]) continue;
    g_wide_surf[i] = static_cast<uint16_t*>(std::calloc(static_cast<size_t>(surface_pixels()), sizeof(uint16_t)));
    if (!g_wide_surf[i]) return nullptr;
    g_wide_base[i] = base;
    return g_wide_surf[i];
  }
  return nullptr;
}

uint16_t* find(int base) {
  if (g_wide_w <= 0) return nullptr;
  for (int i = 0; i < 4; ++i)
    if (g_wide_surf[i] && g_wide_base[i] == base) return g_wide_surf[i];
  return nullptr;
}

// Fills columns [c0, c1) of surface rows max(0, s y) .. min(s (y + h), 512 s) - 1.
void fill_rows(uint16_t* surf, int y, int h, int c0, int c1, uint16_t colour) {
  const int s = g_scale, width = s * g_wide_w;
  const int64_t r0 = std::max<int64_t>(0, static_cast<int64_t>(s) * y);
  const int64_t r1 = std::min<int64_t>(static_cast<int64_t>(s) * (static_cast<int64_t>(y) + h), 512LL * s);
  for (int64_t r = r0; r < r1; ++r) std::fill(surf + r * width + c0, surf + r * width + c1, colour);
}

}  // namespace
}  // namespace swr

using namespace swr;

void sw_wide_configure(int wide_w, int wide_off) {
  if (wide_w <= 0) {
    wide_drop_surfaces();
    g_wide_w = g_wide_off = 0;
    return;
  }
  if (wide_w != g_wide_w) wide_drop_surfaces();
  g_wide_w = wide_w;
  g_wide_off = wide_off;
}

int sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  g_view_enabled = enabled;
  g_view_shift = enabled ? shift : 0;
  g_view_pad_left = enabled ? pad_left : 0;
  g_view_pad_right = enabled ? pad_right : 0;
  return 0;
}

void sw_wide_set_target(int base) {
  g_wide_cur_base = base;
  g_wide_cur = g_wide_w > 0 ? find_or_make(base) : nullptr;
}

void sw_wide_disable_target() { g_wide_cur = nullptr; }

void sw_wide_clear(int base, int y, int h, uint16_t colour) {
  if (g_wide_w < 1) return;
  uint16_t* surf = find_or_make(base);
  if (surf) fill_rows(surf, y, h, 0, g_scale * g_wide_w, colour);
}

void sw_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
  if (g_wide_w < 1) return;
  const int width = g_scale * g_wide_w, m = g_scale * g_wide_off;
  if (m < 1 || 2 * m >= width) return;
  uint16_t* surf = find_or_make(base);
  if (!surf) return;
  if (sides & 1) fill_rows(surf, y, h, 0, m, colour);
  if (sides & 2) fill_rows(surf, y, h, width - m, width, colour);
}

int sw_render_wide_display(uint32_t* dst, int pitch, int base, int y, int h) {
  const uint16_t* surf = find(base);
  const int s = g_scale, width = s * g_wide_w, rows = s * h;
  if (!surf || !dst || g_wide_w <= 0 || rows <= 0) return 0;
  for (int r = 0; r < rows; ++r) {
    const int64_t src_row = std::clamp<int64_t>(static_cast<int64_t>(s) * y + r, 0, 512LL * s - 1);
    const uint16_t* src = surf + src_row * width;
    uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + static_cast<int64_t>(r) * pitch);
    for (int i = 0; i < width; ++i) out[i] = to_argb(src[i]);
  }
  return rows * width;
}

int sw_wide_dump_full(uint32_t* dst, int capacity, int* out_w, int* out_h, int base) {
  const uint16_t* surf = find(base);
  if (!surf || !dst || g_wide_w <= 0 || capacity < surface_pixels()) return 0;
  const int64_t n = surface_pixels();
  for (int64_t i = 0; i < n; ++i) dst[i] = to_argb(surf[i]);
  if (out_w) *out_w = g_scale * g_wide_w;
  if (out_h) *out_h = 512 * g_scale;
  return static_cast<int>(n);
}

namespace {

uint16_t blend_any(int mode, uint16_t back, uint16_t front) {
  switch (mode & 3) {
    case 0: return blend<0>(back, front);
    case 1: return blend<1>(back, front);
    case 2: return blend<2>(back, front);
    default: return blend<3>(back, front);
  }
}

}  // namespace

// The feedback copy: a rectangle of the surface of src_base (the frame
// buffer shown last) copied into the current surface the way a textured
// rectangle samples a 15-bit page, so a margin shows the matching part of
// the previous frame. A semi of 0..3 blends every copied pixel with that
// formula (the source's bit 15 does not gate it); a negative one copies
// opaquely. The rasteriser's own blend state is as it was afterwards.
int sw_wide_feedback_rect_semi(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                               int b, int raw, int semi) {
  if (g_wide_w <= 0 || !g_wide_cur || w <= 0 || h <= 0) return 0;
  const uint16_t* src = find(src_base);
  if (!src || src == g_wide_cur) return 0;
  ++g_write_serial;
  const int saved_enabled = g_semi_trans_enabled, saved_mode = g_semi_trans_mode;
  g_semi_trans_enabled = semi >= 0 ? 1 : 0;
  if (semi >= 0) g_semi_trans_mode = semi & 3;
  const RasterTarget t = wide_target();
  const int s = g_scale, width = s * g_wide_w, rows = 512 * s;
  const int64_t src_col0 = static_cast<int64_t>(s) * (static_cast<int64_t>(src_x) + g_view_shift + g_wide_off - src_base);
  const int64_t dst_col0 = static_cast<int64_t>(s) * (static_cast<int64_t>(dst_x) + wide_shift());
  const uint16_t mask_or = 0x8000;
  const int fr = (r & 0xFF) >> 3, fg = (g & 0xFF) >> 3, fb = (b & 0xFF) >> 3;
  int drawn = 0;
  for (int64_t j = 0; j < static_cast<int64_t>(s) * h; ++j) {
    const int64_t sy = static_cast<int64_t>(s) * src_y + j, dy = static_cast<int64_t>(s) * dst_y + j;
    if (sy < 0 || sy >= rows || dy < 0 || dy >= rows || dy < t.clip_y1 || dy > t.clip_y2) continue;
    if (t.skip_parity >= 0 && ((dy / s) & 1) == t.skip_parity) continue;
    const uint16_t* srow = src + sy * width;
    uint16_t* drow = g_wide_cur + dy * width;
    for (int64_t l = 0; l < static_cast<int64_t>(s) * w; ++l) {
      const int64_t sx = src_col0 + l, dx = dst_col0 + l;
      if (sx < 0 || sx >= width || dx < 0 || dx >= width || dx < t.clip_x1 || dx > t.clip_x2) continue;
      const uint16_t p = srow[sx];
      if (p == 0) continue;
      uint16_t& d = drow[dx];
      if (g_mask_check_bit && (d & 0x8000)) continue;
      uint16_t c = raw ? static_cast<uint16_t>(p & 0x7FFF) : modulate(p, fr, fg, fb);
      if (g_semi_trans_enabled) c = blend_any(g_semi_trans_mode, d, c);
      d = static_cast<uint16_t>(c | mask_or);
      ++drawn;
    }
  }
  g_semi_trans_enabled = saved_enabled;
  g_semi_trans_mode = saved_mode;
  return drawn;
}

// The operation table's slot: the blending the copy takes is the one the
// GPU set for its drawing, as the OpenGL back end takes its own.
int sw_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g, int b,
                          int raw) {
  return sw_wide_feedback_rect_semi(src_base, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw,
                                    g_semi_trans_enabled ? (g_semi_trans_mode & 3) : -1);
}

int sw_wide_width() { return g_wide_w; }

namespace {
// Backdrop stretch counts: this frame's and the last finished frame's.
uint32_t s_bd_frame = 0;
int s_bd_applied = 0, s_bd_prims = 0, s_bd_last_applied = 0, s_bd_last_prims = 0;

void roll_backdrop_counts() {
  const uint32_t frame = ws_frame_now();
  if (frame == s_bd_frame) return;
  s_bd_last_applied = frame == s_bd_frame + 1 ? s_bd_applied : 0;
  s_bd_last_prims = frame == s_bd_frame + 1 ? s_bd_prims : 0;
  s_bd_applied = s_bd_prims = 0;
  s_bd_frame = frame;
}
}  // namespace

bool swr::wide_backdrop_stretch(WideStretch* out) {
  const int E = g_wide_w - 2 * g_wide_off;
  if (!g_ws_bd_stretch_on || g_wide_w <= 0 || !g_wide_cur || E <= 0) return false;
  roll_backdrop_counts();
  ++s_bd_prims;
  if (!psx_ws_prim_in_backdrop()) return false;
  ++s_bd_applied;
  out->factor = g_ws_bd_stretch_pct > 0 ? static_cast<float>(g_ws_bd_stretch_pct) / 100.0f
                                        : static_cast<float>(g_wide_w) / static_cast<float>(E);
  out->centre = static_cast<float>(g_wide_cur_base) + static_cast<float>(E) * 0.5f;
  return true;
}

int swr::wide_stretch_x(const WideStretch& st, int x) {
  const float v = (static_cast<float>(x) - st.centre) * st.factor + st.centre;
  return static_cast<int>(v < 0.0f ? v - 0.5f : v + 0.5f);
}

int sw_wide_current(int* base, int* off) {
  if (base) *base = g_wide_cur_base;
  if (off) *off = g_wide_off;
  return g_wide_cur ? 1 : 0;
}

void sw_wide_backdrop_counts(int* applied, int* prims) {
  roll_backdrop_counts();
  if (applied) *applied = s_bd_last_applied;
  if (prims) *prims = s_bd_last_prims;
}
