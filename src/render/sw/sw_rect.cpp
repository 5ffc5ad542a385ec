// Rectangles (flat, with a repeat cache; textured 1:1 and stretched) and
// lines (flat and Gouraud).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_vram_dirty.h"
#include "render/sw/sw_dispatch.h"
#include "render/sw/sw_internal.h"
#include "render/sw/sw_span.h"

namespace swr {
namespace {

bool row_skipped(const RasterTarget& t, int y) {
  return t.skip_parity >= 0 && ((y / t.row_divisor) & 1) == t.skip_parity;
}

// Rows and columns of the rectangle (x, y, w, h) that target t draws.
struct Box {
  int x0, x1, y0, y1;  // half-open
};
// The target's clip edges are inclusive, hence the + 1 for the half-open box. The far edges are
// summed in 64 bits so that a large x + w cannot overflow. A box that misses the target comes out
// with x0 >= x1 or y0 >= y1; callers test the columns, and the row loop simply does not run for
// empty rows.
inline Box clip_box(const RasterTarget& t, int x, int y, int w, int h) {
  Box b;
  b.x0 = std::max({x, t.clip_x1, 0});
  b.x1 = static_cast<int>(std::min<int64_t>({static_cast<int64_t>(x) + w, t.clip_x2 + 1, t.width}));
  b.y0 = std::max({y, t.clip_y1, 0});
  b.y1 = static_cast<int>(
      std::min<int64_t>({static_cast<int64_t>(y) + h, t.clip_y2 + 1, t.height}));
  return b;
}

// ---- Flat rectangle ----

template <int B, bool Check>
void raster_flat_rect_t(const RasterTarget& t, int x, int y, int w, int h, uint16_t colour) {
  const Box b = clip_box(t, x, y, w, h);
  if (b.x0 >= b.x1) return;
  const uint16_t mask_or = g_mask_set_bit ? 0x8000 : 0;
  for (int yy = b.y0; yy < b.y1; ++yy) {
    if (row_skipped(t, yy)) continue;
    uint16_t* row = t.pixels + static_cast<int64_t>(yy) * t.width;
    bool any = false;
    // With no blend and no mask test the result does not depend on the old pixel, so the row is a
    // plain fill. Otherwise each pixel is read first, and the row counts as written only if at
    // least one pixel passed the mask test.
    if constexpr (B == kNoBlend && !Check) {
      std::fill(row + b.x0, row + b.x1, static_cast<uint16_t>(colour | mask_or));
      any = true;
    } else {
      for (int xx = b.x0; xx < b.x1; ++xx) any |= plot_colour<B, Check>(row + xx, colour, mask_or);
    }
    if (any) note_row_written(t, yy);
  }
}

void raster_flat_rect(const RasterTarget& t, int x, int y, int w, int h, uint16_t colour) {
  // The blend kind and mask test are chosen once per rectangle; b and c carry their values in
  // their types, which is what lets b() and c() serve as template arguments.
  with_pixel_mode([&](auto b, auto c) { raster_flat_rect_t<b(), c()>(t, x, y, w, h, colour); });
}

// The repeat cache: a game that redraws the same opaque rectangle over an
// unchanged VRAM every frame pays two comparisons instead of a redraw.
struct RepeatKey {
  // The key holds the drawing state the result depends on besides the pixels themselves, and is
  // compared bytewise with memcmp. A new piece of state that affects flat rectangles has to be
  // added here, or a stale match would skip a needed redraw.
  int x, y, w, h, colour;
  int clip_x1, clip_y1, clip_x2, clip_y2;
  int semi_enabled, semi_mode, mask_set, mask_check;
  int skip_parity, scale;
  // The clipped rectangle in 1x VRAM pixels: first column, first row, width and height. The
  // snapshots and comparisons cover just this area.
  int cx, cy, cw, ch;
  int tracking;
  const uint16_t* vram;
  const uint16_t* hr;
};

// What is remembered of the last flat rectangle that was not skipped. It takes three identical
// calls to gain anything: the first records the key, the second redraws between a snapshot and a
// comparison and sets verified, and the third can be skipped.
struct FlatRepeat {
  RepeatKey key;
  // g_write_serial as it stood when the recorded call ended. The other drawing functions here
  // raise that counter, so an equal value means none of them drew in between.
  int serial = 0;
  bool eligible = false;
  bool verified = false;
  std::vector<uint16_t> snap_vram, snap_hr;
  // The VRAM rows a redraw would store to, kept so that a skipped call can still mark them dirty.
  // 512 entries are enough because the key's box is clipped to VRAM.
  int rows[512];
  int row_count = 0;
};
FlatRepeat g_flat_repeat;
uint64_t g_flat_repeat_stats[2] = {0, 0};  // processed, skipped

// The snapshot is packed, k.cw pixels to a row, while VRAM rows are 1024 apart, so the two
// pointers advance by different strides.
bool vram_equals(const std::vector<uint16_t>& snap, const RepeatKey& k) {
  const uint16_t* s = snap.data();
  for (int r = 0; r < k.ch; ++r, s += k.cw)
    if (std::memcmp(g_vram + (k.cy + r) * 1024 + k.cx, s, k.cw * sizeof(uint16_t)) != 0)
      return false;
  return true;
}

bool hr_equals(const std::vector<uint16_t>& snap, const RepeatKey& k) {
  const int s = k.scale, w = k.cw * s;
  const uint16_t* p = snap.data();
  for (int r = 0; r < k.ch * s; ++r, p += w)
    if (std::memcmp(g_hr + static_cast<int64_t>(k.cy * s + r) * g_hr_w + k.cx * s, p,
                    w * sizeof(uint16_t)) != 0)
      return false;
  return true;
}

// Copies the clipped area before a redraw, so that the redraw can be checked for having changed
// nothing. Running out of memory is not an error: it returns false, the rectangle is drawn as
// usual and the record stays unverified.
bool take_snapshot(const RepeatKey& k) {
  try {
    g_flat_repeat.snap_vram.resize(static_cast<size_t>(k.cw) * k.ch);
    // Both sides of the area grow with the scale: a 10 x 10 box at scale 2 needs 400 hi-res
    // pixels.
    if (g_hr) g_flat_repeat.snap_hr.resize(static_cast<size_t>(k.cw) * k.ch * k.scale * k.scale);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint16_t* d = g_flat_repeat.snap_vram.data();
  for (int r = 0; r < k.ch; ++r, d += k.cw)
    std::memcpy(d, g_vram + (k.cy + r) * 1024 + k.cx, k.cw * sizeof(uint16_t));
  if (g_hr) {
    const int s = k.scale, w = k.cw * s;
    uint16_t* p = g_flat_repeat.snap_hr.data();
    for (int r = 0; r < k.ch * s; ++r, p += w)
      std::memcpy(p, g_hr + static_cast<int64_t>(k.cy * s + r) * g_hr_w + k.cx * s,
                  w * sizeof(uint16_t));
  }
  return true;
}

// Repeats the rasteriser's own rule for which rows count as written: not a skipped line, and,
// under the mask test, not a row whose pixels all have bit 15 set. It runs after the redraw has
// proved to leave VRAM unchanged, so the mask bits seen here are those the redraw met.
void rebuild_rows(const RepeatKey& k) {
  g_flat_repeat.row_count = 0;
  for (int y = k.cy; y < k.cy + k.ch; ++y) {
    if (k.skip_parity >= 0 && (y & 1) == k.skip_parity) continue;
    if (k.mask_check) {
      const uint16_t* row = g_vram + y * 1024 + k.cx;
      bool open = false;
      for (int i = 0; i < k.cw && !open; ++i) open = !(row[i] & 0x8000);
      if (!open) continue;
    }
    g_flat_repeat.rows[g_flat_repeat.row_count++] = y;
  }
}

// ---- Textured rectangles ----

// The texels of n sprite pixels whose unwindowed u runs u, u + 1, ...
// (no wrap within them) on the page row `base` (VRAM index of the page's
// first halfword on that row): contiguous halfwords, bytes or nibbles.
template <int D>
inline void sprite_texels(const TexCtx& tc, uint32_t base, int u, uint16_t* out, int n) {
  const uint16_t* vram = tc.vram;
  if constexpr (D == 2) {
    std::memcpy(out, vram + base + u, static_cast<size_t>(n) * 2);
  } else {
    // Reading the halfwords as bytes relies on a little-endian host, where the low byte holds the
    // leftmost texels. For 4-bit texels, k = 5 takes the high nibble of byte 2, the same bits 4-7
    // of halfword 1 that fetch<0> selects.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(vram + base);
    const uint16_t* clut = tc.clut_row;
    const uint32_t cx = static_cast<uint32_t>(tc.clut_x);
    if constexpr (D == 1) {
      // A palette whose 256 entries fit before column 1024 can be indexed directly; one that
      // crosses the edge needs the wrap on each lookup.
      if (cx + 255 <= 1023) {
        clut += cx;
        for (int i = 0; i < n; ++i) out[i] = clut[bytes[u + i]];
      } else {
        for (int i = 0; i < n; ++i) out[i] = clut[(cx + bytes[u + i]) & 1023];
      }
    } else {
      for (int i = 0; i < n; ++i) {
        const int k = u + i;
        out[i] = clut[(cx + ((bytes[k >> 1] >> ((k & 1) * 4)) & 0xF)) & 1023];
      }
    }
  }
}

// One chunk of a rectangle row through the span kernels: texels of pixels
// x .. x + n - 1 (i = x - x_rect), u = u0 + i / s.
template <int S>
inline void rect_texels(const TexCtx& tc, uint32_t row_base, int u0, int i0, int s, uint16_t* out,
                        int n) {
  const int cols = S == 0 ? 64 : S == 1 ? 128 : 256;
  // First and last texel column of the chunk before any wrap. Both ends must lie in 0-255 for the
  // contiguous read below, since u grows steadily between them.
  const int u_first = u0 + i0 / s, u_last = u0 + (i0 + n - 1) / s;
  // The common sprite: 1:1, no window, no wrap of u or of the page's columns.
  if (s == 1 && tc.keep_u == 0xFF && tc.set_u == 0 && u_first >= 0 && u_last <= 255 &&
      tc.tx + cols <= 1024) {
    sprite_texels<S>(tc, row_base + static_cast<uint32_t>(tc.tx), u_first, out, n);
    return;
  }
  uint32_t addr[kSpanChunk], shift[kSpanChunk];
  for (int k = 0; k < n; ++k) {
    // The order matters: u wraps at 256 first, then the texture window is applied. Division by s
    // repeats each texel s times: with u0 = 8 and s = 2, pixels 0-3 use u = 8, 8, 9, 9.
    const int u = (((u0 + (i0 + k) / s) & 0xFF) & tc.keep_u) | tc.set_u;
    if constexpr (S == 0) {
      // row_base is a multiple of 1024 and the column is masked to 10 bits, so the OR acts as an
      // addition and a page crossing the right edge wraps within its own row.
      addr[k] = row_base | static_cast<uint32_t>((tc.tx + (u >> 2)) & 1023);
      shift[k] = static_cast<uint32_t>((u & 3) * 4);
    } else if constexpr (S == 1) {
      addr[k] = row_base | static_cast<uint32_t>((tc.tx + (u >> 1)) & 1023);
      shift[k] = static_cast<uint32_t>((u & 1) * 8);
    } else {
      addr[k] = row_base | static_cast<uint32_t>((tc.tx + u) & 1023);
    }
  }
  fetch_texels<S>(tc, addr, shift, out, n);
}

// 1:1 (and the scaled target's s x s texels): texel (u0 + i / s, v0 + j / s).
template <int B, bool Check, int S, bool Raw>
void raster_textured_rect_t(const RasterTarget& t, int x, int y, int w, int h, int u0, int v0,
                            const TexCtx& tc) {
  const Box b = clip_box(t, x, y, w, h);
  if (b.x0 >= b.x1) return;
  // row_divisor doubles as the target's scale on both axes. The offsets i and j cannot be
  // negative, because the box never starts before x or y, so the divisions by s round down.
  const int s = t.row_divisor;
  const uint16_t mask_or = g_mask_set_bit ? 0x8000 : 0;
  const int fr = g_mod_r, fg = g_mod_g, fb = g_mod_b;
  const float bias = bilinear_bias(s);
  // Rows that may feed their own texels are asked about one by one.
  const bool feeds = t.pixels == tc.vram && box_may_feed_texels(tc, b.y0, b.y1, b.x0, b.x1);
  for (int yy = b.y0; yy < b.y1; ++yy) {
    if (row_skipped(t, yy)) continue;
    const int j = yy - y;
    uint16_t* row = t.pixels + static_cast<int64_t>(yy) * t.width;
    bool any = false;
    if constexpr (S != kBilinear) {
      // The span path fetches a whole chunk of texels before it plots any of them. A row that
      // overlaps its own texture page or palette therefore goes to the pixel loop below, where
      // each fetch sees the pixels stored before it.
      if (g_span_level && !(feeds && span_may_feed_texels(tc, yy, b.x0, b.x1 - b.x0))) {
        // v is the same along a row, so the window and the wrap to 512 VRAM rows are worked out
        // once here and only u varies per chunk.
        const int v = (((v0 + j / s) & 0xFF) & tc.keep_v) | tc.set_v;
        const uint32_t row_base = static_cast<uint32_t>((tc.ty + v) & 511) << 10;
        uint16_t texels[kSpanChunk];
        for (int xx = b.x0; xx < b.x1; xx += kSpanChunk) {
          const int n = std::min(kSpanChunk, b.x1 - xx);
          rect_texels<S>(tc, row_base, u0, xx - x, s, texels, n);
          constexpr int kMode = Raw ? kTexRaw : kTexFlat;
          any |= plot_textured_span<B, Check, kMode>(row + xx, texels, n, mask_or, fr, fg, fb, nullptr);
        }
        if (any) note_row_written(t, yy);
        continue;
      }
    }
    for (int xx = b.x0; xx < b.x1; ++xx) {
      const int i = xx - x;
      uint16_t texel;
      if constexpr (S == kBilinear) {
        texel = fetch_bilinear(
            tc, static_cast<float>(u0) + static_cast<float>(i) / static_cast<float>(s) + bias,
            static_cast<float>(v0) + static_cast<float>(j) / static_cast<float>(s) + bias);
      } else {
        texel = fetch<S>(tc, (u0 + i / s) & 0xFF, (v0 + j / s) & 0xFF);
      }
      if (texel == 0) continue;
      any |= plot_texel<B, Check>(row + xx, texel, tex_colour<Raw>(texel, fr, fg, fb), mask_or);
    }
    if (any) note_row_written(t, yy);
  }
}

// Stretched: texel (u0 + (u1 - u0) i / w, v0 + (v1 - v0) j / h).
template <int B, bool Check, int S, bool Raw>
void raster_textured_rect_scaled_t(const RasterTarget& t, int x, int y, int w, int h, int u0,
                                   int v0, int u1, int v1, const TexCtx& tc) {
  // A zero or negative w or h gives an empty box, so the divisions by w and h further down are not
  // reached with a zero divisor.
  const Box b = clip_box(t, x, y, w, h);
  if (b.x0 >= b.x1) return;
  const uint16_t mask_or = g_mask_set_bit ? 0x8000 : 0;
  const int fr = g_mod_r, fg = g_mod_g, fb = g_mod_b;
  const float bias = bilinear_bias(t.row_divisor);
  // A negative du or dv mirrors the image. The end coordinate itself is not reached, since i stops
  // at w - 1: u0 = 0, u1 = 64 over w = 128 gives u = 2 at i = 5 and u = 63 at i = 127.
  const int du = u1 - u0, dv = v1 - v0;
  for (int yy = b.y0; yy < b.y1; ++yy) {
    if (row_skipped(t, yy)) continue;
    const int j = yy - y;
    uint16_t* row = t.pixels + static_cast<int64_t>(yy) * t.width;
    bool any = false;
    for (int xx = b.x0; xx < b.x1; ++xx) {
      const int i = xx - x;
      uint16_t texel;
      if constexpr (S == kBilinear) {
        texel = fetch_bilinear(
            tc,
            static_cast<float>(du) * static_cast<float>(i) / static_cast<float>(w) +
                static_cast<float>(u0) + bias,
            static_cast<float>(dv) * static_cast<float>(j) / static_cast<float>(h) +
                static_cast<float>(v0) + bias);
      } else {
        // The product is taken in 64 bits before the division, and the & 0xFF wraps a coordinate
        // that leaves the 256-texel page, negative ones included.
        texel = fetch<S>(tc, (u0 + static_cast<int>(static_cast<int64_t>(du) * i / w)) & 0xFF,
                         (v0 + static_cast<int>(static_cast<int64_t>(dv) * j / h)) & 0xFF);
      }
      if (texel == 0) continue;
      any |= plot_texel<B, Check>(row + xx, texel, tex_colour<Raw>(texel, fr, fg, fb), mask_or);
    }
    if (any) note_row_written(t, yy);
  }
}

// A factor of 16 leaves a component as it is: (c x 16) >> 4 is c, and the largest product, 31 x 16
// = 496, stays under the 511 limit. Neutral modulation can thus take the raw path, with the same
// pixels and no table lookups.
bool neutral_raw() {
  return g_raw_texture != 0 || (g_mod_r == 16 && g_mod_g == 16 && g_mod_b == 16);
}

void raster_textured_rect(const RasterTarget& t, int x, int y, int w, int h, int u0, int v0,
                          const TexCtx& tc) {
  with_texture_mode(tc.depth, g_texture_filter != 0, neutral_raw(),
                    [&](auto b, auto c, auto s, auto r) {
                      raster_textured_rect_t<b(), c(), s(), r()>(t, x, y, w, h, u0, v0, tc);
                    });
}

void raster_textured_rect_scaled(const RasterTarget& t, int x, int y, int w, int h, int u0,
                                 int v0, int u1, int v1, const TexCtx& tc) {
  with_texture_mode(tc.depth, g_texture_filter != 0, neutral_raw(),
                    [&](auto b, auto c, auto s, auto r) {
                      raster_textured_rect_scaled_t<b(), c(), s(), r()>(t, x, y, w, h, u0, v0,
                                                                        u1, v1, tc);
                    });
}

// ---- Lines ----

// One line point: the VRAM pixel, then the hi-res and wide blocks.
template <int B, bool Check>
inline void line_point(const RasterTarget& vt, int x, int y, uint16_t colour, uint16_t mask_or) {
  if (x >= g_clip_x1 && x <= g_clip_x2 && y >= g_clip_y1 && y <= g_clip_y2 && x >= 0 &&
      x < 1024 && y >= 0 && y < 512 && !row_skipped(vt, y)) {
    if (plot_colour<B, Check>(g_vram + y * 1024 + x, colour, mask_or)) note_row_written(vt, y);
  }
  const int s = g_scale;
  const int cy0 = s * g_clip_y1, cy1 = s * g_clip_y2 + s - 1;
  // The s x s block at (bx, s y) of a scaled target, inside columns [c0, c1].
  const auto block = [&](uint16_t* pixels, int width, int height, int bx, int c0, int c1) {
    for (int j = 0; j < s; ++j) {
      const int hy = s * y + j;
      if (hy < 0 || hy >= height || hy < cy0 || hy > cy1) continue;
      // The row is brought back to its 1x line before the parity test, so the blocks leave out the
      // same lines as the VRAM pixel does.
      if (vt.skip_parity >= 0 && ((hy / s) & 1) == vt.skip_parity) continue;
      uint16_t* row = pixels + static_cast<int64_t>(hy) * width;
      for (int i = 0; i < s; ++i) {
        const int hx = bx + i;
        if (hx < 0 || hx >= width || hx < c0 || hx > c1) continue;
        plot_colour<B, Check>(row + hx, colour, mask_or);
      }
    }
  };
  if (g_hr) {
    ++g_write_serial;
    block(g_hr, g_hr_w, g_hr_h, s * x, s * g_clip_x1, s * (g_clip_x2 + 1) - 1);
  }
  // The wide pass keeps the vertical clip but replaces the horizontal one by the surface's width
  // less its left and right padding, so a line can continue beyond the VRAM clip columns.
  if (g_wide_cur) {
    ++g_write_serial;
    block(g_wide_cur, s * g_wide_w, 512 * s, s * (x + wide_shift()), s * g_view_pad_left,
          s * (g_wide_w - g_view_pad_right) - 1);
  }
}

// Bresenham from (x0, y0) to (x1, y1), both ends drawn; colour_at(k) gives
// the colour of the k-th point.
template <class Colour>
void draw_line(int x0, int y0, int x1, int y1, Colour&& colour_at) {
  if (!g_vram) return;
  ++g_write_serial;
  const RasterTarget vt = vram_target();
  const uint16_t mask_or = g_mask_set_bit ? 0x8000 : 0;
  with_pixel_mode([&](auto b, auto c) {
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
    int err = dx - dy;
    int x = x0, y = y0;
    // k rises by one per point and the longer axis moves on each step, so the last point has k =
    // max(dx, dy); the shaded line depends on this. From (0, 0) to (4, 2) the points are (0, 0),
    // (1, 1), (2, 1), (3, 2), (4, 2).
    for (int k = 0;; ++k) {
      line_point<b(), c()>(vt, x, y, colour_at(k), mask_or);
      if (x == x1 && y == y1) break;
      // Both tests use the e2 taken before either step, so one pass can move in x and y together
      // for a diagonal. Equal end points leave the loop after a single point.
      const int e2 = 2 * err;
      if (e2 >= -dy) {
        err -= dy;
        x += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y += sy;
      }
    }
  });
}

}  // namespace
}  // namespace swr

using namespace swr;

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
  // Eligibility and key of the repeat cache.
  RepeatKey key;
  // An ineligible call skips the assignment below but still stores its key at the end, so the key
  // is given defined contents first.
  std::memset(&key, 0, sizeof key);
  const int cx0 = std::max({g_clip_x1, 0, x});
  const int cx1 = static_cast<int>(std::min<int64_t>({g_clip_x2, 1023, static_cast<int64_t>(x) + w - 1}));
  const int cy0 = std::max({g_clip_y1, 0, y});
  const int cy1 = static_cast<int>(std::min<int64_t>({g_clip_y2, 511, static_cast<int64_t>(y) + h - 1}));
  // A current wide surface rules the cache out, because the snapshots cover only VRAM and the
  // hi-res buffer.
  const bool eligible = g_vram && !g_wide_cur && w > 0 && h > 0 && cx1 >= cx0 && cy1 >= cy0;
  const int skipped = gpu_raster_skipped_row();
  if (eligible) {
    key = RepeatKey{x,         y,         w,         h,         colour,
                    g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2, g_semi_trans_enabled,
                    g_semi_trans_mode, g_mask_set_bit, g_mask_check_bit, skipped,
                    g_hr ? g_scale : 1, cx0, cy0, cx1 - cx0 + 1, cy1 - cy0 + 1,
                    g_psx_vram_dirty_tracking, g_vram, g_hr};
  }
  bool snapped = false;
  FlatRepeat& rec = g_flat_repeat;
  if (eligible && rec.eligible && g_write_serial == rec.serial &&
      std::memcmp(&key, &rec.key, sizeof key) == 0) {
    // The comparison catches VRAM contents that changed without raising the serial. If it fails,
    // the code falls through to a fresh snapshot and a normal redraw.
    if (rec.verified && vram_equals(rec.snap_vram, key)) {
      // The skipped rectangle still has to look like a write to the dirty tracking, so the rows a
      // redraw would have touched are marked again.
      if (g_psx_vram_dirty_tracking)
        for (int i = 0; i < rec.row_count; ++i)
          gpu_vram_dirty_mark_row_impl(static_cast<uint32_t>(rec.rows[i]));
      ++g_flat_repeat_stats[1];
      return;
    }
    snapped = take_snapshot(key);
  }

