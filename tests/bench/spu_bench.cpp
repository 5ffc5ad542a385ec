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

#include <vector>

#include "base/env_switch.h"
#include "cdrom/cdrom_host.h"
#include "cdrom/spu.h"
#include "core/psx_cycles.h"
#include "bench/bench_summary.h"
#include "cdrom/spu_heavy_load.h"

namespace {

using spu_heavy::kFrameCycles;

enum class Model { kDefault, kReference, kEnhanced };

void select(Model m) {
  if (m == Model::kReference)
    ::setenv("PSX_GPU_DMA_MODEL", "refcore-2.2.2-bounded-quad", 1);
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
  spu_heavy::start(cd_audio);

  const std::vector<int16_t> cd = spu_heavy::cd_frame();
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
