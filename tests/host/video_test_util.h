#pragma once
// A displayed guest picture for the presentation tests: the GPU set to a
// 320-wide 15-bit display of `lines` lines at VRAM (0, 0), filled with eight
// colour bars and a 64 x 64 sprite-like block of a two-colour pattern.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/psx_links.h"
#include "gpu/gpu.h"
#include "gpu/gpu_core_link.h"
#include "gpu/gpu_render.h"
#include "render/sw/sw_gpu_link.h"

namespace host_test {

inline uint16_t rgb15(int r, int g, int b) {
  return static_cast<uint16_t>((r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10));
}

// White, yellow, cyan, green, magenta, red, blue, black.
inline const uint32_t kBarArgb[8] = {0xFFFFFFFF, 0xFFFFFF00, 0xFF00FFFF, 0xFF00FF00,
                                     0xFFFF00FF, 0xFFFF0000, 0xFF0000FF, 0xFF000000};

inline uint16_t bar15(int i) {
  const uint32_t c = kBarArgb[i];
  return rgb15((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

// The sprite's pattern at (x, y) inside it: 8 x 8 checks of orange and dark blue.
inline uint32_t sprite_argb(int x, int y) {
  return (((x / 8) + (y / 8)) & 1) ? 0xFFF88000 : 0xFF000080;
}

inline constexpr int kSpriteX = 128, kSpriteY = 80, kSpriteSize = 64;

// The expected displayed pixel at (x, y) of the picture.
inline uint32_t expected_argb(int x, int y) {
  if (x >= kSpriteX && x < kSpriteX + kSpriteSize && y >= kSpriteY && y < kSpriteY + kSpriteSize)
    return sprite_argb(x - kSpriteX, y - kSpriteY);
  return kBarArgb[x / 40];
}

inline void show_test_picture(int lines) {
  psx_links_reset();
  gpu_core_link_install();
  sw_gpu_link_install();
  gr_use_table(nullptr);
  gpu_set_power_on_video_mode(0);
  gpu_init();
  gpu_write_gp1(0x03000000);                                                 // display on
  gpu_write_gp1(0x05000000);                                                 // start (0, 0)
  gpu_write_gp1(0x06C60260);                                                 // 320 wide
  gpu_write_gp1(0x07000000 | (static_cast<uint32_t>(16 + lines) << 10) | 16);  // `lines` high
  gpu_write_gp1(0x08000001);                                                 // 320 mode, 15-bit
  std::vector<uint16_t> px(static_cast<size_t>(320) * lines);
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < 320; ++x) {
      const uint32_t c = expected_argb(x, y);
      px[static_cast<size_t>(y) * 320 + x] = rgb15((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
    }
  gr_vram_transfer_in(0, 0, 320, lines, px.data());
}

// The channel distance of two ARGB pixels (largest of the three).
inline int argb_distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int x = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    d = std::max(d, std::abs(x));
  }
  return d;
}

}  // namespace host_test