  if (g_vram) {
    ++g_write_serial;
    raster_flat_rect(vram_target(), x, y, w, h, colour);
    if (g_hr) {
      ++g_write_serial;
      const int s = g_scale;
      raster_flat_rect(hires_target(), s * x, s * y, s * w, s * h, colour);
    }
    if (g_wide_cur) {
      ++g_write_serial;
      const int s = g_scale, E = g_wide_w - 2 * g_wide_off;
      // A rectangle over the whole 4:3 picture fills the whole surface width.
      WideStretch st{};
      // E is the width of the 4:3 part: a surface of 428 columns with an offset of 54 gives 320. A
      // rectangle reaching from the base across those 320 columns fills all 428, which also covers
      // the side areas; the backdrop question is not asked then.
      if (E > 0 && x - g_wide_cur_base <= 0 && static_cast<int64_t>(x) + w - g_wide_cur_base >= E) {
        raster_flat_rect(wide_target(), 0, s * y, s * g_wide_w, s * h, colour);
      } else if (wide_backdrop_stretch(&st)) {
        // Both edges are stretched and the width is their difference, so neighbours that share an
        // edge still meet after rounding. With factor 1.5 and centre 160, x = 0 and w = 320 give
        // edges -80 and 400.
        const int l = wide_stretch_x(st, x), r = wide_stretch_x(st, x + w);
        raster_flat_rect(wide_target(), s * (l + wide_shift()), s * y, s * (r - l), s * h, colour);
      } else {
        raster_flat_rect(wide_target(), s * (x + wide_shift()), s * y, s * w, s * h, colour);
      }
    }
  }

