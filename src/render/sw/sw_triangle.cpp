// Triangles: flat, Gouraud, textured and shaded textured, over one edge walk
// and one fill convention (a pixel sampled at its integer position is drawn
// when it lies on or right of the left edge and left of the right edge, on or
// below the top row and above the bottom row).
//
// Edge positions are 32.32 fixed point and evaluated afresh for every row, so
// a row's span never depends on which rows were clipped away; colours and
// texture coordinates are interpolated in single precision.
#include <algorithm>
#include <utility>

#include <emmintrin.h>

#include "render/sw/sw_dispatch.h"
#include "render/sw/sw_internal.h"
#include "render/sw/sw_span.h"

namespace swr {
namespace {

constexpr int64_t kOne = 4294967296LL;  // 1.0 in 32.32
constexpr int64_t kBias = 0xFFFFF800LL;  // 1 - 2^-21: rounds up, leaves exact integers

// Step of the edge (xa, ya) -> (xb, yb) per row, yb > ya: truncated, then
// moved one unit away from zero when the division is inexact.
int64_t edge_step(int xa, int ya, int xb, int yb) {
  const int64_t dx = static_cast<int64_t>(xb) - xa;
  const int64_t dy = static_cast<int64_t>(yb) - ya;
  const int64_t num = dx * kOne;
  int64_t s = num / dy;
  if (num % dy != 0) s += dx < 0 ? -1 : 1;
  return s;
}

// The three vertices sorted by y: indexes into the caller's arrays.
struct Walk {
  int top, mid, bot;
  int x_top, y_top, x_mid, y_mid, y_bot;
  int64_t s_long, s_upper, s_lower;
};

bool setup_walk(const int* xs, const int* ys, Walk* w) {
  int i[3] = {0, 1, 2};
  if (ys[i[1]] < ys[i[0]]) std::swap(i[0], i[1]);
  if (ys[i[2]] < ys[i[1]]) std::swap(i[1], i[2]);
  if (ys[i[1]] < ys[i[0]]) std::swap(i[0], i[1]);
  w->top = i[0];
  w->mid = i[1];
  w->bot = i[2];
  w->x_top = xs[i[0]];
  w->y_top = ys[i[0]];
  w->x_mid = xs[i[1]];
  w->y_mid = ys[i[1]];
  w->y_bot = ys[i[2]];
  if (w->y_top == w->y_bot) return false;
  w->s_long = edge_step(w->x_top, w->y_top, xs[i[2]], w->y_bot);
  w->s_upper = w->y_mid > w->y_top ? edge_step(w->x_top, w->y_top, w->x_mid, w->y_mid) : 0;
  w->s_lower = w->y_bot > w->y_mid ? edge_step(w->x_mid, w->y_mid, xs[i[2]], w->y_bot) : 0;
  return true;
}

// Calls row(y, x_long, x_short, lower_half) for every drawn row of target t.
template <class Row>
inline void walk_rows(const RasterTarget& t, const Walk& w, Row&& row) {
  const int y0 = std::max({w.y_top, t.clip_y1, 0});
  const int y1 = std::min({w.y_bot - 1, t.clip_y2, t.height - 1});
  const int64_t top = static_cast<int64_t>(w.x_top) * kOne + kBias;
  for (int y = y0; y <= y1; ++y) {
    if (t.skip_parity >= 0 && ((y / t.row_divisor) & 1) == t.skip_parity) continue;
    const int x_long = static_cast<int32_t>((top + w.s_long * (y - w.y_top)) >> 32);
    const bool lower = y >= w.y_mid;
    const int x_short =
        lower ? w.x_mid + static_cast<int32_t>((w.s_lower * (y - w.y_mid) + kBias) >> 32)
              : static_cast<int32_t>((top + w.s_upper * (y - w.y_top)) >> 32);
    row(y, x_long, x_short, lower);
  }
}

// Row parameters of the float interpolation.
struct RowT {
  float t_long, t_short;
};
inline RowT row_params(const Walk& w, int y, bool lower) {
  RowT r;
  r.t_long = static_cast<float>(y - w.y_top) / static_cast<float>(w.y_bot - w.y_top);
  if (!lower) {
    const int d = w.y_mid - w.y_top;
    r.t_short = static_cast<float>(y - w.y_top) / static_cast<float>(d != 0 ? d : 1);
  } else {
    r.t_short = static_cast<float>(y - w.y_mid) / static_cast<float>(w.y_bot - w.y_mid);
  }
  return r;
}

// Drawn columns of a span [xl, xr) on target t.
inline void span_bounds(const RasterTarget& t, int xl, int xr, int* x0, int* x1) {
  *x0 = std::max({xl, t.clip_x1, 0});
  *x1 = std::min({xr, t.clip_x2 + 1, t.width});
}

// ---- Flat ----

template <int B, bool Check>
void raster_flat_triangle_t(const RasterTarget& t, const int* xs, const int* ys,
                            uint16_t colour) {
  Walk w;
  if (!setup_walk(xs, ys, &w)) return;
  const uint16_t mask_or = g_mask_set_bit ? 0x8000 : 0;
  walk_rows(t, w, [&](int y, int xa, int xb, bool) {
    int x0, x1;
    span_bounds(t, std::min(xa, xb), std::max(xa, xb), &x0, &x1);
    if (x0 >= x1) return;
    uint16_t* row = t.pixels + static_cast<int64_t>(y) * t.width;
    bool any = false;
    if constexpr (B == kNoBlend && !Check) {
      std::fill(row + x0, row + x1, static_cast<uint16_t>(colour | mask_or));
      any = true;
    } else if (g_span_level) {
      uint16_t colours[kSpanChunk];
      std::fill(colours, colours + kSpanChunk, colour);
      for (int x = x0; x < x1; x += kSpanChunk)
        any |= plot_colour_span<B, Check>(row + x, colours, std::min(kSpanChunk, x1 - x), mask_or);
    } else {
      for (int x = x0; x < x1; ++x) any |= plot_colour<B, Check>(row + x, colour, mask_or);
    }
    if (any) note_row_written(t, y);
  });
}

void raster_flat_triangle(const RasterTarget& t, const int* xs, const int* ys, uint16_t colour) {
  with_pixel_mode([&](auto b, auto c) { raster_flat_triangle_t<b(), c()>(t, xs, ys, colour); });
}

// ---- Gouraud ----

inline int trunc_mul(int d, float t) { return static_cast<int>(static_cast<float>(d) * t); }

template <int B, bool Check>
void raster_gouraud_triangle_t(const RasterTarget& t, const int* xs, const int* ys,
                               const int (*c)[3]) {
  Walk w;
  if (!setup_walk(xs, ys, &w)) return;
  const uint16_t mask_or = g_mask_set_bit ? 0x8000 : 0;
  const int* ct = c[w.top];
  const int* cm = c[w.mid];
  const int* cb = c[w.bot];
  // Each edge's colour at a row is trunc_mul of the edge's colour difference
  // by the row's fraction: the differences as floats, three lanes at once
  // (the same products and truncations, lane by lane).
  const __m128 d_long = _mm_setr_ps(static_cast<float>(cb[0] - ct[0]), static_cast<float>(cb[1] - ct[1]),
                                    static_cast<float>(cb[2] - ct[2]), 0.0f);
  const __m128 d_upper = _mm_setr_ps(static_cast<float>(cm[0] - ct[0]), static_cast<float>(cm[1] - ct[1]),
                                     static_cast<float>(cm[2] - ct[2]), 0.0f);
  const __m128 d_lower = _mm_setr_ps(static_cast<float>(cb[0] - cm[0]), static_cast<float>(cb[1] - cm[1]),
                                     static_cast<float>(cb[2] - cm[2]), 0.0f);
  const __m128i c_top = _mm_setr_epi32(ct[0], ct[1], ct[2], 0);
  const __m128i c_mid = _mm_setr_epi32(cm[0], cm[1], cm[2], 0);
  walk_rows(t, w, [&](int y, int x_long, int x_short, bool lower) {
    const int xl = std::min(x_long, x_short), xr = std::max(x_long, x_short);
    if (xr - xl <= 0) return;
    int x0, x1;
    span_bounds(t, xl, xr, &x0, &x1);
    if (x0 >= x1) return;
    const RowT p = row_params(w, y, lower);
    alignas(16) int e_long[4], e_short[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(e_long),
                    _mm_add_epi32(c_top, _mm_cvttps_epi32(_mm_mul_ps(d_long, _mm_set1_ps(p.t_long)))));
    _mm_store_si128(reinterpret_cast<__m128i*>(e_short),
                    _mm_add_epi32(lower ? c_mid : c_top,
                                  _mm_cvttps_epi32(_mm_mul_ps(lower ? d_lower : d_upper, _mm_set1_ps(p.t_short)))));
    const int* left = x_long <= x_short ? e_long : e_short;
    const int* right = x_long <= x_short ? e_short : e_long;
    const int dr = right[0] - left[0], dg = right[1] - left[1], db = right[2] - left[2];
    const float span = static_cast<float>(xr - xl);
    uint16_t* row = t.pixels + static_cast<int64_t>(y) * t.width;
    bool any = false;
    if (g_span_level) {
      uint16_t colours[kSpanChunk];
      // A row without a gradient is the left colour throughout: every d x q
      // of a span that is not empty is 0.
      const bool flat_row = (dr | dg | db) == 0;
      if (flat_row) {
        const uint16_t colour = static_cast<uint16_t>(std::clamp(left[0], 0, 31) | std::clamp(left[1], 0, 31) << 5 |
                                                      std::clamp(left[2], 0, 31) << 10);
        if constexpr (B == kNoBlend && !Check) {
          // Stored as it is (with the mask bit when set): the row filled.
          fill_span(row + x0, x1 - x0, static_cast<uint16_t>(colour | mask_or));
          note_row_written(t, y);
          return;
        }
        fill_span(colours, std::min(kSpanChunk, x1 - x0), colour);
      }
      for (int x = x0; x < x1; x += kSpanChunk) {
        const int n = std::min(kSpanChunk, x1 - x);
        if (!flat_row) g_span_kernels->gouraud(colours, n, x - xl, span, left, dr, dg, db);
        any |= plot_colour_span<B, Check>(row + x, colours, n, mask_or);
      }
      if (any) note_row_written(t, y);
      return;
    }
    for (int x = x0; x < x1; ++x) {
      const float q = static_cast<float>(x - xl) / span;
      const int r = std::clamp(left[0] + trunc_mul(dr, q), 0, 31);
      const int g = std::clamp(left[1] + trunc_mul(dg, q), 0, 31);
      const int b = std::clamp(left[2] + trunc_mul(db, q), 0, 31);
      any |= plot_colour<B, Check>(row + x, static_cast<uint16_t>(r | g << 5 | b << 10), mask_or);
    }
    if (any) note_row_written(t, y);
  });
}

void raster_gouraud_triangle(const RasterTarget& t, const int* xs, const int* ys,
                             const int (*c)[3]) {
  with_pixel_mode([&](auto b, auto k) { raster_gouraud_triangle_t<b(), k()>(t, xs, ys, c); });
}

// ---- Textured (flat-modulated or shaded) ----

// Per-vertex attributes interpolated in float: u, v, then (shaded) the three
// colour factors, then (perspective) q, u q, v q.
struct TexVerts {
  float a[3][8];
};

inline float lerp(float a, float b, float t) { return a + (b - a) * t; }

template <int B, bool Check, int S, bool Raw, bool Shaded, bool Persp>
void raster_textured_t(const RasterTarget& t, const int* xs, const int* ys, const TexVerts& tv,
                       const TexCtx& tc) {
  Walk w;
  if (!setup_walk(xs, ys, &w)) return;
  constexpr int kN = 2 + (Shaded ? 3 : 0) + (Persp ? 3 : 0);
  constexpr int kQ = Shaded ? 5 : 2;  // first perspective attribute
  const uint16_t mask_or = g_mask_set_bit ? 0x8000 : 0;
  const int fr = g_mod_r, fg = g_mod_g, fb = g_mod_b;
  const float bias = bilinear_bias(t.row_divisor);
  const float* at = tv.a[w.top];
  const float* am = tv.a[w.mid];
  const float* ab = tv.a[w.bot];
  // Rows that may feed their own texels are asked about one by one.
  const int bx0 = std::min({xs[0], xs[1], xs[2]}), bx1 = std::max({xs[0], xs[1], xs[2]});
  const bool feeds = t.pixels == tc.vram &&
                     box_may_feed_texels(tc, std::max(w.y_top, 0), std::min(w.y_bot, 512),
                                         std::max(bx0 - 1, 0), std::min(bx1 + 2, 1024));
  int small_coords = 1;
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 2; ++c) small_coords &= tv.a[k][c] >= -1.0e9f && tv.a[k][c] <= 1.0e9f;
  const TexAddressing ta = tex_addressing(tc);
  walk_rows(t, w, [&](int y, int x_long, int x_short, bool lower) {
    const int xl = std::min(x_long, x_short), xr = std::max(x_long, x_short);
    int x0, x1;
    span_bounds(t, xl, xr, &x0, &x1);
    if (x0 >= x1) return;
    const RowT p = row_params(w, y, lower);
    float e_long[kN], e_short[kN];
    for (int k = 0; k < kN; ++k) {
      e_long[k] = lerp(at[k], ab[k], p.t_long);
      e_short[k] = lower ? lerp(am[k], ab[k], p.t_short) : lerp(at[k], am[k], p.t_short);
    }
    const float* left = x_long <= x_short ? e_long : e_short;
    const float* right = x_long <= x_short ? e_short : e_long;
    const float span = static_cast<float>(xr != xl ? xr - xl : 1);
    uint16_t* row = t.pixels + static_cast<int64_t>(y) * t.width;
    bool any = false;
    if constexpr (S != kBilinear) {
      if (g_span_level && !(feeds && span_may_feed_texels(tc, y, x0, x1 - x0))) {
        SpanAttrs a;
        a.x_off = x0 - xl;
        a.span = span;
        a.small = small_coords;
        a.kq = kQ;
        for (int k = 0; k < kN; ++k) {
          a.left[k] = left[k];
          a.delta[k] = right[k] - left[k];
        }
        uint16_t texels[kSpanChunk];
        uint32_t addr[kSpanChunk], shift[kSpanChunk];
        uint16_t f[3][kSpanChunk];
        uint16_t* const fp[3] = {f[0], f[1], f[2]};
        for (int x = x0; x < x1; x += kSpanChunk) {
          const int n = std::min(kSpanChunk, x1 - x);
          constexpr bool kFactors = Shaded && !Raw;
          g_span_kernels->coords[S][Persp ? 1 : 0][kFactors ? 1 : 0](a, ta, addr, shift, fp, n);
          a.x_off += n;
          fetch_texels<S>(tc, addr, shift, texels, n);
          constexpr int kMode = Raw ? kTexRaw : Shaded ? kTexShaded : kTexFlat;
          any |= plot_textured_span<B, Check, kMode>(row + x, texels, n, mask_or, fr, fg, fb, fp);
        }
        if (any) note_row_written(t, y);
        return;
      }
    }
    for (int x = x0; x < x1; ++x) {
      const float q = static_cast<float>(x - xl) / span;
      float u = lerp(left[0], right[0], q);
      float v = lerp(left[1], right[1], q);
      if constexpr (Persp) {
        const float w_ = lerp(left[kQ], right[kQ], q);
        if (w_ > 1e-12f) {
          u = lerp(left[kQ + 1], right[kQ + 1], q) / w_;
          v = lerp(left[kQ + 2], right[kQ + 2], q) / w_;
        }
      }
      const uint16_t texel = sample<S>(tc, u, v, bias);
      if (texel == 0) continue;
      uint16_t colour;
      if constexpr (Shaded && !Raw) {
        const int r = std::clamp(static_cast<int>(lerp(left[2], right[2], q)), 0, 31);
        const int g = std::clamp(static_cast<int>(lerp(left[3], right[3], q)), 0, 31);
        const int b = std::clamp(static_cast<int>(lerp(left[4], right[4], q)), 0, 31);
        colour = modulate(texel, r, g, b);
      } else {
        colour = tex_colour<Raw>(texel, fr, fg, fb);
      }
      any |= plot_texel<B, Check>(row + x, texel, colour, mask_or);
    }
    if (any) note_row_written(t, y);
  });
}

// Draws one pass of a textured triangle. Shaded: factors in tv.a[k][2..4].
template <bool Shaded>
void raster_textured(const RasterTarget& t, const int* xs, const int* ys, const TexVerts& tv,
                     const TexCtx& tc, bool raw, bool persp) {
  if constexpr (Shaded) {
    if (raw) {
      // A raw texel takes no colour factors, so a shaded triangle drawn raw
      // is the flat one over the same coordinates: its perspective
      // attributes move down to where the flat layout keeps them, and the
      // same arithmetic runs on the same values (a quarter fewer copies of
      // the textured kernel to compile).
      TexVerts flat = tv;
      if (persp)
        for (int k = 0; k < 3; ++k)
          for (int j = 0; j < 3; ++j) flat.a[k][2 + j] = tv.a[k][5 + j];
      raster_textured<false>(t, xs, ys, flat, tc, true, persp);
      return;
    }
  }
  // Neutral modulation leaves every texel as it is: take the raw path.
  if (!Shaded && !raw && g_mod_r == 16 && g_mod_g == 16 && g_mod_b == 16) raw = true;
  with_texture_mode(tc.depth, g_texture_filter != 0, raw, [&](auto b, auto c, auto s, auto r) {
    if constexpr (!(Shaded && r())) {
      if (persp) raster_textured_t<b(), c(), s(), r(), Shaded, true>(t, xs, ys, tv, tc);
      else raster_textured_t<b(), c(), s(), r(), Shaded, false>(t, xs, ys, tv, tc);
    }
  });
}

void raster_textured_triangle(const RasterTarget& t, const int* xs, const int* ys,
                              const TexVerts& tv, const TexCtx& tc, bool raw, bool persp) {
  raster_textured<false>(t, xs, ys, tv, tc, raw, persp);
}

void raster_shaded_textured_triangle(const RasterTarget& t, const int* xs, const int* ys,
                                     const TexVerts& tv, const TexCtx& tc, bool raw, bool persp) {
  raster_textured<true>(t, xs, ys, tv, tc, raw, persp);
}

// ---- Pass set ----

void map_hires(const int* xs, const int* ys, int* hx, int* hy) {
  const int s = g_scale;
  for (int k = 0; k < 3; ++k) {
    if (g_precise_valid) {
      hx[k] = precise_map(s, g_precise_x16[k]);
      hy[k] = precise_map(s, g_precise_y16[k]);
    } else {
      hx[k] = xs[k] * s;
      hy[k] = ys[k] * s;
    }
  }
}

// Runs draw(target, xs, ys) over VRAM and, when present, the hi-res buffer
// and the current wide surface.
template <class Draw>
void triangle_passes(const int* xs, const int* ys, Draw&& draw) {
  if (g_vram) {
    ++g_write_serial;
    draw(vram_target(), xs, ys);
    if (g_hr) {
      ++g_write_serial;
      int hx[3], hy[3];
      map_hires(xs, ys, hx, hy);
      draw(hires_target(), hx, hy);
    }
    if (g_wide_cur) {
      ++g_write_serial;
      const int s = g_scale, k = wide_shift();
      int wx[3], wy[3];
      map_hires(xs, ys, wx, wy);
      // Precise positions win over the backdrop stretch.
      WideStretch st{};
      const bool stretch = !g_precise_valid && wide_backdrop_stretch(&st);
      for (int i = 0; i < 3; ++i)
        wx[i] = g_precise_valid ? wx[i] + s * k : s * ((stretch ? wide_stretch_x(st, xs[i]) : xs[i]) + k);
      draw(wide_target(), wx, wy);
    }
  }
  g_precise_valid = 0;
  g_perspective_valid = 0;
}

bool collinear(const int* xs, const int* ys) {
  return static_cast<int64_t>(xs[1] - xs[0]) * (ys[2] - ys[0]) ==
         static_cast<int64_t>(ys[1] - ys[0]) * (xs[2] - xs[0]);
}

// One axis of the bilinear clamp rectangle (t = u or v).
void tri_uv_axis(const int* xs, const int* ys, const int* tt, int* lo, int* hi) {
  int mn = std::min({tt[0], tt[1], tt[2]});
  int mx = std::max({tt[0], tt[1], tt[2]});
  if (!g_perspective_valid) {
    const int64_t d = static_cast<int64_t>(xs[1] - xs[0]) * (ys[2] - ys[0]) -
                      static_cast<int64_t>(xs[2] - xs[0]) * (ys[1] - ys[0]);
    if (d != 0) {
      const int64_t ax = static_cast<int64_t>(tt[0]) * (ys[1] - ys[2]) +
                         static_cast<int64_t>(tt[1]) * (ys[2] - ys[0]) +
                         static_cast<int64_t>(tt[2]) * (ys[0] - ys[1]);
      const int64_t ay = static_cast<int64_t>(tt[0]) * (xs[2] - xs[1]) +
                         static_cast<int64_t>(tt[1]) * (xs[0] - xs[2]) +
                         static_cast<int64_t>(tt[2]) * (xs[1] - xs[0]);
      int64_t n = 0;
      if (ax == 0) n = ay;
      else if (ay == 0) n = ax;
      if (d < 0) n = -n;
      if (n > 0 && mn < mx) --mx;
      else if (n < 0 && mn < mx) ++mn;
    }
  }
  if ((mn >> 8) == (mx >> 8)) {
    *lo = mn & 0xFF;
    *hi = mx & 0xFF;
  } else {
    *lo = 0;
    *hi = 255;
  }
}

void sw_tri_uv_limits(const int* xs, const int* ys, const int* us, const int* vs) {
  tri_uv_axis(xs, ys, us, &g_uv_lim[0], &g_uv_lim[2]);
  tri_uv_axis(xs, ys, vs, &g_uv_lim[1], &g_uv_lim[3]);
}

void textured_triangle(const int* xs, const int* ys, const int* us, const int* vs,
                       const uint32_t* colours, int clut_x, int clut_y, int tpage, bool raw) {
  if (collinear(xs, ys) || !g_vram) {
    g_precise_valid = 0;
    g_perspective_valid = 0;
    return;
  }
  if (g_texture_filter) sw_tri_uv_limits(xs, ys, us, vs);
  const bool persp = g_perspective_valid != 0;
  const bool shaded = colours != nullptr;
  TexVerts tv{};
  for (int k = 0; k < 3; ++k) {
    float* a = tv.a[k];
    a[0] = static_cast<float>(us[k]);
    a[1] = static_cast<float>(vs[k]);
    int n = 2;
    if (shaded) {
      a[2] = static_cast<float>((colours[k] >> 3) & 31);
      a[3] = static_cast<float>((colours[k] >> 11) & 31);
      a[4] = static_cast<float>((colours[k] >> 19) & 31);
      n = 5;
    }
    if (persp) {
      const float q = g_perspective_q[k];
      a[n] = q;
      a[n + 1] = a[0] * q;
      a[n + 2] = a[1] * q;
    }
  }
  const TexCtx tc = tex_ctx(tpage, clut_x, clut_y);
  triangle_passes(xs, ys, [&](const RasterTarget& t, const int* px, const int* py) {
    if (shaded) raster_shaded_textured_triangle(t, px, py, tv, tc, raw, persp);
    else raster_textured_triangle(t, px, py, tv, tc, raw, persp);
  });
}

}  // namespace
}  // namespace swr

using namespace swr;

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  triangle_passes(xs, ys, [&](const RasterTarget& t, const int* px, const int* py) {
    raster_flat_triangle(t, px, py, colour);
  });
}

void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2) {
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  const uint16_t cs[3] = {c0, c1, c2};
  int c[3][3];
  for (int k = 0; k < 3; ++k) {
    c[k][0] = cs[k] & 31;
    c[k][1] = (cs[k] >> 5) & 31;
    c[k][2] = (cs[k] >> 10) & 31;
  }
  triangle_passes(xs, ys, [&](const RasterTarget& t, const int* px, const int* py) {
    raster_gouraud_triangle(t, px, py, c);
  });
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, int clut_x, int clut_y, int tpage) {
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
  textured_triangle(xs, ys, us, vs, nullptr, clut_x, clut_y, tpage, g_raw_texture != 0);
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, int clut_x, int clut_y, int tpage, int raw) {
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
  const uint32_t cs[3] = {c0, c1, c2};
  textured_triangle(xs, ys, us, vs, cs, clut_x, clut_y, tpage, raw != 0);
}
