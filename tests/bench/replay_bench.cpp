// Replays and their identity: one recording boundary (the input stored, the
// 2 MiB RAM copy the END checkpoint needs, and every 60th frame the four
// machine digests; target under 0.5 ms on average), and the digest of a
// 700 MB disc image that the digest cache already knows (two 64 KiB reads,
// a stat and a scan of the cache; under 20 ms).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_summary.h"
#include "cdrom/spu.h"
#include "core/memory.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "input/sio.h"
#include "state/disc_digest_cache.h"
#include "state/replay/fake_replay_host.h"
#include "state/replay_session.h"
#include "support/test_files.h"

namespace {

CPUState s_cpu{};

void BM_RecordingBoundary(benchmark::State& state) {
  test_files::TempDir dir("bench-replay");
  gpu_init();
  dma_init();
  mdec_init();
  sio_init();
  spu_init();
  g_fake_host.reset();
  g_fake_host.card_mask = 0;
  g_fake_host.machine_ram = memory_get_ram_ptr();
  g_fake_host.machine_cpu = &s_cpu;
  if (!replay_session_record_power_on((dir / "bench.psxrpl").c_str())) {
    state.SkipWithError("recording refused");
    return;
  }
  const uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
  uint16_t b;
  uint8_t s[4];
  uint32_t frame = 0;
  for (auto _ : state) {
    // The input changes every 16 frames (a busy player).
    const uint16_t buttons = (frame++ >> 4) & 1 ? 0xFFEF : 0xFFFF;
    if (replay_session_boundary(buttons, sticks, &b, s) != 1) {
      state.SkipWithError("the recording stopped");
      break;
    }
  }
  state.counters["boundaries_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  replay_session_shutdown();
}
BENCHMARK(BM_RecordingBoundary)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(6000);

void BM_CachedDiscDigest(benchmark::State& state) {
  test_files::TempDir dir("bench-digest");
  const std::string image = (dir / "big.bin").string();
  const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A sparse 700 MB image with a few real bytes at both ends.
  const bool made = fd >= 0 && ::ftruncate(fd, 700ll * 1000 * 1000) == 0 && ::pwrite(fd, "head", 4, 0) == 4 &&
                    ::pwrite(fd, "tail", 4, 700ll * 1000 * 1000 - 4) == 4;
  if (fd >= 0) ::close(fd);
  if (!made) {
    state.SkipWithError("cannot make the image");
    return;
  }
  disc_digest_cache_set_path((dir / kDiscDigestCacheName).c_str());
  disc_digest_cache_cancel(0);
  uint8_t kind = 0, digest[32];
  if (disc_digest_path(image.c_str(), &kind, digest, true)) {  // the one full hash
    state.SkipWithError("first digest failed");
    return;
  }
  for (auto _ : state) {
    if (disc_digest_path(image.c_str(), &kind, digest, true)) state.SkipWithError("digest failed");
  }
  state.counters["digests_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  disc_digest_cache_set_path(nullptr);
}
BENCHMARK(BM_CachedDiscDigest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(
      argc, argv,
      {{"BM_RecordingBoundary/iterations:6000/real_time", "boundaries_per_second",
        "replay recording boundary (under 0.5 ms on average)", 2000.0, 1.0, "boundaries/s"},
       {"BM_CachedDiscDigest/real_time", "digests_per_second", "cached 700 MB disc digest (under 20 ms)", 50.0,
        1.0, "digests/s"}});
}
