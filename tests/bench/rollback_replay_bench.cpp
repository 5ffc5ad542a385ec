// An 8-tick rollback on the demo disc as a rollback match takes one: the
// ring snapshot of a tick loaded through the whole loader, the machine
// resynchronised as an episode's load does and resumed at the snapshot's PC,
// then the 8 ticks after it emulated again (the demo in its scene: the GTE
// cube, the XA music from the CD-ROM drive, the sound; the host frame at
// every vertical blank, headless) with each replayed tick's ring snapshot
// taken at the first safe point after its frame end, as live and replayed
// ticks take theirs. Reported as rollbacks a second (each timed from the
// load to the eighth tick's snapshot; the benchmark's own check of that
// snapshot comes after the clock stops) and the slowest one's milliseconds:
// a whole rollback must fit one 60 Hz frame, so at least 60 a second.
// The guest runs on the interpreter throughout, as in a match: a started
// match takes the netplay tier hold (native execution off, no library
// admitted), and so does this run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "bench_summary.h"
#include "cdrom/cdrom.h"
#include "cdrom/cdrom_session.h"
#include "cdrom/spu.h"
#include "core/crash_trace.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "core/psx_video_timing.h"
#include "core/traps.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_tier.h"
#include "gpu/gpu.h"
#include "headless_driver.h"
#include "host/session/host_frame.h"
#include "host/startup/start_choices.h"
#include "net/game/netplay_snap_ring.h"
#include "net/znet/rbe_snap_ring.h"
#include "net/znet/znet_proto.h"
#include "state/state_test_util.h"

