#pragma once
// The SPU under a heavy load, shared by the mixing benchmark and the test that
// pins its output: all 24 voices looping random ADPCM blocks at pitches from
// 0.25x to about 3.4x with ADSR envelopes, every voice feeding the reverb
// (writes on), and CD audio into the mix and the reverb. Writes go straight to
// `spu_write`, so no bus or DMA is needed.

#include <cstdint>
#include <random>
#include <vector>

#include "cdrom/spu.h"

namespace spu_heavy {

inline void w(uint32_t address, uint32_t value) { spu_write(address, value); }

// 24 looping samples of random ADPCM blocks (all filters, moderate shifts),
// each a different length, from 0x1000 upward.
inline void setup_voices() {
  std::mt19937 rng(7);
  uint32_t address = 0x1000;
  for (int v = 0; v < 24; ++v) {
    const int blocks = 20 + v * 3;
    w(0x1F801DA6u, address / 8);
    for (int b = 0; b < blocks; ++b) {
      uint8_t block[16];
      block[0] = static_cast<uint8_t>(((rng() % 5) << 4) | (4 + rng() % 5));
      block[1] = static_cast<uint8_t>(b == 0 ? 4 : (b == blocks - 1 ? 3 : 0));
      for (int i = 2; i < 16; ++i) block[i] = static_cast<uint8_t>(rng());
      for (int i = 0; i < 16; i += 2) w(0x1F801DA8u, block[i] | block[i + 1] << 8);
    }
    const uint32_t base = 0x1F801C00u + 16u * v;
    w(base + 0x0, 0x1000 + 0x100 * v);
    w(base + 0x2, 0x2800 - 0x100 * v);
    w(base + 0x4, 0x0400 + 0x229 * v);  // 0.25x to about 3.4x
    w(base + 0x6, address / 8);
    w(base + 0x8, 0x3A7A);              // attack, decay, sustain level 10
    w(base + 0xA, 0x4D8F);              // slow exponential sustain fall, release
    address += 16u * blocks;
  }
}

inline void setup_reverb() {
  static const uint16_t regs[32] = {
      0x00E1, 0x00A3, 0x6000, 0x5000, 0xC000, 0x3000, 0xD800, 0xB400, 0x5C00, 0x5400, 0x0F00,
      0x0B00, 0x0E00, 0x0A40, 0x0D10, 0x0900, 0x0B80, 0x0800, 0x0A00, 0x0700, 0x0C00, 0x0980,
      0x0880, 0x0600, 0x0700, 0x0500, 0x0900, 0x0680, 0x0400, 0x0300, 0x7000, 0x7000};
  w(0x1F801DA2u, 0xC000);
  for (int i = 0; i < 32; ++i) w(0x1F801DC0u + 2u * i, regs[i]);
  w(0x1F801D84u, 0x4000);
  w(0x1F801D86u, 0x4000);
}

// After `spu_init` (and the model's switches): the voices, the reverb, the
// volumes, and every voice keyed on. Without `cd_audio` the reverb takes no
// voice and CD audio stays out of the mix.
inline void start(bool cd_audio) {
  setup_voices();
  setup_reverb();
  w(0x1F801D80u, 0x3FFF);
  w(0x1F801D82u, 0x3FFF);
  w(0x1F801DB0u, 0x4000);
  w(0x1F801DB2u, 0x4000);
  w(0x1F801D98u, cd_audio ? 0xFFFF : 0);  // every voice into the reverb
  w(0x1F801D9Au, cd_audio ? 0x00FF : 0);
  // On, unmuted, reverb writes, and CD audio into the mix and the reverb.
  w(0x1F801DAAu, cd_audio ? 0xC085 : 0xC080);
  w(0x1F801D88u, 0xFFFF);
  w(0x1F801D8Au, 0x00FF);
}

// One video frame of CD audio as the drive pushes it (735 stereo frames).
inline std::vector<int16_t> cd_frame() {
  std::vector<int16_t> cd(2 * 735);
  for (size_t i = 0; i < cd.size(); ++i) cd[i] = static_cast<int16_t>((i * 2654435761u) >> 17);
  return cd;
}

inline constexpr uint32_t kFrameCycles = 735 * 768;

}  // namespace spu_heavy
