// The phase sampler's tables and its two commands over the real server:
// per-second counts summed over complete seconds, the hot-address tables'
// ranking, probing and drops, and the sampler thread running beside a
// stand-in emulator thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "debug/phase_sampler.h"
#include "debug_test_util.h"

using dbgtest::restart_with;
using dbgtest::run_cases;

namespace {

// The tables alone: in a process where no server start has started the
// sampler thread, which would count into them meanwhile.
TEST(PhaseSampler, SecondsAndPhases) {
  if (!dbgtest::in_fresh_process()) return;
  phase_sampler_reset_for_tests();
  // Second 100: 4 samples (interp, native, static in an exception, gpu);
  // second 101: 2 others; second 102 is the current one and not counted.
  phase_sampler_sample(100000, 1, 0, 0, 0);
  phase_sampler_sample(100100, 2, 0x80100000, 0, 0);
  phase_sampler_sample(100200, 3, 0, 0x80010000, 1);
  phase_sampler_sample(100900, 4, 0, 0, 0);
  phase_sampler_sample(101000, 0, 0, 0, 0);
  phase_sampler_sample(101999, 0, 0, 0, 0);
  phase_sampler_sample(102000, 1, 0, 0, 0);
  PhaseProfile p = phase_sampler_profile(10, 102500);
  EXPECT_EQ(p.samples, 6u);
  EXPECT_EQ(p.interp, 1u);
  EXPECT_EQ(p.native, 1u);
  EXPECT_EQ(p.statics, 1u);
  EXPECT_EQ(p.gpu, 1u);
  EXPECT_EQ(p.exc, 1u);
  EXPECT_EQ(p.samples_total, 7u);
  EXPECT_EQ(p.interp_total, 2u);
  EXPECT_EQ(phase_sampler_profile(1, 102500).samples, 2u);
  // 64 seconds later the slot of second 100 holds second 164: skipped.
  phase_sampler_sample(164000, 1, 0, 0, 0);
  EXPECT_EQ(phase_sampler_profile(62, 165000).samples, 1u);
}

TEST(PhaseSampler, HotTablesRankProbeAndDrop) {
  if (!dbgtest::in_fresh_process()) return;
  phase_sampler_reset_for_tests();
  // Three overlay addresses 3, 1 and 3 times; the first of equal counts
  // ranks first.
  for (uint32_t a : {0x80100000u, 0x80100000u, 0x80100000u, 0x80100010u, 0x80100020u, 0x80100020u, 0x80100020u})
    phase_sampler_sample(5000, 2, a, 0, 0);
  PhaseHot hot[64];
  uint64_t total = 0, drops = 0;
  ASSERT_EQ(phase_sampler_hot(0, 20, hot, &total, &drops), 3);
  EXPECT_EQ(total, 7u);
  EXPECT_EQ(drops, 0u);
  EXPECT_EQ(hot[0].samples, 3u);
  EXPECT_EQ(hot[1].samples, 3u);
  EXPECT_EQ(hot[2].addr, 0x80100010u);
  EXPECT_EQ(phase_sampler_hot(0, 1, hot, &total, &drops), 1);
  EXPECT_EQ(hot[0].samples, 3u);
  // Seventeen addresses of one slot (multiples of 4 x 4096 apart hash
  // alike): sixteen are held, the seventeenth is dropped.
  for (uint32_t i = 0; i < 17; ++i) phase_sampler_sample(5000, 3, 0, 0x80000000u + i * 4u * 4096u, 0);
  EXPECT_EQ(phase_sampler_hot(1, 64, hot, &total, &drops), 16);
  EXPECT_EQ(total, 17u);
  EXPECT_EQ(drops, 1u);
  // Native code without an address in progress counts only in the total.
  phase_sampler_sample(5000, 2, 0, 0, 0);
  phase_sampler_hot(0, 64, hot, &total, &drops);
  EXPECT_EQ(total, 8u);
}

TEST(PhaseSampler, CommandsOverTheServer) {
  restart_with({});
  phase_sampler_reset_for_tests();
  phase_sampler_sample(phase_sampler_now_ms() - 2000, 3, 0, 0x80010000, 0);
  // The server's start also started the sampler thread: it counts samples.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  run_cases({
      {R"({"cmd":"phase_profile","id":1,"window":100})",
       R"(.ok and .window_s==62 and .samples>=1 and .static_samples>=1 and .samples_total>=10 and (.interp_share|type)=="number")"},
      {R"({"cmd":"phase_profile","id":2,"window":0})", R"(.window_s==1)"},
      {R"({"cmd":"phase_profile","id":3})", R"(.window_s==10 and (.other_samples+.interp_samples+.native_samples+.static_samples+.gpu_samples)==.samples)"},
      {R"({"cmd":"phase_hot","id":4,"set":"static","top":0})",
       R"(.set=="static" and .phase_samples_total>=1 and (.top|length)==1 and .top[0].addr=="0x80010000")"},
      {R"({"cmd":"phase_hot","id":5})", R"(.set=="native" and .hash_drops==0 and (.top|type)=="array")"},
      {R"({"cmd":"phase_hot","id":6,"set":"n\"x"})", R"(.ok and (.set|type)=="string")"},
  });
}

}  // namespace