  ++g_flat_repeat_stats[0];
  // Equality after the redraw shows that drawing this rectangle over these pixels changes nothing.
  // That holds for an opaque fill and also for a blend that has settled, but not for one that
  // still darkens or brightens the picture.
  if (snapped && vram_equals(rec.snap_vram, key) && (!g_hr || hr_equals(rec.snap_hr, key))) {
    rec.verified = true;
    rebuild_rows(key);
  } else {
    rec.verified = false;
  }
  rec.key = key;
  // Read after this call's own increments; an earlier value would keep the next identical call
  // from matching.
  rec.serial = g_write_serial;
  rec.eligible = eligible;
}

void sw_flat_rect_repeat_stats(uint64_t* out_two) {
  if (!out_two) return;
  out_two[0] = g_flat_repeat_stats[0];
  out_two[1] = g_flat_repeat_stats[1];
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u0, int v0, int clut_x, int clut_y,
                           int tpage) {
  if (!g_vram) return;
  // The limits are in texels, independent of the scale, so setting them once serves the VRAM,
  // hi-res and wide passes alike. The ends passed are exclusive: u0 = 32 with w = 16 passes 32 and
  // 48.
  if (g_texture_filter) {
    rect_uv_axis(u0, u0 + w, w, &g_uv_lim[0], &g_uv_lim[2]);
    rect_uv_axis(v0, v0 + h, h, &g_uv_lim[1], &g_uv_lim[3]);
  }
  const TexCtx tc = tex_ctx(tpage, clut_x, clut_y);
  ++g_write_serial;
  raster_textured_rect(vram_target(), x, y, w, h, u0, v0, tc);
  if (g_hr) {
    ++g_write_serial;
    const int s = g_scale;
    raster_textured_rect(hires_target(), s * x, s * y, s * w, s * h, u0, v0, tc);
  }
  if (g_wide_cur) {
    ++g_write_serial;
    const int s = g_scale;
    WideStretch st{};
    if (wide_backdrop_stretch(&st)) {
      // The backdrop's texture span stretched over its widened edges.
      const int l = wide_stretch_x(st, x), r = wide_stretch_x(st, x + w);
      // The 1:1 rasteriser advances one texel per 1x pixel, so a widened rectangle has to go
      // through the stretching one, with the original texel span as its source.
      if (s * (r - l) > 0 && s * h > 0)
        raster_textured_rect_scaled(wide_target(), s * (l + wide_shift()), s * y, s * (r - l), s * h, u0, v0, u0 + w,
                                    v0 + h, tc);
    } else {
      raster_textured_rect(wide_target(), s * (x + wide_shift()), s * y, s * w, s * h, u0, v0, tc);
    }
  }
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  int clut_x, int clut_y, int tpage) {
  // Unlike the 1:1 version, empty sizes leave before the limits, texture context or write serial
  // are touched.
  if (!g_vram || w <= 0 || h <= 0) return;
  if (g_texture_filter) {
    rect_uv_axis(u0, u1, u1 - u0, &g_uv_lim[0], &g_uv_lim[2]);
    rect_uv_axis(v0, v1, v1 - v0, &g_uv_lim[1], &g_uv_lim[3]);
  }
  const TexCtx tc = tex_ctx(tpage, clut_x, clut_y);
  ++g_write_serial;
  raster_textured_rect_scaled(vram_target(), x, y, w, h, u0, v0, u1, v1, tc);
  if (g_hr) {
    ++g_write_serial;
    const int s = g_scale;
    raster_textured_rect_scaled(hires_target(), s * x, s * y, s * w, s * h, u0, v0, u1, v1, tc);
  }
  if (g_wide_cur) {
    ++g_write_serial;
    const int s = g_scale;
    WideStretch st{};
    if (wide_backdrop_stretch(&st)) {
      const int l = wide_stretch_x(st, x), r = wide_stretch_x(st, x + w);
      if (s * (r - l) > 0) raster_textured_rect_scaled(wide_target(), s * (l + wide_shift()), s * y, s * (r - l), s * h,
                                                       u0, v0, u1, v1, tc);
    } else {
      raster_textured_rect_scaled(wide_target(), s * (x + wide_shift()), s * y, s * w, s * h, u0, v0, u1, v1, tc);
    }
  }
}

