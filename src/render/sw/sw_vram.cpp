// Fills, VRAM-to-VRAM copies, single pixels and the rectangle transfers
// between VRAM and a caller's buffer. They touch VRAM and the hi-res buffer,
// never a wide surface; none of them clips, blends or follows the interlace
// rule.
#include <cstring>
#include <memory>
#include <new>

#include "gpu/gpu_vram_dirty.h"
#include "render/sw/sw_internal.h"
#include "render/sw/sw_span.h"

using namespace swr;

namespace {

// Wraps every coordinate to the 1024 by 512 VRAM and keeps three things in step on each write:
// g_vram, the dirty-row marks and, when g_hr exists, the s by s block that stands for each pixel
// there. Every writer first bumps g_write_serial; the readers leave it alone. Fills, single pixels
// and transfers store values as given, while the copy also applies the two mask-bit settings.
// Whole-frame and unwrapped transfers take memcpy shortcuts, and the rest go pixel by pixel.
inline void mark_row(int y) {
  if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(static_cast<uint32_t>(y & 511));
}

// The s x s hi-res block of VRAM pixel (x, y), both already wrapped.
inline void hr_block_set(int x, int y, uint16_t value) {
  // At s = 2, pixel (3, 5) covers columns 6 and 7 of rows 10 and 11. The row offset is widened to
  // 64 bits before the multiplication.
  const int s = g_scale;
  for (int j = 0; j < s; ++j) {
    uint16_t* row = g_hr + static_cast<int64_t>((s * y + j) % g_hr_h) * g_hr_w;
    for (int i = 0; i < s; ++i) row[(s * x + i) % g_hr_w] = value;
  }
}

}  // namespace

void sw_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  if (!g_vram || w <= 0 || h <= 0) return;
  ++g_write_serial;
  x &= 1023;
  y &= 511;
  for (int j = 0; j < h; ++j) {
    uint16_t* row = g_vram + ((y + j) & 511) * 1024;
    // A span that stays inside the row is filled in one go; one that crosses column 1023 is masked
    // per pixel. With x = 1020 and w = 8 it writes columns 1020..1023, then 0..3.
    if (x + w <= 1024) {
      fill_span(row + x, w, colour);
    } else {
      for (int i = 0; i < w; ++i) row[(x + i) & 1023] = colour;
    }
  }
  gpu_vram_dirty_mark_rect(x, y, w, h);
  if (g_hr) {
    const int s = g_scale;
    // The bounds run past the edge unwrapped and the modulo brings them back. x and y were masked
    // above, so no index is negative.
    for (int j = s * y; j < s * (y + h); ++j) {
      uint16_t* row = g_hr + static_cast<int64_t>(j % g_hr_h) * g_hr_w;
      for (int i = s * x; i < s * (x + w); ++i) row[i % g_hr_w] = colour;
    }
  }
}

void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
  // The GPU's copies are 1..1024 by 1..512; anything wider is refused.
  if (!g_vram || w <= 0 || h <= 0 || w > 1024) return;
  ++g_write_serial;
  const uint16_t mask_or = g_mask_set_bit ? 0x8000 : 0;
  const bool check = g_mask_check_bit != 0;
  const int s = g_scale;
  // Holds one source row, which is why a w above 1024 has to be refused before this point.
  uint16_t line[1024];
  std::unique_ptr<uint16_t[]> hr_line;
  if (g_hr) hr_line.reset(new (std::nothrow) uint16_t[static_cast<size_t>(s) * s * w]);
  // Each row is read whole before it is written, so a sideways overlap copies correctly. Rows go
  // top to bottom, so a later row can read an earlier one's output: copying rows 0..2 one row down
  // in the same columns leaves row 0 in rows 1, 2 and 3.
  for (int r = 0; r < h; ++r) {
    const uint16_t* src = g_vram + ((src_y + r) & 511) * 1024;
    for (int i = 0; i < w; ++i) line[i] = src[(src_x + i) & 1023];
    if (hr_line) {
      // Rows m of the source's hi-res block, then columns: [m][i][n].
      for (int m = 0; m < s; ++m) {
        const uint16_t* hr_row =
            g_hr + static_cast<int64_t>((s * ((src_y + r) & 511) + m) % g_hr_h) * g_hr_w;
        uint16_t* out = hr_line.get() + static_cast<size_t>(m) * s * w;
        for (int i = 0; i < w; ++i)
          for (int n = 0; n < s; ++n) out[i * s + n] = hr_row[(s * ((src_x + i) & 1023) + n) % g_hr_w];
      }
    }
    const int dy = (dst_y + r) & 511;
    uint16_t* dst = g_vram + dy * 1024;
    for (int i = 0; i < w; ++i) {
      const int dx = (dst_x + i) & 1023;
      // The VRAM pixel's bit 15 decides for its whole hi-res block, so both buffers keep or
      // replace the same pixels.
      if (check && (dst[dx] & 0x8000)) continue;
      dst[dx] = static_cast<uint16_t>(line[i] | mask_or);
      if (hr_line) {
        for (int m = 0; m < s; ++m) {
          uint16_t* hr_row = g_hr + static_cast<int64_t>((s * dy + m) % g_hr_h) * g_hr_w;
          const uint16_t* in = hr_line.get() + static_cast<size_t>(m) * s * w + i * s;
          for (int n = 0; n < s; ++n)
            hr_row[(s * dx + n) % g_hr_w] = static_cast<uint16_t>(in[n] | mask_or);
        }
      }
    }
    mark_row(dy);
  }
}

