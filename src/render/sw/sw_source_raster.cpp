// The source-exact raster path: triangles, fills, copies, lines and
// rectangles drawn exactly as the reference machine draws them, through a
// model of its texture cache and palette cache whose fills cost GPU time.
//
// Triangles walk their scan lines as the timing model's cost walk does (from
// the core vertex downward, then upward) and interpolate colours and texture
// coordinates in 12-bit fixed point from the core vertex. Everything is
// integer arithmetic.
#include "render/sw/sw_source_raster.h"

#include <cstring>
#include <initializer_list>

#include "base/snapshot_cursor.h"
#include "gpu/gpu_vram_dirty.h"
#include "render/sw/sw_internal.h"

using namespace swr;

namespace {

// Draws triangles, fills, copies, lines and rectangles into VRAM in integer arithmetic and counts
// the texture loading they cause. The two sw_draw_source functions first turn away states they
// cannot draw, then set up a Context that carries the texture, dither flag and running cost down
// to plot, which fetches a texel, applies the colour, mask and blend rules and stores the pixel.
// Texels come from 256 cached lines of four VRAM words and one cached palette, which outlive the
// call. VRAM writes do not refresh them, so sw_source_texture_control must drop them when they go
// stale. The snapshot functions save and restore this cache state.
struct CacheLine {
  uint32_t tag;
  uint16_t data[4];
  uint32_t valid;
};

CacheLine t172_texture_lines[256];
uint16_t t172_palette[256];
// Low 15 bits of the palette word last loaded. Together with the size it identifies the contents,
// as the same position read as 16 or as 256 entries is a different palette.
uint32_t t172_palette_key = 0;
uint32_t t172_palette_size = 0;
uint32_t t172_palette_valid = 0;
// The page bits last given to sw_source_texture_control, kept only to decide whether a page change
// drops the lines. Texel fetches use the page of their own texture.
uint32_t t172_control_page = 0;

// A 4 x 4 pattern picked by the low two bits of row and column, added to 8-bit channels before
// their low three bits are dropped.
constexpr int8_t source_dither_offset[16] = {-4, 0,  -3, 1,  2,  -2, 3,  -1,
                                             -3, 1,  -4, 0,  3,  -1, 2,  -2};

// Keeps 11 bits as a signed number from -1024 to 1023, so 1023 stays while 1024 becomes -1024.
inline int64_t wrap11(int64_t v) { return ((v & 0x7FF) ^ 0x400) - 0x400; }
inline int32_t sext11(uint32_t v) { return static_cast<int32_t>((v & 0x7FF) ^ 0x400) - 0x400; }
inline int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Rounds towards positive infinity for either sign: 7 / 2 gives 4 and -7 / 2 gives -3. Plain
// division truncates towards zero, which is already the ceiling for negative quotients, so only
// the others need b - 1 added. b must not be 0.
int64_t ceil_div(int64_t a, int64_t b) {
  if (b < 0) {
    a = -a;
    b = -b;
  }
  return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

void invalidate_lines() {
  // Only the flags are cleared; old tags and words stay in place and are still written to a
  // snapshot.
  for (CacheLine& l : t172_texture_lines) l.valid = 0;
}

// ---- One drawing call --------------------------------------------------------------

struct Context {
  // Grows by 4 for each cache line filled and by 16 or 256 for each palette load.
  int32_t cost = 0;
  int mode = 0;  // 0 4-bit, 1 8-bit, 2 15-bit
  const SwSourceTexture* texture = nullptr;
  int dither = 0;
  bool triangle = false;
};

// Takes the depth from bits 7-8 and treats the value 3 like 2, as 15-bit.
int texture_mode(uint32_t page) {
  const uint32_t depth = (page >> 7) & 3;
  return depth >= 2 ? 2 : static_cast<int>(depth);
}

// Makes the cached palette the one named by clut, charging one unit per entry only when it has to
// load. 15-bit textures use no palette and leave the cached one alone.
void source_texture_palette(Context& ctx, uint32_t clut) {
  if (ctx.mode == 2) return;
  const uint32_t n = ctx.mode == 1 ? 256 : 16;
  const uint32_t key = clut & 0x7FFF;
  if (t172_palette_valid && t172_palette_key == key && t172_palette_size == n) return;
  // Bits 0-5 give the column in steps of 16 and bits 6-14 the row: 0x0042 is column 32, row 1. A
  // palette running past column 1023 continues at column 0 of the same row.
  const uint32_t x = (clut & 0x3F) * 16, row = key >> 6;
  for (uint32_t k = 0; k < n; ++k) t172_palette[k] = g_vram[row * 1024 + ((x + k) & 0x3FF)];
  ctx.cost += static_cast<int32_t>(n);
  t172_palette_key = key;
  t172_palette_size = n;
  t172_palette_valid = 1;
}

// The texel at (u, v) through the texture window and the cache.
uint16_t fetch_texel(Context& ctx, int u, int v) {
  const SwSourceTexture& t = *ctx.texture;
  // The window word holds 5-bit masks and offsets in units of 8 texels. Masked coordinate bits are
  // replaced by offset bits, and offset bits outside the mask are ignored: mask 1 and offset 1
  // turn u = 0x25 into 0x2D.
  const uint32_t mx = t.window & 31, my = (t.window >> 5) & 31;
  const uint32_t ox = (t.window >> 10) & 31, oy = (t.window >> 15) & 31;
  const uint32_t uu = ((static_cast<uint32_t>(u) & ~(mx * 8)) | ((ox & mx) * 8)) & 0xFF;
  const uint32_t vv = ((static_cast<uint32_t>(v) & ~(my * 8)) | ((oy & my) * 8)) & 0xFF;
  uint32_t index, column;
  // The 256 lines are arranged as 4 columns by 64 rows for 4-bit texels and 8 by 32 otherwise, a
  // line holding 16, 8 or 4 texels. `column` is the VRAM word within the page: in 4-bit mode u =
  // 0x35, v = 0x41 give index 7 and column 13.
  switch (ctx.mode) {
    case 0:
      index = ((uu >> 4) & 3) | ((vv & 0x3F) << 2);
      column = uu >> 2;
      break;
    case 1:
      index = ((uu >> 3) & 7) | ((vv & 0x1F) << 3);
      column = uu >> 1;
      break;
    default:
      index = ((uu >> 2) & 7) | ((vv & 0x1F) << 3);
      column = uu;
      break;
  }
  const uint32_t page_x = t.page & 15, page_y = (t.page >> 4) & 1;
  // Columns wrap within VRAM's width.
  const uint32_t c = (page_x * 64 + column) & 0x3FF;
  const uint32_t row = ctx.triangle ? (((page_y * 256) & 0x1FF) | (vv & 0xFF)) : (page_y * 256 + vv) & 0x1FF;
  // The VRAM index of the group's first word. The line index leaves out the page, so the tag is
  // what tells apart places that share a line.
  const uint32_t tag = row * 1024 + (c & 0x3FC);
  CacheLine& line = t172_texture_lines[index];
  // A hit returns the cached words even if VRAM has changed since. The order of fetches therefore
  // decides both the cost and which texels are seen.
  if (!line.valid || line.tag != tag) {
    for (int i = 0; i < 4; ++i) line.data[i] = g_vram[tag + static_cast<uint32_t>(i)];
    line.tag = tag;
    line.valid = 1;
    ctx.cost += 4;
  }
  const uint16_t h = line.data[c & 3];
  // Texels are packed from the low bits up: with h = 0x4321 in 4-bit mode, u & 3 = 2 picks palette
  // entry 3.
  switch (ctx.mode) {
    case 0: return t172_palette[(h >> ((uu & 3) * 4)) & 15];
    case 1: return t172_palette[(h >> ((uu & 1) * 8)) & 0xFF];
    default: return h;
  }
}

uint16_t blend_pixel(uint16_t back, uint16_t front) {
  // blend takes the mode as a template argument, so the run-time mode has to be turned into one of
  // four fixed calls.
  switch (g_semi_trans_mode & 3) {
    case 0: return blend<0>(back, front);
    case 1: return blend<1>(back, front);
    case 2: return blend<2>(back, front);
    default: return blend<3>(back, front);
  }
}

// One pixel at VRAM column x (0-1023), row y: the texel (when textured) and
// colour rules, then mask test, blend, mask set and store.
void plot(Context& ctx, int x, int y, int r, int g, int b, int u, int v) {
  const int d = ctx.dither ? source_dither_offset[(y & 3) * 4 + (x & 3)] : 0;
  uint16_t colour;
  bool textured = false;
  uint16_t texel = 0;
  if (ctx.texture) {
    textured = true;
    texel = fetch_texel(ctx, u, v);
    // A zero texel is transparent and ends the pixel before VRAM is looked at. Its fetch has
    // already been charged.
    if (texel == 0) return;
    if (ctx.texture->raw) {
      colour = texel;
    } else {
      int ch[3];
      const int rgb[3] = {r, g, b};
      for (int i = 0; i < 3; ++i) {
        // A colour of 128 leaves the texel as it is: 128 * 31 >> 4 is 248, which is 31 again after
        // the shift by 3. Brighter colours can go beyond 255 and are clamped, while below 0 can
        // only be reached through a dither offset.
        const int value = (rgb[i] * ((texel >> (5 * i)) & 31)) >> 4;
        ch[i] = (ctx.dither ? clamp255(value + d) : (value > 255 ? 255 : value)) >> 3;
      }
      colour = static_cast<uint16_t>(ch[0] | ch[1] << 5 | ch[2] << 10 | (texel & 0x8000));
    }
  } else {
    // The offset goes in before the shift, so it can carry a channel to the next 5-bit step: 6 + 2
    // gives 1 where 6 alone gives 0. Clamping keeps the ends from spilling into the neighbouring
    // channel.
    colour = static_cast<uint16_t>((clamp255(r + d) >> 3) | (clamp255(g + d) >> 3) << 5 |
                                   (clamp255(b + d) >> 3) << 10);
  }
  // The row is wrapped here but the column is not, so the caller's clip has to keep x within
  // 0-1023.
  uint16_t* dst = g_vram + (y & 0x1FF) * 1024 + x;
  if (g_mask_check_bit && (*dst & 0x8000)) return;
  // Untextured pixels blend whenever blending is on, textured ones only if the texel has bit 15.
  // That bit is put back afterwards, whatever the blend made of it.
  if (g_semi_trans_enabled && (!textured || (texel & 0x8000))) {
    colour = blend_pixel(*dst, colour);
    if (textured) colour |= 0x8000;
  }
  if (g_mask_set_bit) colour |= 0x8000;
  *dst = colour;
  if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(static_cast<uint32_t>(y & 0x1FF));
}

// Only the native 1x picture is drawn this way: no hi-res buffer, no
// selected wide surface, no one-shot precise or perspective inputs.
bool refuses() { return g_hr != nullptr || g_wide_cur != nullptr || g_precise_valid || g_perspective_valid; }

// ---- Triangles -----------------------------------------------------------------------

struct Channel {
  // Fixed point with 12 fraction bits: the value at the core vertex, and its change per column and
  // per row.
  int32_t base, dx, dy;
};

// True means the triangle is dealt with, even if nothing was visible; false means a scan line met
// fewer than two edges, in which case earlier lines may already be in VRAM.
bool draw_triangle(Context& ctx, const int32_t xs[3], const int32_t ys[3], const uint32_t colours[3],
                   bool gouraud, bool interlace_skip, uint32_t skip_parity) {
  const int64_t x0 = xs[0], y0 = ys[0], x1 = xs[1], y1 = ys[1], x2 = xs[2], y2 = ys[2];
  // Twice the signed area: the divisor of the gradients below, and zero when the vertices lie on
  // one line.
  const int64_t det = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0);
  int64_t minx = x0, maxx = x0, miny = y0, maxy = y0;
  for (int i = 1; i < 3; ++i) {
    minx = xs[i] < minx ? xs[i] : minx;
    maxx = xs[i] > maxx ? xs[i] : maxx;
    miny = ys[i] < miny ? ys[i] : miny;
    maxy = ys[i] > maxy ? ys[i] : maxy;
  }
  // Triangles that are too wide, too tall or flat count as handled without drawing. A palette
  // loaded for them by the caller stays in the cost.
  if (maxx - minx > 1023 || maxy - miny > 511 || det == 0) return true;
  int core;
  // Picks the leftmost vertex, with fixed choices on ties: x values 5, 5, 9 give vertex 1, 5, 9, 5
  // give 0 and 9, 5, 5 give 2. The choice matters because gradients are truncated, so another
  // starting vertex could give slightly different pixels.
  if (xs[2] != minx) core = xs[1] == minx ? 1 : 0;
  else core = xs[0] == minx ? 0 : 2;

  // Channels r, g, b, u, v.
  int32_t values[5][3];
  for (int i = 0; i < 3; ++i) {
    const uint32_t c = gouraud ? colours[i] : colours[0];
    values[0][i] = static_cast<int32_t>(c & 0xFF);
    values[1][i] = static_cast<int32_t>((c >> 8) & 0xFF);
    values[2][i] = static_cast<int32_t>((c >> 16) & 0xFF);
    values[3][i] = ctx.texture ? ctx.texture->u[i] : 0;
    values[4][i] = ctx.texture ? ctx.texture->v[i] : 0;
  }
  Channel chan[5];
  for (int k = 0; k < 5; ++k) {
    const int64_t c0 = values[k][0], c1 = values[k][1], c2 = values[k][2];
    // The added 2048 is one half, so the later shift by 12 rounds to the nearest value.
    chan[k].base = static_cast<int32_t>(values[k][core] * 4096 + 2048);
    const bool interpolated = k < 3 ? gouraud : ctx.texture != nullptr;
    if (interpolated) {
      // Solves the plane through the three values, multiplying before dividing to keep the
      // fraction. For (0,0), (10,0), (0,10) with values 0, 100, 0, det is 100 and dx is 40960,
      // which is 10 per column.
      chan[k].dx = static_cast<int32_t>((((y2 - y0) * (c1 - c0) - (y1 - y0) * (c2 - c0)) * 4096) / det);
      chan[k].dy = static_cast<int32_t>((((x1 - x0) * (c2 - c0) - (c1 - c0) * (x2 - x0)) * 4096) / det);
    } else {
      chan[k].dx = chan[k].dy = 0;
    }
  }
  const int64_t core_x = xs[core], core_y = ys[core];
  // Removing the smallest and largest y from the sum leaves the middle one.
  const int64_t ym = y0 + y1 + y2 - miny - maxy;

  // One scan line: false when it meets no pair of edges.
  const auto draw_line = [&](int64_t y, int64_t yw) -> bool {
    int64_t cross[2];
    int found = 0;
    for (int e = 0; e < 3; ++e) {
      const int p = e, q = (e + 1) % 3;
      // An edge counts from its smaller y up to but not including its larger y, so a vertex shared
      // by two edges is not counted twice. Horizontal edges drop out too, which keeps the divisor
      // of ceil_div from being zero.
      if ((y >= ys[p]) == (y >= ys[q])) continue;
      if (found < 2)
        cross[found] = ceil_div(static_cast<int64_t>(xs[p]) * (ys[q] - ys[p]) +
                                    (y - ys[p]) * (static_cast<int64_t>(xs[q]) - xs[p]),
                                static_cast<int64_t>(ys[q]) - ys[p]);
      ++found;
    }
    if (found < 2) return false;
    // Both crossings are rounded up and the right one is excluded: edges at 2.5 and 6 draw columns
    // 3, 4 and 5. Triangles sharing an edge thus neither overlap nor leave a gap there.
    const int64_t lo = cross[0] < cross[1] ? cross[0] : cross[1];
    const int64_t hi = cross[0] < cross[1] ? cross[1] : cross[0];
    // Only the left end is wrapped and the right end follows at the same distance, so the span
    // keeps its length: -1030 to -1020 becomes 1018 to 1028 and is then clipped.
    const int64_t l = wrap11(lo), right = l + (hi - lo);
    const int64_t first = l > g_clip_x1 ? l : g_clip_x1;
    const int64_t end = right < g_clip_x2 + 1 ? right : g_clip_x2 + 1;
    // A span that is clipped away is no failure, so the walk goes on.
    if (end - first < 1) return true;
    // Undoes the wrap, because the gradients count from the core vertex in unwrapped coordinates;
    // in the example above column 1018 goes back to -1030.
    const int64_t unwrapped = first - l + lo;
    int32_t v[5];
    // Unsigned arithmetic makes overflow wrap instead of being undefined. The casts have to stay
    // even though the values are signed.
    for (int k = 0; k < 5; ++k)
      v[k] = static_cast<int32_t>(static_cast<uint32_t>(chan[k].base) +
                                  static_cast<uint32_t>(chan[k].dx) * static_cast<uint32_t>(unwrapped - core_x) +
                                  static_cast<uint32_t>(chan[k].dy) * static_cast<uint32_t>(y - core_y));
    for (int64_t x = first; x < end; ++x) {
      plot(ctx, static_cast<int>(x), static_cast<int>(yw), (v[0] >> 12) & 0xFF, (v[1] >> 12) & 0xFF,
           (v[2] >> 12) & 0xFF, (v[3] >> 12) & 0xFF, (v[4] >> 12) & 0xFF);
      for (int k = 0; k < 5; ++k)
        v[k] = static_cast<int32_t>(static_cast<uint32_t>(v[k]) + static_cast<uint32_t>(chan[k].dx));
    }
    return true;
  };

  const int64_t mid_down = core_y > ym ? core_y : ym, mid_up = core_y < ym ? core_y : ym;
  // Two stretches down from the core row, then two up; one with equal ends is empty. With y values
  // 0, 5 and 20 and the core at 5, rows 5-19 are drawn first and then 4 down to 0. Row maxy is
  // never drawn. Changing the order would change the cache misses and so the cost.
  const int64_t segments[4][2] = {{core_y, mid_down}, {mid_down, maxy}, {core_y, mid_up}, {mid_up, miny}};
  for (int s = 0; s < 4; ++s) {
    const int64_t from = segments[s][0], to = segments[s][1];
    if (from == to) continue;
    const bool down = s < 2;
    // The upward walk starts one row before `from`, which belongs to the stretch already covered.
    for (int64_t y = down ? from : from - 1; down ? y < to : y >= to; y += down ? 1 : -1) {
      const int64_t yw = wrap11(y);
      // Rows not yet in the drawing area are passed over, while the first row beyond it ends this
      // stretch only.
      if (down ? yw < g_clip_y1 : yw > g_clip_y2) continue;
      if (down ? yw > g_clip_y2 : yw < g_clip_y1) break;
      if (interlace_skip && static_cast<uint32_t>(y & 1) == skip_parity) continue;
      if (!draw_line(y, yw)) return false;
    }
  }
  return true;
}

// ---- Blocks ---------------------------------------------------------------------------

bool row_skipped(const SwSourceBlock& b, int64_t row) {
  return b.interlace_skip && static_cast<uint32_t>(row & 1) == b.skip_parity;
}

void fill(const SwSourceBlock& b) {
  const uint32_t c = b.words[0];
  const uint16_t colour = static_cast<uint16_t>(((c & 0xFF) >> 3) | (((c >> 8) & 0xFF) >> 3) << 5 |
                                                (((c >> 16) & 0xFF) >> 3) << 10);
  // The fill works in blocks of 16 columns: the start is rounded down, so 37 becomes 32, and the
  // width up, so 1 becomes 16 and 17 becomes 32. A width of 0 stays 0. Clip and mask bits play no
  // part.
  const uint32_t x = b.words[1] & 0x3F0;
  const uint32_t width = ((b.words[2] & 0x3FF) + 15) & ~15u;
  const uint32_t height = (b.words[2] >> 16) & 0x1FF;
  const uint32_t y = b.words[1] >> 16;
  for (uint32_t i = 0; i < height; ++i) {
    const uint32_t row = (y + i) & 0x1FF;
    if (row_skipped(b, row)) continue;
    uint16_t* line = g_vram + row * 1024;
    for (uint32_t j = 0; j < width; ++j) line[(x + j) & 0x3FF] = colour;
    if (width && g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(row);
  }
}

void copy(const SwSourceBlock& b) {
  const uint32_t sx = b.words[1] & 0x3FF, sy = (b.words[1] >> 16) & 0x1FF;
  const uint32_t dx = b.words[2] & 0x3FF, dy = (b.words[2] >> 16) & 0x1FF;
  // A size of 0 stands for the full 1024 columns or 512 rows, unlike in a fill, where 0 draws
  // nothing.
  const uint32_t width = (b.words[3] & 0x3FF) ? (b.words[3] & 0x3FF) : 1024;
  const uint32_t height = ((b.words[3] >> 16) & 0x1FF) ? ((b.words[3] >> 16) & 0x1FF) : 512;
  uint16_t chunk[128];
  for (uint32_t i = 0; i < height; ++i) {
    const uint32_t src_row = (sy + i) & 0x1FF;
    // The unsigned subtraction may wrap, but the mask still gives the right row, as 512 divides
    // 2^32: sy = 511, dy = 0 sends source row 0 to row 1.
    const uint32_t dst_row = (src_row + dy - sy) & 0x1FF;
    for (uint32_t done = 0; done < width;) {
      const uint32_t n = width - done < 128 ? width - done : 128;
      // A whole chunk is read before any of it is written, so overlap within 128 pixels is
      // harmless, while later chunks see what earlier ones stored. The chunk size is therefore
      // part of the result.
      for (uint32_t j = 0; j < n; ++j) chunk[j] = g_vram[src_row * 1024 + ((sx + done + j) & 0x3FF)];
      for (uint32_t j = 0; j < n; ++j) {
        uint16_t* dst = g_vram + dst_row * 1024 + ((dx + done + j) & 0x3FF);
        if (g_mask_check_bit && (*dst & 0x8000)) continue;
        *dst = g_mask_set_bit ? static_cast<uint16_t>(chunk[j] | 0x8000) : chunk[j];
      }
      done += n;
    }
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(dst_row);
  }
}

bool inside(const SwSourceBlock& b, int64_t x, int64_t y) {
  return x >= b.clip_x0 && x <= b.clip_x1 && y >= b.clip_y0 && y <= b.clip_y1;
}

void line(const SwSourceBlock& b) {
  const uint32_t op = b.words[0] >> 24;
  const bool gouraud = (op >> 4) & 1;
  // A shaded line has its second colour in word 2, which moves the end point to word 3.
  const uint32_t end_word = b.words[gouraud ? 3 : 2];
  // Only the distance is taken from the packed coordinates; the position itself comes from b.x and
  // b.y.
  const int64_t dx = sext11(end_word) - sext11(b.words[1]);
  const int64_t dy = sext11(end_word >> 16) - sext11(b.words[1] >> 16);
  if (dx > 1023 || dx < -1023 || dy > 511 || dy < -511) return;
  const uint32_t c_first = b.words[0] & 0xFFFFFF;
  const uint32_t c_second = gouraud ? b.words[2] & 0xFFFFFF : c_first;
  // From the left end; vertex 1 when dx <= 0.
  const bool from_second = dx <= 0;
  // Lines run from left to right whichever end came first, and vertical ones start at the second
  // vertex. Colours are swapped along with the ends.
  const int64_t xs = from_second ? b.x + dx : b.x, ys = from_second ? b.y + dy : b.y;
  const int64_t dxr = from_second ? -dx : dx, dyr = from_second ? -dy : dy;
  const uint32_t c_start = from_second ? c_second : c_first, c_end = from_second ? c_first : c_second;
  const int64_t ady = dyr < 0 ? -dyr : dyr;
  // The longer side sets the number of steps. Both ends are drawn, which makes n + 1 pixels, and a
  // line of length 0 is a single pixel.
  const int64_t n = dxr > ady ? dxr : ady;
  Context ctx;
  ctx.dither = (b.texpage >> 9) & 1;
  int32_t start[3], step[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    start[i] = static_cast<int32_t>((c_start >> (8 * i)) & 0xFF);
    const int32_t e = static_cast<int32_t>((c_end >> (8 * i)) & 0xFF);
    if (n > 0) step[i] = static_cast<int32_t>((static_cast<int64_t>(e - start[i]) * 4096) / n);
  }
  for (int64_t k = 0; k <= n; ++k) {
    int64_t x = xs, y = ys;
    if (n > 0) {
      // Exact halves round down in x but away from the start in y. With 4 steps and a short side
      // of 2, step 1 is at 0.5: it gives 0 when x is the short side and 1 when y is.
      x = xs + (n - 1 + 2 * k * dxr) / (2 * n);
      const int64_t off = (n + 2 * k * ady) / (2 * n);
      y = ys + (dyr < 0 ? -off : off);
    }
    // Wraps to 0-2047, so -1 becomes 2047 and fails a clip that lies within VRAM.
    x &= 0x7FF;
    y &= 0x7FF;
    if (!inside(b, x, y) || row_skipped(b, y)) continue;
    int32_t ch[3];
    for (int i = 0; i < 3; ++i) ch[i] = (start[i] + static_cast<int32_t>((k * step[i] + 2048) >> 12)) & 0xFF;
    plot(ctx, static_cast<int>(x), static_cast<int>(y), ch[0], ch[1], ch[2], 0, 0);
  }
}

void rectangle(const SwSourceBlock& b, int32_t* cost) {
  const uint32_t op = b.words[0] >> 24;
  const bool textured = (op >> 2) & 1;
  int64_t w, h;
  switch ((op >> 3) & 3) {
    case 0: {
      // The size word comes after the texture word if there is one. Sizes are used exactly, and a
      // 0 draws nothing.
      const uint32_t size = b.words[2 + (textured ? 1 : 0)];
      w = size & 0x3FF;
      h = (size >> 16) & 0x1FF;
      break;
    }
    case 1: w = h = 1; break;
    case 2: w = h = 8; break;
    default: w = h = 16; break;
  }
  Context ctx;
  SwSourceTexture tex{};
  int tu = 0, tv = 0;
  if (textured) {
    tu = static_cast<int>(b.words[2] & 0xFF);
    tv = static_cast<int>((b.words[2] >> 8) & 0xFF);
    tex.window = b.texture_window;
    // Keeps the page position in bits 0-4 and the depth in bits 7-8; the flip bits are read from
    // b.texpage further down.
    tex.page = b.texpage & 0x19F;
    tex.clut = b.words[2] >> 16;
    tex.raw = (op & 1) != 0;
    ctx.texture = &tex;
    ctx.mode = texture_mode(tex.page);
    // Happens before clipping, so a rectangle that is wholly hidden can still cost a palette load.
    source_texture_palette(ctx, tex.clut);
  }
  const int64_t x0 = b.x > b.clip_x0 ? b.x : b.clip_x0;
  const int64_t x1 = b.x + w - 1 < b.clip_x1 ? b.x + w - 1 : b.clip_x1;
  const int64_t y0 = b.y > b.clip_y0 ? b.y : b.clip_y0;
  const int64_t y1 = b.y + h - 1 < b.clip_y1 ? b.y + h - 1 : b.clip_y1;
  const uint32_t c = b.words[0];
  const int r = static_cast<int>(c & 0xFF), g = static_cast<int>((c >> 8) & 0xFF), bl = static_cast<int>((c >> 16) & 0xFF);
  const bool flip_x = (b.texpage >> 12) & 1, flip_y = (b.texpage >> 13) & 1;
  for (int64_t row = y0; row <= y1; ++row) {
    if (row_skipped(b, row)) continue;
    // Counted from the unclipped corner, so cutting off the top or left does not shift the
    // texture.
    const int v = static_cast<int>((flip_y ? b.y + tv - row : tv + row - b.y) & 0xFF);
    for (int64_t col = x0; col <= x1; ++col) {
      // A flipped row starts at the odd texel and counts down: tu = 8 gives 9, 8, 7 and so on,
      // wrapping within 0-255.
      const int u = static_cast<int>((flip_x ? b.x + (tu | 1) - col : tu + col - b.x) & 0xFF);
      plot(ctx, static_cast<int>(col), static_cast<int>(row), r, g, bl, u, v);
    }
  }
  *cost = ctx.cost;
}

// ---- The snapshot ----------------------------------------------------------------------

struct CacheState {
  // Staging copy for a snapshot being read, so the live cache is untouched until every field has
  // passed.
  CacheLine lines[256];
  uint16_t palette[256];
  uint32_t key, size, valid, control;
};

}  // namespace

int sw_draw_source_triangle(const int32_t xs[3], const int32_t ys[3], const uint32_t colours[3],
                            int gouraud, int dither, int interlace_skip, uint32_t skip_parity,
                            const SwSourceTexture* texture, int32_t* cost) {
  // Tested before the palette is loaded, so a refused call leaves VRAM and cache as they were and
  // the caller can draw another way.
  if (refuses()) return 0;
  Context ctx;
  ctx.triangle = true;
  ctx.texture = texture;
  // Textured triangles follow the dither flag even with a flat colour; untextured ones are
  // dithered only when shaded.
  ctx.dither = texture ? dither != 0 : (dither != 0 && gouraud != 0);
  if (texture) {
    ctx.mode = texture_mode(texture->page);
    source_texture_palette(ctx, texture->clut);
  }
  if (!draw_triangle(ctx, xs, ys, colours, gouraud != 0, interlace_skip != 0, skip_parity)) return 0;
  if (cost) *cost = ctx.cost;
  return 1;
}

// Picks the routine from the top byte of the first word and returns 0 for commands it does not
// draw. Only rectangles can report a cost; the others give 0.
int sw_draw_source_block(const SwSourceBlock* block, int32_t* cost) {
  if (!block || refuses()) return 0;
  const uint32_t op = block->words[0] >> 24;
  int32_t c = 0;
  if (op == 0x02)
    fill(*block);
  else if (op == 0x80)
    copy(*block);
  else if (op >= 0x40 && op <= 0x5F)
    line(*block);
  else if (op >= 0x60 && op <= 0x7F)
    rectangle(*block, &c);
  else
    return 0;
  if (cost) *cost = c;
  return 1;
}

// Kinds 0, 1 and 4 drop both texels and palette, 2 drops texels only, and 3 and 5 drop texels
// depending on the page. Unknown kinds do nothing.
void sw_source_texture_control(int kind, uint32_t value) {
  const uint32_t p = value & 0x19F;
  switch (kind) {
    case 0:
      invalidate_lines();
      t172_palette_valid = 0;
      std::memset(t172_palette, 0, sizeof t172_palette);
      t172_control_page = 0;
      break;
    case 1:
      invalidate_lines();
      t172_palette_valid = 0;
      break;
    case 2:
      invalidate_lines();
      break;
    case 3:
      if (p != t172_control_page) {
        invalidate_lines();
        t172_control_page = p;
      }
      break;
    case 4:
      invalidate_lines();
      t172_palette_valid = 0;
      t172_control_page = p;
      break;
    case 5: {
      const uint32_t old = t172_control_page;
      const bool same_page = (p & 0x1F) == (old & 0x1F);
      // Lines survive when the page position is unchanged and both depths are nonzero, since those
      // depths share one line layout: 0x085 to 0x105 keeps them, while 0x005 to 0x085, which
      // leaves 4-bit, drops them.
      if (!same_page || !(p == old || ((p & 0x180) && (old & 0x180)))) invalidate_lines();
      t172_control_page = p;
      break;
    }
    default:
      break;
  }
}

std::size_t sw_source_texture_snapshot_bytes() { return kSwSourceTextureSnapshotBytes; }

// The field order here is the format, and the reader below must follow it exactly.
void sw_source_texture_snapshot_write(void* buf) {
  if (!buf) return;
  PstWriter w = pst_writer(buf, kSwSourceTextureSnapshotBytes);
  for (const CacheLine& l : t172_texture_lines) {
    pst_w_u32(w, l.tag);
    for (uint16_t d : l.data) pst_w_u16(w, d);
    pst_w_u32(w, l.valid);
  }
  for (uint16_t p : t172_palette) pst_w_u16(w, p);
  for (uint32_t v : {t172_palette_key, t172_palette_size, t172_palette_valid, t172_control_page})
    pst_w_u32(w, v);
}

// Returns 1 if the data is acceptable and 0 otherwise. With apply at 0 it only checks, so a caller
// can test a snapshot before committing to it.
int sw_source_texture_snapshot_read(const void* buf, std::size_t size, int apply) {
  if (!buf || size != kSwSourceTextureSnapshotBytes) return 0;
  PstReader r = pst_reader(buf, size);
  CacheState s{};
  bool ok = true;
  for (CacheLine& l : s.lines) {
    ok = ok && pst_r_u32(r, &l.tag);
    for (uint16_t& d : l.data) ok = ok && pst_r_u16(r, &d);
    // 0x7FFFF is the index of the last VRAM word. After the first failure the `ok &&` chain stops
    // further reads.
    ok = ok && pst_r_u32(r, &l.valid) && l.tag <= 0x7FFFF && l.valid <= 1;
  }
  for (uint16_t& p : s.palette) ok = ok && pst_r_u16(r, &p);
  ok = ok && pst_r_u32(r, &s.key) && pst_r_u32(r, &s.size) && pst_r_u32(r, &s.valid) &&
       pst_r_u32(r, &s.control) && pst_r_remaining(r) == 0;
  // Size 0 is the state before any palette load, and control may hold only bits that
  // sw_source_texture_control can store.
  if (!ok || s.key > 0xFFFF || (s.size != 0 && s.size != 16 && s.size != 256) || s.valid > 1 ||
      (s.control & ~0x19Fu))
    return 0;
  if (!apply) return 1;
  std::memcpy(t172_texture_lines, s.lines, sizeof s.lines);
  std::memcpy(t172_palette, s.palette, sizeof s.palette);
  t172_palette_key = s.key;
  t172_palette_size = s.size;
  t172_palette_valid = s.valid;
  t172_control_page = s.control;
  return 1;
}
