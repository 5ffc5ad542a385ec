// VRAM rules the OpenGL and Vulkan back ends share with the rasteriser: how a
// copy is cut into blocks of rows, how a rectangle wraps at the VRAM edges,
// and the displayed 24-bit picture's band.
#include <algorithm>
#include <cstdint>

#include "gpu/gpu.h"
#include "render/sw/sw_renderer.h"

int sw_copy_rows_per_block(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
  // Rows read what earlier rows wrote only when the destination lies d rows
  // below the source in shared columns (0 < d < h): d rows at a time then
  // read only rows that are final.
  const bool columns_meet = ((dst_x - src_x) & 1023) < w || ((src_x - dst_x) & 1023) < w;
  const int d = (dst_y - src_y) & 511;
  return columns_meet && d > 0 && d < h ? d : std::max(h, 1);
}

namespace {

// Splits [start, start + len) at `wrap` into up to two runs (start, length).
int wrap_runs(int start, int len, int wrap, int runs[2][2]) {
  const int first = std::min(len, wrap - start);
  runs[0][0] = start;
  runs[0][1] = first;
  if (first == len) return 1;
  runs[1][0] = 0;
  runs[1][1] = len - first;
  return 2;
}

}  // namespace

int sw_vram_wrap_pieces(int x, int y, int w, int h, SwVramPiece out[4]) {
  if (w < 1 || h < 1) return 0;
  int cols[2][2], rows[2][2];
  const int nc = wrap_runs(x & 1023, std::min(w, 1024), 1024, cols);
  const int nr = wrap_runs(y & 511, std::min(h, 512), 512, rows);
  int n = 0;
  for (int r = 0; r < nr; ++r)
    for (int c = 0; c < nc; ++c)
      out[n++] = SwVramPiece{cols[c][0], rows[r][0], cols[c][1], rows[r][1], c ? cols[0][1] : 0,
                             r ? rows[0][1] : 0};
  return n;
}

bool sw_depth24_scanout_band(int* x0, int* y0, int* x1, int* y1, int* fw, int* fh) {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  *x0 = d.display_x & 1023;
  *fw = d.width * 3 + 1 > 15 ? (d.width * 3 + 1) >> 1 : 8;
  *x1 = std::min(*x0 + *fw - 1, 1023);
  *y0 = d.display_y & 511;
  *fh = std::max(d.height, 1);
  *y1 = std::min(*y0 + *fh - 1, 511);
  return *x1 >= *x0 && *y1 >= *y0;
}

bool sw_transfer_is_depth24_frame(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0 || (w <= 256 && h <= 256) || !gpu_display_is_depth24()) return false;
  int x0, y0, x1, y1, fw, fh;
  sw_depth24_scanout_band(&x0, &y0, &x1, &y1, &fw, &fh);
  const int tx = x & 1023, ty = y & 511;
  const bool overlaps = tx < x0 + fw && x0 < tx + w && ty < y0 + fh && y0 < ty + h;
  return overlaps && ((h >= fh - 8 && h <= fh + 16 && w >= (3 * fw) >> 2) ||
                      static_cast<int64_t>(w) * h >= (static_cast<int64_t>(fw) * fh) >> 1);
}
