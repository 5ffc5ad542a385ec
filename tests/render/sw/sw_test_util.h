#pragma once
// A fixture that binds the software rasteriser to a VRAM of its own, at 1x,
// with every drawing state reset.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gpu/gpu_vram_dirty.h"
#include "render/sw/sw_renderer.h"

namespace sw_test {

class SwFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    vram.assign(1024 * 512, 0);
    sw_set_faithful_authority(0);
    sw_renderer_set_scale(1);
    sw_renderer_init(vram.data());
    gpu_vram_dirty_set_tracking(0);
  }
  void TearDown() override {
    sw_renderer_set_scale(1);
    gpu_vram_dirty_set_tracking(0);
  }
  uint16_t& at(int x, int y) { return vram[static_cast<size_t>(y) * 1024 + x]; }
  // Columns of row y holding a non-zero pixel, as [first, last]; {-1, -1} when none.
  std::pair<int, int> row_span(int y, int x_from = 0, int x_to = 64) {
    int first = -1, last = -1;
    for (int x = x_from; x < x_to; ++x)
      if (at(x, y)) {
        if (first < 0) first = x;
        last = x;
      }
    return {first, last};
  }
  int row_count(int y, int x_from = 0, int x_to = 1024) {
    int n = 0;
    for (int x = x_from; x < x_to; ++x) n += at(x, y) != 0;
    return n;
  }
  static bool row_dirty(int y) {
    return (gpu_vram_dirty_mask()[y >> 6] >> (y & 63)) & 1;
  }
  std::vector<uint16_t> vram;
};

}  // namespace sw_test
