// The mix of the heavy load the SPU benchmark measures (24 looping voices at
// varied pitches with ADSR, reverb, CD audio), pinned by a hash of its first
// emulated second in each model, so work on the mixer's speed cannot change a
// sample of what it produces.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/env_switch.h"
#include "base/fnv64.h"
#include "cdrom/cdrom_host.h"
#include "cdrom/spu_fixture.h"
#include "cdrom/spu_heavy_load.h"
#include "cdrom/spu_shadow.h"

namespace {

struct HeavyMixCase {
  const char* name;
  const char* dma_model;   // PSX_GPU_DMA_MODEL, or null
  bool enhanced;           // PSX_AUDIO_SHADOW=1 (without CD audio and reverb sends)
  uint64_t hash;           // the program's FNV-1a 64 of the 44,100 stereo frames, low byte first
};

void PrintTo(const HeavyMixCase& c, std::ostream* os) { *os << c.name; }

class SpuHeavyMix : public spu_test::SpuFixture, public ::testing::WithParamInterface<HeavyMixCase> {
 protected:
  void TearDown() override {
    ::unsetenv("PSX_GPU_DMA_MODEL");
    ::unsetenv("PSX_AUDIO_SHADOW");
    psx::env_cache_reset_for_tests();
    spu_shadow_set_enabled(0);
    spu_init();
    SpuFixture::TearDown();
  }
};

TEST_P(SpuHeavyMix, OneSecondHashesToItsRecordedValue) {
  const HeavyMixCase& c = GetParam();
  if (c.dma_model)
    ::setenv("PSX_GPU_DMA_MODEL", c.dma_model, 1);
  else
    ::unsetenv("PSX_GPU_DMA_MODEL");
  ::setenv("PSX_AUDIO_SHADOW", c.enhanced ? "1" : "0", 1);
  psx::env_cache_reset_for_tests();
  spu_shadow_set_enabled(0);
  psx_cycle_count = 0;
  spu_init();
  spu_heavy::start(!c.enhanced);

  const std::vector<int16_t> cd = spu_heavy::cd_frame();
  std::vector<int16_t> out(2 * 2048);
  uint64_t hash = kPsxFnv64Basis;
  uint64_t frames = 0;
  int peak = 0;
  for (int f = 0; f < 60; ++f) {
    if (!c.enhanced) spu_cd_audio_push(cd.data(), 735);
    psx_cycle_count += spu_heavy::kFrameCycles;
    spu_catch_up();
    const uint32_t n = spu_output_pop(out.data(), 2048);
    for (uint32_t i = 0; i < 2 * n; ++i) {
      const uint16_t s = static_cast<uint16_t>(out[i]);
      hash = psx_fnv64_mix(psx_fnv64_mix(hash, s & 0xFFu), s >> 8);
      peak = std::max(peak, std::abs(static_cast<int>(out[i])));
    }
    frames += n;
  }
  EXPECT_EQ(frames, 44100u);
  EXPECT_EQ(spu_output_available(), 0u);
  EXPECT_GT(peak, 1000) << "the load is audible";
  SpuShadowInfo info;
  spu_shadow_get_info(&info);
  EXPECT_EQ(info.enabled, c.enhanced ? 1 : 0) << "the enhanced mix is on exactly when asked for";
  EXPECT_EQ(hash, c.hash) << "got 0x" << std::hex << hash;
}

INSTANTIATE_TEST_SUITE_P(
    Models, SpuHeavyMix,
    ::testing::Values(HeavyMixCase{"Default", nullptr, false, 0x73426b149576bb17ull},
                      HeavyMixCase{"Reference", "refcore-2.2.2-bounded-quad", false, 0x3030092bc8f58205ull},
                      HeavyMixCase{"Enhanced", nullptr, true, 0xaad86d368edf4236ull}),
    [](const ::testing::TestParamInfo<HeavyMixCase>& i) { return std::string(i.param.name); });

}  // namespace