namespace {

constexpr uint64_t kNtscCyclesPerFrame = 564480;
// The demo is in its scene by then (as the demo benchmarks run 600 frames).
constexpr uint32_t kLoadTick = 600;
constexpr uint32_t kSpan = 8;
constexpr int kRollbacks = 60;

struct Run {
  RbeSnapRing* ring = nullptr;
  uint32_t frames = 0;       // frame ends, counted from the start (set back by a load)
  bool save_due = false;     // a frame ended: its snapshot waits for a safe point
  uint32_t live_crc = 0;     // the live run's snapshot of the last tick
  int replays_equal = 0;     // replays whose snapshot of it is the live run's
  int done = 0;              // rollbacks timed
  bool failed = false;
  bool tier_held = false;    // the netplay tier hold a match takes
  std::chrono::steady_clock::time_point began;
  double seconds = 0.0, slowest = 0.0;
};
Run s_run;
PsxNetplayLink s_link;
const PsxNetplayLink* s_previous = nullptr;

// The resume PC a snapshot of a running match records (the first candidate
// that passes, folded), with the last good one kept as a match keeps it.
uint32_t s_sticky = 0;
uint32_t resume_pc(const CPUState* cpu, uint32_t hint) {
  NetplayRbResumeCandidates c{psx_last_irq_check_pc(), s_sticky, psx_compiled_irq_resume_pc(), cpu->gpr[31], hint,
                              cpu->pc};
  const uint32_t pc = netplay_rb_pick_resume_pc_from(c, true, g_psx_ram_size);
  if (pc) s_sticky = pc;
  return pc;
}

void on_vblank() {
  sdl_vblank_present();
  ++s_run.frames;
  // Raised only where a snapshot is wanted: the interrupt check polls at
  // once while it stands, as in a match.
  s_run.save_due = s_run.frames >= kLoadTick;
}

// Loads the ring snapshot of kLoadTick and resumes the guest there (does not
// return unless the load fails).
void roll_back(CPUState* cpu) {
  s_run.began = std::chrono::steady_clock::now();
  if (netplay_snap_ring_load(s_run.ring, kLoadTick, cpu, state_test::bios(), state_test::kEntry) != 1) {
    s_run.failed = true;
    psx_fatal_halt("the ring snapshot did not load");
  }
  uint32_t pc = netplay_rb_fold_pc(cpu->pc);
  if (!netplay_rb_resume_pc_ok(pc)) pc = resume_pc(cpu, 0);
  if (pc == 0) {
    s_run.failed = true;
    psx_fatal_halt("the loaded snapshot has no safe resume PC");
  }
  cpu->pc = pc;
  netplay_snap_ring_resync_after_load();
  s_run.frames = kLoadTick;
  s_run.save_due = false;
  psx_scheduler_resume_at(pc);
}

// The safe point after a frame end: the tick's ring snapshot; after the
// live run's last tick, and after each replay's, the next rollback.
void poll_snap(CPUState* cpu, uint32_t pc) {
  if (!s_run.save_due || !cpu || s_run.frames < kLoadTick) return;
  const uint32_t resume = resume_pc(cpu, pc);
  if (resume == 0) return;  // the next safe point
  s_run.save_due = false;
  const uint32_t tick = s_run.frames;
  if (tick > kLoadTick + kSpan) return;
  CPUState copy = *cpu;
  copy.pc = resume;
  // A match drops a tick's snapshot from its earlier run when it asks for
  // the new one.
  rbe_snap_ring_drop_tick(s_run.ring, tick);
  if (!netplay_snap_ring_save(s_run.ring, tick, &copy, state_test::bios(), state_test::kEntry)) {
    s_run.failed = true;
    psx_fatal_halt("a ring snapshot failed");
  }
  if (tick != kLoadTick + kSpan) return;
  // The rollback ends with the eighth tick's snapshot: the clock stops
  // here. The replay-equals-live check below is the benchmark's own (a
  // match does not checksum a whole snapshot a rollback), so it is not timed.
  const bool replay = s_run.began != std::chrono::steady_clock::time_point{};
  const auto ended = std::chrono::steady_clock::now();
  {
    uint64_t size = 0;
    const uint8_t* bytes = rbe_snap_ring_peek(s_run.ring, tick, &size);
    const uint32_t crc = bytes ? znet_checksum(bytes, size) : 0;
    if (!replay)
      s_run.live_crc = crc;
    else if (crc == s_run.live_crc)
      ++s_run.replays_equal;
  }
  if (replay) {
    const double took = std::chrono::duration<double>(ended - s_run.began).count();
    s_run.seconds += took;
    s_run.slowest = std::max(s_run.slowest, took);
    if (++s_run.done == kRollbacks) psx_fatal_halt("done");
  }
  roll_back(cpu);
}

void after_init(CPUState* cpu, void*) {
  state_test::start_devices(cpu, nullptr);
  cdrom_init((std::string(KESTRALON_TEST_BINARY_DIR) + "/demo/demo.cue").c_str());
  gpu_set_vblank_callback(on_vblank);
  s_previous = g_psx_links.netplay;
  s_link = *s_previous;
  s_link.psx_netplay_poll_snap = poll_snap;
  s_link.snap_wanted = &s_run.save_due;
  psx_link_install_netplay(&s_link);
  s_run.tier_held = overlay_loader_tier_hold(kOverlayTierHolderNetplay) != 0;
}

void BM_RollbackEightTicksOnTheDemo(benchmark::State& state) {
  g_headless = 1;
  for (auto _ : state) {
    s_run = Run{};
    s_sticky = 0;
    s_run.ring = rbe_snap_ring_create(40);
    KtbRunOptions opt;
    opt.rom_path = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/demo_loader.rom";
    // A load sets the cycle count back: the bound covers the live run only,
    // the rollbacks end the run themselves.
    opt.max_cycles = (kLoadTick + kSpan + 600) * kNtscCyclesPerFrame;
    opt.after_init = after_init;
    const KtbRunResult r = ktb_run_rom(opt);
    gpu_set_vblank_callback(nullptr);
    psx_link_install_netplay(s_previous);
    if (s_run.tier_held) overlay_loader_tier_release(kOverlayTierHolderNetplay);
    rbe_snap_ring_destroy(s_run.ring);
    if (!psx_hle_scheduler_enabled()) {
      state.SkipWithError("a rollback resumes through the HLE scheduler, which is off");
      return;
    }
    if (!s_run.tier_held) {
      state.SkipWithError("the netplay tier hold a match takes was refused");
      return;
    }
    if (s_run.failed || s_run.done != kRollbacks) {
      state.SkipWithError(("the rollbacks did not run: " + std::string(ktb_outcome_name(r.outcome)) + " " + r.reason +
                           " after " + std::to_string(s_run.done))
                              .c_str());
      return;
    }
  }
  state.counters["rollbacks_per_second"] = s_run.seconds > 0.0 ? s_run.done / s_run.seconds : 0.0;
  state.counters["slowest_ms"] = s_run.slowest * 1000.0;
  // Each replayed tick's snapshot is taken at the same instant of the
  // machine as the live run's, whatever the loads did to the check counters.
  state.counters["replays_equal_live"] = s_run.replays_equal;
}
BENCHMARK(BM_RollbackEightTicksOnTheDemo)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kestralon_bench_main(
      argc, argv,
      {{"BM_RollbackEightTicksOnTheDemo/iterations:1/real_time", "rollbacks_per_second",
        "8-tick rollback on the demo: ring load, 8 ticks emulated again with their snapshots (within a 60 Hz frame)",
        60.0, 1.0, "rollbacks/s"}});
}