void sw_vram_write(int x, int y, uint16_t value) {
  if (!g_vram) return;
  ++g_write_serial;
  x &= 1023;
  y &= 511;
  g_vram[y * 1024 + x] = value;
  mark_row(y);
  if (g_hr) hr_block_set(x, y, value);
}

uint16_t sw_vram_read(int x, int y) { return g_vram ? g_vram[(y & 511) * 1024 + (x & 1023)] : 0; }

namespace {

// Every hi-res pixel from its VRAM pixel.
void rebuild_hires() {
  const int s = g_scale;
  std::unique_ptr<uint16_t[]> line(new (std::nothrow) uint16_t[g_hr_w]);
  for (int y = 0; y < 512; ++y) {
    const uint16_t* src = g_vram + y * 1024;
    // One expanded row is built and copied s times. Without memory for it, the same result is
    // written block by block.
    if (line) {
      for (int x = 0; x < 1024; ++x)
        for (int n = 0; n < s; ++n) line[x * s + n] = src[x];
      for (int m = 0; m < s; ++m)
        std::memcpy(g_hr + static_cast<int64_t>(s * y + m) * g_hr_w, line.get(),
                    g_hr_w * sizeof(uint16_t));
    } else {
      for (int x = 0; x < 1024; ++x) hr_block_set(x, y, src[x]);
    }
  }
}

}  // namespace

void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  if (!g_vram || !src || w <= 0 || h <= 0) return;
  ++g_write_serial;
  if (x == 0 && y == 0 && w == 1024 && h == 512) {
    std::memcpy(g_vram, src, 1024 * 512 * sizeof(uint16_t));
    gpu_vram_dirty_mark_all();
    if (g_hr && g_scale > 1) rebuild_hires();
    return;
  }
  const int bx = x & 1023, by = y & 511;
  // Only a rectangle that does not wrap, with no hi-res buffer to update, can be copied by rows.
  if (!g_hr && bx + w <= 1024 && by + h <= 512) {
    for (int j = 0; j < h; ++j)
      std::memcpy(g_vram + (by + j) * 1024 + bx, src + static_cast<int64_t>(j) * w,
                  w * sizeof(uint16_t));
    gpu_vram_dirty_mark_rect(bx, by, w, h);
    return;
  }
  for (int j = 0; j < h; ++j) {
    const int yy = (y + j) & 511;
    const uint16_t* in = src + static_cast<int64_t>(j) * w;
    for (int i = 0; i < w; ++i) {
      const int xx = (x + i) & 1023;
      g_vram[yy * 1024 + xx] = in[i];
      if (g_hr) hr_block_set(xx, yy, in[i]);
    }
    mark_row(yy);
  }
}

void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  if (!g_vram || !dst || w <= 0 || h <= 0) return;
  if (x == 0 && y == 0 && w == 1024 && h == 512) {
    std::memcpy(dst, g_vram, 1024 * 512 * sizeof(uint16_t));
    return;
  }
  const int bx = x & 1023, by = y & 511;
  // Reading never needs the hi-res buffer, so only wrapping rules out the row copies here.
  if (bx + w <= 1024 && by + h <= 512) {
    for (int j = 0; j < h; ++j)
      std::memcpy(dst + static_cast<int64_t>(j) * w, g_vram + (by + j) * 1024 + bx,
                  w * sizeof(uint16_t));
    return;
  }
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      dst[static_cast<int64_t>(j) * w + i] = g_vram[((y + j) & 511) * 1024 + ((x + i) & 1023)];
}
