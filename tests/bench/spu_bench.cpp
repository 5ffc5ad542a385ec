// The SPU's mixing cost per emulated second under a heavy load: all 24 voices
// looping at different pitches with ADSR envelopes, every voice feeding the
// reverb (writes on), and the CD ring fed a video frame at a time as the
// drive does; in the default model, in the reference timing model, and with
// the enhanced stereo mix (there without CD audio and reverb, which it lacks:
// either would keep the console's mix, and the benchmark measures it in use).
// Reported as multiples of real time (targets: 50 for the default model, 20
// for the other two).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <random>
#include <vector>

#include "base/env_switch.h"
#include "cdrom/cdrom_host.h"
#include "cdrom/spu.h"
#include "core/psx_cycles.h"
#include "bench/bench_summary.h"

namespace {

constexpr uint32_t kFrameCycles = 735 * 768;

void w(uint32_t address, uint32_t value) { spu_write(address, value); }

// 24 looping samples of random ADPCM blocks (all filters, moderate shifts),
// each a different length, from 0x1000 upward.
void setup_voices() {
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

void setup_reverb() {
  static const uint16_t regs[32] = {
      0x00E1, 0x00A3, 0x6000, 0x5000, 0xC000, 0x3000, 0xD800, 0xB400, 0x5C00, 0x5400, 0x0F00,
      0x0B00, 0x0E00, 0x0A40, 0x0D10, 0x0900, 0x0B80, 0x0800, 0x0A00, 0x0700, 0x0C00, 0x0980,
      0x0880, 0x0600, 0x0700, 0x0500, 0x0900, 0x0680, 0x0400, 0x0300, 0x7000, 0x7000};
  w(0x1F801DA2u, 0xC000);
  for (int i = 0; i < 32; ++i) w(0x1F801DC0u + 2u * i, regs[i]);
  w(0x1F801D84u, 0x4000);
  w(0x1F801D86u, 0x4000);
}

enum class Model { kDefault, kReference, kEnhanced };

void select(Model m) {
  if (m == Model::kReference)
    ::setenv("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad", 1);
  else
    ::unsetenv("PSX_GPU_DMA_MODEL");
  ::setenv("PSX_AUDIO_SHADOW", m == Model::kEnhanced ? "1" : "0", 1);
  psx::env_cache_reset_for_tests();
  spu_shadow_set_enabled(0);
}

void run_mix(benchmark::State& state, Model model) {
  select(model);
  const bool cd_audio = model != Model::kEnhanced;
  psx_cycle_count = 0;
  spu_init();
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

  std::vector<int16_t> cd(2 * 735);
  for (size_t i = 0; i < cd.size(); ++i) cd[i] = static_cast<int16_t>((i * 2654435761u) >> 17);
  std::vector<int16_t> out(2 * 2048);
  uint64_t frames = 0;
  for (auto _ : state) {
    // One emulated second: 60 video frames.
    for (int f = 0; f < 60; ++f) {
      if (cd_audio) spu_cd_audio_push(cd.data(), 735);
      psx_cycle_count += kFrameCycles;
      spu_catch_up();
      frames += spu_output_pop(out.data(), 2048);
    }
  }
  benchmark::DoNotOptimize(out.data());
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  state.counters["frames"] = static_cast<double>(frames);
  if (spu_output_available() != 0) state.SkipWithError("the output ring was not drained");
  if (model == Model::kEnhanced) {
    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    state.counters["proven"] = info.proven;
  }
  select(Model::kDefault);
  ::unsetenv("PSX_AUDIO_SHADOW");
}

void BM_SpuMixTwentyFourVoicesReverbAndCd(benchmark::State& state) { run_mix(state, Model::kDefault); }
void BM_SpuReferenceModel(benchmark::State& state) { run_mix(state, Model::kReference); }
void BM_SpuEnhancedMix(benchmark::State& state) { run_mix(state, Model::kEnhanced); }
BENCHMARK(BM_SpuMixTwentyFourVoicesReverbAndCd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpuReferenceModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpuEnhancedMix)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(argc, argv,
                              {{"BM_SpuMixTwentyFourVoicesReverbAndCd", "x_realtime", "SPU default model", 50, 1,
                                "x real time"},
                               {"BM_SpuReferenceModel", "x_realtime", "SPU reference model", 20, 1, "x real time"},
                               {"BM_SpuEnhancedMix", "x_realtime", "SPU enhanced mix", 20, 1, "x real time"}});
}
