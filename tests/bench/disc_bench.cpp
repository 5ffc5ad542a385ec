// Raw sectors read per second from the shared test disc (tests/fixtures): the
// cue/bin and its CHD images, one per codec, read front to back as the drive
// reads them, the whole disc (data track and the two audio tracks) and the
// data track alone (what instant loading reads). Targets: 100,000 sectors per
// second from cue/bin and 19,200 from every CHD codec (ten times the
// instant-loading default of 32 sectors per 60 Hz frame); the counter
// "x_target" is the rate over its target. The cue/bin is also read through
// the drive's disc interface with a committed mod plan of 10,000 disc writes
// (the same cue/bin target). The audio tracks are sine tones
// with sox's dither, so a codec forced onto them (-c cdlz) decodes noise.
// Rates are per wall-clock second: the CHD reader decodes ahead of a
// sequential reader on threads of its own, whose time the reading thread's
// CPU time would not show.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_summary.h"
#include "disc/disc_links.h"
#include "disc/iso_reader.h"
#include "disc/iso_reader_c.h"
#include "mods/runtime/mod_disc.h"
#include "mods/runtime/mod_runtime_state.h"

namespace {

void read_raw_sectors(benchmark::State& state, const char* name, double target, bool data_track_only = false) {
  const std::string path = std::string(KESTRALON_TEST_BINARY_DIR) + "/fixtures/disc/basic/" + name;
  PS1::ISOReader reader;
  if (!reader.Open(path)) {
    state.SkipWithError(("cannot open " + path + ": " + reader.OpenError()).c_str());
    return;
  }
  const uint32_t count =
      data_track_only && reader.TrackCount() > 1 ? reader.TrackPregapLBA(2) : reader.GetSectorCount();
  uint8_t sector[2352];
  uint64_t sectors = 0;
  for (auto _ : state) {
    for (uint32_t lba = 0; lba < count; ++lba) {
      if (!reader.ReadRawSector(lba, sector)) {
        state.SkipWithError("a sector did not read");
        return;
      }
      benchmark::DoNotOptimize(sector);
    }
    sectors += count;
  }
  state.SetItemsProcessed(static_cast<int64_t>(sectors));
  state.counters["sectors_per_second"] = benchmark::Counter(static_cast<double>(sectors), benchmark::Counter::kIsRate);
  state.counters["x_target"] =
      benchmark::Counter(static_cast<double>(sectors) / target, benchmark::Counter::kIsRate);
}

constexpr double kCueBinTarget = 100000;
constexpr double kChdTarget = 19200;

const DiscModLink kModDiscLink = {mod_runtime_disc_extent_start, mod_runtime_disc_sector_count,
                                  mod_runtime_read_disc_extent,  mod_runtime_patch_disc_sector,
                                  mod_runtime_cdda_track_count,  mod_runtime_cdda_track_start,
                                  mod_runtime_read_cdda_sector,  KestralonV4::mod_runtime_effective_disc_path};

// The cue/bin read as the drive reads it while a mod plan of 10,000 raw disc
// writes is committed: every sector passes the plan's sector indices, and
// the sectors with writes check their guards and are patched (each write puts
// back the stock bytes, so the guards keep holding run after run).
void BM_CueBinCommittedPlan(benchmark::State& state) {
  const std::string path = std::string(KESTRALON_TEST_BINARY_DIR) + "/fixtures/disc/basic/tracks.cue";
  PS1::ISOReader stock;
  if (!stock.Open(path)) {
    state.SkipWithError(("cannot open " + path).c_str());
    return;
  }
  const uint32_t count = stock.GetSectorCount();
  KestralonV4::RuntimeMods& s = KestralonV4::state();
  s.committed = KestralonV4::ModResolution{};
  s.committed.ok = true;
  s.raw_write_index.clear();
  uint8_t sector[2352];
  for (uint64_t k = 0; k < 10000; ++k) {
    const uint32_t lba = static_cast<uint32_t>((k * 7919) % count);
    const uint64_t at = 16 + (k * 131) % 2300;
    if (!stock.ReadRawSector(lba, sector)) {
      state.SkipWithError("a sector did not read");
      return;
    }
    KestralonV4::ModResolution::Write w;
    w.target = KestralonV4::ModPatchTarget::disc_raw;
    w.address = static_cast<uint64_t>(lba) * 2352 + at;
    w.expected.assign(sector + at, sector + at + 32);
    w.replacement = w.expected;
    s.committed.writes.push_back(std::move(w));
    s.raw_write_index[lba].push_back(k);
  }
  s.initialized = true;
  s.disc_patches_enabled = true;
  s.disc_overlay_disabled = false;
  disc_link_install_mod(&kModDiscLink);
  void* handle = iso_open(path.c_str());
  uint64_t sectors = 0;
  for (auto _ : state) {
    for (uint32_t lba = 0; lba < count; ++lba) {
      if (!iso_read_raw_sector(handle, lba, sector, sizeof sector)) {
        state.SkipWithError("a sector did not read");
        break;
      }
      benchmark::DoNotOptimize(sector);
    }
    sectors += count;
  }
  iso_close(handle);
  disc_link_install_mod(nullptr);
  if (s.disc_overlay_disabled) state.SkipWithError("a guard failed");
  state.SetItemsProcessed(static_cast<int64_t>(sectors));
  state.counters["sectors_per_second"] = benchmark::Counter(static_cast<double>(sectors), benchmark::Counter::kIsRate);
  state.counters["x_target"] =
      benchmark::Counter(static_cast<double>(sectors) / kCueBinTarget, benchmark::Counter::kIsRate);
}

void BM_CueBin(benchmark::State& s) { read_raw_sectors(s, "tracks.cue", kCueBinTarget); }
void BM_ChdDefault(benchmark::State& s) { read_raw_sectors(s, "tracks.chd", kChdTarget); }
void BM_ChdCdlz(benchmark::State& s) { read_raw_sectors(s, "tracks_cdlz.chd", kChdTarget); }
void BM_ChdCdzl(benchmark::State& s) { read_raw_sectors(s, "tracks_cdzl.chd", kChdTarget); }
void BM_ChdCdfl(benchmark::State& s) { read_raw_sectors(s, "tracks_cdfl.chd", kChdTarget); }
void BM_ChdCdzs(benchmark::State& s) { read_raw_sectors(s, "tracks_cdzs.chd", kChdTarget); }
void BM_ChdNone(benchmark::State& s) { read_raw_sectors(s, "tracks_none.chd", kChdTarget); }
void BM_ChdMode1(benchmark::State& s) { read_raw_sectors(s, "mode1.chd", kChdTarget); }

void BM_DataTrackCueBin(benchmark::State& s) { read_raw_sectors(s, "tracks.cue", kCueBinTarget, true); }
void BM_DataTrackCdlz(benchmark::State& s) { read_raw_sectors(s, "tracks_cdlz.chd", kChdTarget, true); }
void BM_DataTrackCdzl(benchmark::State& s) { read_raw_sectors(s, "tracks_cdzl.chd", kChdTarget, true); }
void BM_DataTrackCdfl(benchmark::State& s) { read_raw_sectors(s, "tracks_cdfl.chd", kChdTarget, true); }
void BM_DataTrackCdzs(benchmark::State& s) { read_raw_sectors(s, "tracks_cdzs.chd", kChdTarget, true); }

BENCHMARK(BM_CueBin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CueBinCommittedPlan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChdDefault)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChdCdlz)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChdCdzl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChdCdfl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChdCdzs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChdNone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChdMode1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DataTrackCueBin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DataTrackCdlz)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DataTrackCdzl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DataTrackCdfl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DataTrackCdzs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const char* kRate = "sectors_per_second";
  return kestralon_bench_main(
      argc, argv,
      {{"BM_CueBin/real_time", kRate, "raw sectors from cue/bin, whole disc", kCueBinTarget, 1, "sectors/s"},
       {"BM_CueBinCommittedPlan/real_time", kRate, "raw sectors from cue/bin through a plan of 10,000 disc writes",
        kCueBinTarget, 1, "sectors/s"},
       {"BM_ChdDefault/real_time", kRate, "raw sectors from CHD (chdman's default codecs)", kChdTarget, 1, "sectors/s"},
       {"BM_ChdCdlz/real_time", kRate, "raw sectors from CHD cdlz", kChdTarget, 1, "sectors/s"},
       {"BM_ChdCdzl/real_time", kRate, "raw sectors from CHD cdzl", kChdTarget, 1, "sectors/s"},
       {"BM_ChdCdfl/real_time", kRate, "raw sectors from CHD cdfl", kChdTarget, 1, "sectors/s"},
       {"BM_ChdCdzs/real_time", kRate, "raw sectors from CHD cdzs", kChdTarget, 1, "sectors/s"},
       {"BM_ChdNone/real_time", kRate, "raw sectors from uncompressed CHD", kChdTarget, 1, "sectors/s"},
       {"BM_ChdMode1/real_time", kRate, "raw sectors from CHD, Mode 1 disc", kChdTarget, 1, "sectors/s"}});
}
