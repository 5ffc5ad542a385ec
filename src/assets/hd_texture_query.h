#pragma once
// The description of one textured draw that both texture-pack layouts match
// on: its page, colour mode, the texel range it samples after the texture
// window, its CLUT, and the VRAM they read.

#include <cstdint>

struct HdTextureDrawQuery {
  // page_x in VRAM words ((texpage & 0xF) * 64); page_y 0 or 256
  std::uint16_t page_x, page_y;
  std::uint8_t mode;  // 0 4-bit, 1 8-bit, 2 15-bit
  std::uint8_t u_min, u_max, v_min, v_max;
  std::uint16_t clut_x, clut_y;
  const std::uint16_t* vram;
  std::uint64_t vram_words;
};

