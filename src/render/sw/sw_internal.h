#pragma once
// The software rasteriser's state and per-pixel rules, shared by its units
// (sw_*.cpp) only.
//
// The per-pixel work is specialised per primitive: the blend formula, the
// mask test, the texel depth and the modulation kind are template arguments,
// so the inner loops branch only on the pixel's own data.

#include <cstdint>

#include "render/sw/sw_renderer.h"

namespace swr {

// ---- State (one rasteriser per process) ----
extern uint16_t* g_vram;
extern int g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2;
extern int g_semi_trans_enabled, g_semi_trans_mode;
extern int g_mask_set_bit, g_mask_check_bit;
extern uint8_t g_tw_mask_x, g_tw_mask_y, g_tw_off_x, g_tw_off_y;
extern uint8_t g_mod_r, g_mod_g, g_mod_b;
extern int g_raw_texture;
extern int g_texture_filter_req, g_texture_filter;
extern int g_faithful_authority;
extern int g_precise_valid;
extern int g_precise_x16[3], g_precise_y16[3];
extern int g_perspective_valid;
extern float g_perspective_q[3];
extern int g_perspective_triangles;
extern int g_uv_lim[4];  // u_lo, v_lo, u_hi, v_hi
extern int g_scale;
extern uint16_t* g_hr;
extern int g_hr_w, g_hr_h;
extern int g_write_serial;

// ---- Targets of a pass set ----
RasterTarget vram_target();
// Only meaningful while g_hr exists.
RasterTarget hires_target();
// Nearest integer to s * v16 / 65536, halves away from zero.
int precise_map(int s, int32_t v16);

// Drops every wide surface (they are resized by being dropped).
void wide_drop_surfaces();

// ---- Native-wide surfaces (sw_wide.cpp) ----
// Up to four surfaces, one per framebuffer base (the VRAM x of its left
// edge); each (s g_wide_w) x (512 s) pixels. g_wide_cur is the one drawn
// into by the third pass of every triangle, rectangle and line.
extern uint16_t* g_wide_surf[4];
extern int g_wide_base[4];
extern uint16_t* g_wide_cur;
extern int g_wide_cur_base;
extern int g_wide_w, g_wide_off;
extern int g_view_enabled, g_view_shift, g_view_pad_left, g_view_pad_right;
// The current wide surface as a target (only meaningful while g_wide_cur).
RasterTarget wide_target();
// The x shift from VRAM x to the wide surface's 1x column.
inline int wide_shift() { return g_view_shift + g_wide_off - g_wide_cur_base; }
// The backdrop stretch of the wide pass for the primitive being drawn:
// factor and centre (1x VRAM columns) when the stretch is on, a surface is
// current, the 4:3 part E = g_wide_w - 2 g_wide_off is positive and the
// widescreen module calls the primitive backdrop. Asks that module once per
// call (the answer has bookkeeping), so call it once per wide pass.
struct WideStretch {
  float factor, centre;
};
bool wide_backdrop_stretch(WideStretch* out);
// A stretched 1x x: (x - centre) factor + centre, rounded halves away from
// zero.
int wide_stretch_x(const WideStretch& st, int x);

// A pixel for display: each 5-bit component c becomes (c << 3) | (c >> 2);
// bit 15 is ignored.
inline uint32_t to_argb(uint16_t p) {
  const uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
  return 0xFF000000u | (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
}

// Marks VRAM row y dirty when `t` is VRAM and tracking is on.
void note_row_written(const RasterTarget& t, int y);

// Semi-transparency kinds used as template arguments: 0-3 the formulas, 4 none.
inline constexpr int kNoBlend = 4;
inline int blend_kind() { return g_semi_trans_enabled ? (g_semi_trans_mode & 3) : kNoBlend; }

template <int B>
inline uint16_t blend(uint16_t back, uint16_t front) {
  const int br = back & 31, bg = (back >> 5) & 31, bb = (back >> 10) & 31;
  const int fr = front & 31, fg = (front >> 5) & 31, fb = (front >> 10) & 31;
  int r, g, b;
  if constexpr (B == 0) {
    r = (br + fr) >> 1;
    g = (bg + fg) >> 1;
    b = (bb + fb) >> 1;
  } else if constexpr (B == 1) {
    r = br + fr < 31 ? br + fr : 31;
    g = bg + fg < 31 ? bg + fg : 31;
    b = bb + fb < 31 ? bb + fb : 31;
  } else if constexpr (B == 2) {
    r = br - fr > 0 ? br - fr : 0;
    g = bg - fg > 0 ? bg - fg : 0;
    b = bb - fb > 0 ? bb - fb : 0;
  } else {
    r = br + (fr >> 2) < 31 ? br + (fr >> 2) : 31;
    g = bg + (fg >> 2) < 31 ? bg + (fg >> 2) : 31;
    b = bb + (fb >> 2) < 31 ? bb + (fb >> 2) : 31;
  }
  return static_cast<uint16_t>(r | g << 5 | b << 10);
}

// (component x factor) > 511 ? 31 : (component x factor) >> 4, for 5-bit
// components and factors 0-31.
struct ModTable {
  uint8_t v[32][32];  // [factor][component]
};
extern const ModTable g_mod_table;

inline uint16_t modulate(uint16_t t, int fr, int fg, int fb) {
  return static_cast<uint16_t>(g_mod_table.v[fr][t & 31] | g_mod_table.v[fg][(t >> 5) & 31] << 5 |
                               g_mod_table.v[fb][(t >> 10) & 31] << 10);
}

// An untextured pixel: mask test, blend, mask set, store. True when stored.
template <int B, bool Check>
inline bool plot_colour(uint16_t* dst, uint16_t colour, uint16_t mask_or) {
  const uint16_t d = *dst;
  if (Check && (d & 0x8000)) return false;
  uint16_t c = colour;
  if constexpr (B != kNoBlend) c = blend<B>(d, colour);
  *dst = static_cast<uint16_t>(c | mask_or);
  return true;
}

// A textured pixel whose colour `c` (15 bits) is already modulated: the
// transparent texel, mask test, blend (texel bit 15 set), texel bit 15 and
// mask set, store. True when stored.
template <int B, bool Check>
inline bool plot_texel(uint16_t* dst, uint16_t texel, uint16_t c, uint16_t mask_or) {
  if (texel == 0) return false;
  const uint16_t d = *dst;
  if (Check && (d & 0x8000)) return false;
  if constexpr (B != kNoBlend) {
    if (texel & 0x8000) c = blend<B>(d, c);
  }
  *dst = static_cast<uint16_t>(c | (texel & 0x8000) | mask_or);
  return true;
}

// The texture page, palette and window of one primitive, resolved once.
struct TexCtx {
  const uint16_t* vram;
  const uint16_t* clut_row;  // palette row
  int tx, ty, clut_x, clut_y;
  int depth;  // 0 4-bit, 1 8-bit, 2 15-bit
  int keep_u, set_u, keep_v, set_v;  // texture window: u = (u & keep) | set
};
TexCtx tex_ctx(int tpage, int clut_x, int clut_y);

// True when writing pixels [x, x + n) of VRAM row y (0 <= x, x + n <= 1024)
// may change a texel or palette entry that a primitive with this context
// reads: the page's rows and columns, or the palette's. Such a span is drawn
// pixel by pixel, so that later pixels read what earlier ones wrote.
// The same for the pixels [x0, x1) of rows [y0, y1) (all inside VRAM): false
// when no row of the box needs the question asked.
inline bool box_may_feed_texels(const TexCtx& c, int y0, int y1, int x0, int x1) {
  // [a, a + len) on a circle of `size` against [lo, hi).
  const auto meets = [](int a, int len, int size, int lo, int hi) {
    a &= size - 1;
    if (a + len <= size) return a < hi && lo < a + len;
    return (a < hi && lo < size) || (0 < hi && lo < a + len - size);
  };
  if (y0 >= y1 || x0 >= x1) return false;
  const int cols = c.depth == 0 ? 64 : c.depth == 1 ? 128 : 256;
  if (meets(c.ty, 256, 512, y0, y1) && meets(c.tx, cols, 1024, x0, x1)) return true;
  const int cy = c.clut_y & 511;
  if (c.depth < 2 && cy >= y0 && cy < y1 && meets(c.clut_x, c.depth == 0 ? 16 : 256, 1024, x0, x1))
    return true;
  return false;
}

inline bool span_may_feed_texels(const TexCtx& c, int y, int x, int n) {
  return box_may_feed_texels(c, y, y + 1, x, x + n);
}

template <int D>
inline uint16_t fetch(const TexCtx& c, int u, int v) {
  u = (u & c.keep_u) | c.set_u;
  v = (v & c.keep_v) | c.set_v;
  const uint16_t* row = c.vram + (((c.ty + v) & 511) << 10);
  if constexpr (D == 0) {
    const uint16_t h = row[(c.tx + (u >> 2)) & 1023];
    return c.clut_row[(c.clut_x + ((h >> ((u & 3) * 4)) & 0xF)) & 1023];
  } else if constexpr (D == 1) {
    const uint16_t h = row[(c.tx + (u >> 1)) & 1023];
    return c.clut_row[(c.clut_x + ((h >> ((u & 1) * 8)) & 0xFF)) & 1023];
  } else {
    return row[(c.tx + u) & 1023];
  }
}

inline uint16_t fetch_any(const TexCtx& c, int u, int v) {
  switch (c.depth) {
    case 0: return fetch<0>(c, u, v);
    case 1: return fetch<1>(c, u, v);
    default: return fetch<2>(c, u, v);
  }
}

uint16_t fetch_bilinear(const TexCtx& c, float u, float v);

// Sampling offset of the bilinear fetch for a target.
inline float bilinear_bias(int row_divisor) {
  return 0.5f / static_cast<float>(row_divisor > 1 ? row_divisor : 1) - 0.015625f;
}

// Sets g_uv_lim for one axis of a rectangle: texels lo..hi, one texel
// dropped on the far side in the direction of travel.
void rect_uv_axis(int start, int end, int dir, int* lo, int* hi);

}  // namespace swr