void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
  draw_line(x0, y0, x1, y1, [colour](int) { return colour; });
}

void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  // At least 1, so that a line of a single point does not divide by zero.
  const int n = std::max(dx, dy) > 0 ? std::max(dx, dy) : 1;
  const int r0 = c0 & 31, g0 = (c0 >> 5) & 31, b0 = (c0 >> 10) & 31;
  const int dr = (c1 & 31) - r0, dg = ((c1 >> 5) & 31) - g0, db = ((c1 >> 10) & 31) - b0;
  draw_line(x0, y0, x1, y1, [=](int k) {
    // Interpolates from the start each time, so rounding does not build up and k = n lands exactly
    // on c1: red 0 to 31 over n = 4 gives 0, 7, 15, 23, 31. Bit 15 of both colours is dropped.
    const int r = r0 + k * dr / n, g = g0 + k * dg / n, b = b0 + k * db / n;
    return static_cast<uint16_t>(r | g << 5 | b << 10);
  });
}

// One 16 x 16 textured tile straight into the current surface, its rows
// limited to the 240 lines of the frame at row_base: the modulation, raw
// flag and blending given become the rasteriser's state and stay set.
void sw_wide_emit_tile(int row_base, int x, int y, int u0, int v0, int clut_x, int clut_y, int tpage,
                       uint32_t colour, int semi, int semi_mode, int raw) {
  if (!g_wide_cur || !g_vram) return;
  // Keeps the top five bits of each 8-bit component, red in the lowest byte: 0x808080 becomes 16,
  // 16, 16, the neutral modulation.
  g_mod_r = static_cast<uint8_t>((colour >> 3) & 31);
  g_mod_g = static_cast<uint8_t>((colour >> 11) & 31);
  g_mod_b = static_cast<uint8_t>((colour >> 19) & 31);
  g_raw_texture = raw;
  g_semi_trans_enabled = semi;
  g_semi_trans_mode = semi_mode & 3;
  ++g_write_serial;
  const int s = g_scale;
  RasterTarget t = wide_target();
  // Only this local copy of the target is changed, so the drawing clip in force is left alone. The
  // bounds are inclusive: at s = 2 a row_base of 256 allows rows 512-991.
  t.clip_x1 = 0;
  t.clip_x2 = s * g_wide_w - 1;
  t.clip_y1 = s * row_base;
  t.clip_y2 = s * (row_base + 240) - 1;
  raster_textured_rect(t, s * (x + wide_shift()), s * y, 16 * s, 16 * s, u0, v0, tex_ctx(tpage, clut_x, clut_y));
}
