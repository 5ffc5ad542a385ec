// Idle skip over a compiled wait: the idle_wait program waits for every
// vertical blank in a function its test overlay holds compiled, with an
// interrupt check at the loop head after every pass. With idle skip on, guest time
// jumps over the waiting passes; the program must still see every frame and
// every interrupt, and end with the same RAM, as without.
#include <string>

#include "base/fnv64.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_idle_skip.h"
#include "gpu/gpu.h"
#include "headless_driver.h"
#include "idle_symbols.h"
#include "overlay_test_support.h"

namespace exec_test {
namespace {

const std::string kRom = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/idle_wait.rom";
constexpr uint64_t kFrames = 120;  // IDLE_FRAMES of the program

uint64_t s_vblanks = 0;
void count_vblank() { ++s_vblanks; }

struct Setup {
  TestCache* cache;
  int idle_skip;
};

void prepare(CPUState*, void* user) {
  auto* setup = static_cast<Setup*>(user);
  gpu_set_vblank_callback(count_vblank);
  g_idle_skip_enabled = setup->idle_skip;
  overlay_loader_reset_for_tests();
  overlay_loader_set_cache_identity(setup->cache->root().c_str(), "testgame", 0);
  scan_cache_dir();
  for (const CacheIndexEntry& e : overlay_cache_index()) load_one_dll_impl(e.path, nullptr);
  overlay_loader_set_active(1);
  // The loop's passes are checked by the dispatcher (see idle_overlay.c).
  overlay_loader_set_irq_post_pump(1);
}

struct IdleRun {
  KtbRunResult result;
  uint64_t vblanks = 0, deliveries = 0, ram = 0, skips = 0, native = 0;
  uint32_t frames_seen = 0;
};

IdleRun run(TestCache* cache, int idle_skip) {
  Setup setup{cache, idle_skip};
  KtbRunOptions opt;
  opt.rom_path = kRom;
  opt.max_cycles = 4 * kFrames * 564480ull;  // a stop for a program that never ends
  opt.after_init = prepare;
  opt.user = &setup;
  s_vblanks = 0;
  const uint64_t skips = g_idle_skip_count;
  IdleRun r;
  r.result = ktb_run_rom(opt);
  r.vblanks = s_vblanks;
  r.deliveries = psx_exception_deliveries();
  r.ram = psx_fnv64_bytes(kPsxFnv64Basis, memory_get_ram_ptr(), 2u << 20);
  r.skips = g_idle_skip_count - skips;
  overlay_loader_get_counters(nullptr, nullptr, nullptr, &r.native, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr);
  psx_peek_word(OV_ADDR_frames_seen, &r.frames_seen);
  overlay_loader_reset_for_tests();
  g_idle_skip_enabled = -1;
  return r;
}

TEST(IdleSkipGuest, ACompiledWaitSeesEveryFrameAndInterruptAsWithoutIt) {
  TestCache cache;
  cache.copy_build_cache("idle_cache");
  const IdleRun off = run(&cache, 0);
  const IdleRun on = run(&cache, 1);
  for (const IdleRun* r : {&off, &on}) {
    ASSERT_EQ(r->result.outcome, KtbOutcome::kBreak) << r->result.reason;
    EXPECT_EQ(r->result.break_code, 1);
    EXPECT_GT(r->native, 0u);  // the wait ran compiled
  }
  EXPECT_EQ(off.skips, 0u);
  EXPECT_GT(on.skips, kFrames / 2);  // most frames' waits were skipped
  EXPECT_EQ(on.vblanks, off.vblanks);
  EXPECT_EQ(on.deliveries, off.deliveries);
  EXPECT_EQ(on.ram, off.ram);
  EXPECT_EQ(off.frames_seen, kFrames);
  EXPECT_EQ(on.frames_seen, kFrames);
}

}  // namespace
}  // namespace exec_test
