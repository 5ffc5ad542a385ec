// Internal scale (the hi-res buffer's lifetime) and the conversion of a VRAM
// or hi-res rectangle into 0xAARRGGBB pixels for presentation and screenshots.
#include <cstdlib>

#include "render/sw/sw_internal.h"

using namespace swr;

namespace {

inline uint32_t* dst_row(uint32_t* dst, int pitch, int row) {
  // The pitch counts bytes, not pixels, so the step is made on a byte pointer; the 64-bit product
  // keeps a large offset from overflowing int.
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) +
                                     static_cast<int64_t>(row) * pitch);
}

}  // namespace

int sw_renderer_set_scale(int s) {
  ++g_write_serial;
  std::free(g_hr);
  g_hr = nullptr;
  // The wide surfaces are sized by the scale, so they have to go before g_scale changes.
  wide_drop_surfaces();
  const int requested = s;
  if (s <= 0) s = 1;
  if (s > 4) s = 4;
  g_scale = s;
  g_hr_w = 1024;
  g_hr_h = 512;
  if (requested > 1) {
    // calloc gives a zeroed buffer and nothing is copied in from VRAM here, so the hi-res picture
    // starts empty after a change of scale.
    g_hr = static_cast<uint16_t*>(std::calloc(static_cast<size_t>(1024 * s) * (512 * s),
                                              sizeof(uint16_t)));
    if (g_hr) {
      g_hr_w = 1024 * s;
      g_hr_h = 512 * s;
    } else {
      g_scale = 1;  // carry on at 1x
    }
  }
  return g_scale;
}

int sw_renderer_scale() { return g_scale; }

int sw_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h) {
  if (!g_vram || !dst || w <= 0 || h <= 0) return 0;
  x &= 1023;
  for (int j = 0; j < h; ++j) {
    const uint16_t* src = g_vram + ((y + j) & 511) * 1024;
    uint32_t* out = dst_row(dst, pitch, j);
    if (x + w <= 1024) {
      for (int i = 0; i < w; ++i) out[i] = to_argb(src[x + i]);
    } else {
      // Past the right edge the read wraps within the same VRAM row: x = 1000 with w = 100 takes
      // columns 1000-1023, then 0-75.
      for (int i = 0; i < w; ++i) out[i] = to_argb(src[(x + i) & 1023]);
    }
  }
  return w * h;
}

int sw_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h) {
  if (!g_hr || g_scale <= 1) return sw_render_display(dst, pitch, x, y, w, h);
  const int s = g_scale;
  const int ow = s * w, oh = s * h;
  if (!dst || ow <= 0 || oh <= 0) return 0;
  // A C++ remainder keeps the sign of its operand, hence the second step: at s = 2, x = -10 gives
  // -20, then 2028.
  const int x0 = ((s * x) % g_hr_w + g_hr_w) % g_hr_w;
  const int y0 = ((s * y) % g_hr_h + g_hr_h) % g_hr_h;
  for (int r = 0; r < oh; ++r) {
    const uint16_t* src = g_hr + static_cast<int64_t>((y0 + r) % g_hr_h) * g_hr_w;
    uint32_t* out = dst_row(dst, pitch, r);
    if (x0 + ow <= g_hr_w) {
      for (int i = 0; i < ow; ++i) out[i] = to_argb(src[x0 + i]);
    } else {
      for (int i = 0; i < ow; ++i) out[i] = to_argb(src[(x0 + i) % g_hr_w]);
    }
  }
  return ow * oh;
}
