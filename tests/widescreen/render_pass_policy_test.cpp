// The render-pass policy pieces: phase planning and selection, the
// generation ring, the cost model and budget, the VRAM write policy and its
// journal, and how a store made during a pass is classified.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "widescreen/render_pass.h"

namespace {

// Builds a planning window with no budget limit (-1) and room for 16 phases, the size of the
// tests' output array. The cost stays 0 until a test sets it.
RenderPassPlanWindow window(double origin, double step, double start, double len) {
  RenderPassPlanWindow w{};
  w.origin = origin;
  w.step = step;
  w.window_start = start;
  w.window_length = len;
  w.budget = -1;
  w.max_count = 16;
  return w;
}

}  // namespace

TEST(RenderPassPlan, PhasesOfAWindow) {
  uint32_t out[16] = {}, wanted = 99;
  RenderPassPlanWindow w = window(0, 30, 100, 100);
  // The instants are multiples of 30, and 120, 150 and 180 fall inside 100 to 200. Their fractions
  // 0.2, 0.5 and 0.8 are scaled by 65536 and rounded: 0.8 gives 52428.8, hence 52429.
  ASSERT_EQ(render_pass_plan_phases(&w, out, &wanted), 3u);
  EXPECT_EQ(wanted, 3u);
  EXPECT_EQ(out[0], 13107u);
  EXPECT_EQ(out[1], 32768u);
  EXPECT_EQ(out[2], 52429u);

  // An instant exactly at the start is moved past (f = 0 never appears); an
  // instant at f just below 1/64 is skipped.
  w = window(100, 50, 100, 100);
  // Of the instants 100, 150 and 200 only 150 remains, because both the start and the end of the
  // window are left out.
  ASSERT_EQ(render_pass_plan_phases(&w, out, &wanted), 1u);
  EXPECT_EQ(out[0], 32768u);
  w = window(101.5, 50, 100, 100);  // f = 0.015 < 1/64, then 0.515
  ASSERT_EQ(render_pass_plan_phases(&w, out, &wanted), 1u);
  // The skipped instant does not count as wanted either.
  EXPECT_EQ(wanted, 1u);

  // Ten candidates, at most four: indices 1, 3, 6, 8.
  w = window(0, 10, 5, 100);  // instants 10..100: f 0.05, 0.15, ... 0.95
  w.max_count = 4;
  // The chosen indices are the middles of four equal shares of ten, 1.25, 3.75, 6.25 and 8.75,
  // rounded down. The wanted count still reports all ten, so a caller can see how many were
  // dropped.
  ASSERT_EQ(render_pass_plan_phases(&w, out, &wanted), 4u);
  EXPECT_EQ(wanted, 10u);
  const double expect_f[4] = {0.15, 0.35, 0.65, 0.85};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], static_cast<uint32_t>(std::floor(expect_f[k] * 65536 + 0.5)));

  // Each row has the three phases of the first window to choose from. The budget buys whole
  // passes, 10 / 5 = 2. With no cost known, a positive budget allows a single pass and a zero
  // budget none.
  const struct {
    const char* what;
    double budget, cost;
    uint32_t expect;
  } budgets[] = {
      {"budget 0 with a cost", 0, 5, 0},
      {"budget 0 without a cost", 0, 0, 0},
      {"budget 1 without a cost", 1, 0, 1},
      {"budget for two passes", 10, 5, 2},
      {"unlimited", -1, 5, 3},
  };
  for (const auto& b : budgets) {
    w = window(0, 30, 100, 100);
    w.budget = b.budget;
    w.cost = b.cost;
    EXPECT_EQ(render_pass_plan_phases(&w, out, nullptr), b.expect) << b.what;
  }
  // With a step of 0 there is no next instant. The wanted count was 10 from the earlier case, so
  // the 0 below shows that it is written on this path too.
  w = window(0, 0, 100, 100);
  EXPECT_EQ(render_pass_plan_phases(&w, out, &wanted), 0u);
  EXPECT_EQ(wanted, 0u);
  w = window(NAN, 30, 100, 100);
  EXPECT_EQ(render_pass_plan_phases(&w, out, &wanted), 0u);
}

TEST(RenderPassPlan, SelectionAndGenerations) {
  // Phases are fractions of 65536, so these stand for 0.25 and 0.75.
  const uint32_t phases[2] = {16384, 49152};
  uint32_t lo = 9, hi = 9;
  float wt = -1;
  ASSERT_EQ(render_pass_gen_select(phases, 2, &lo, &hi, &wt, 0.5), 1);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 1u);
  EXPECT_FLOAT_EQ(wt, 0.5f);
  // The weight would be (0.251 - 0.25) / 0.5 = 0.002, which is small enough to snap to the lower
  // phase alone.
  ASSERT_EQ(render_pass_gen_select(phases, 2, &lo, &hi, &wt, 0.251), 1);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 0u);
  EXPECT_EQ(render_pass_gen_select(phases, 2, &lo, &hi, &wt, 4.5), 0);
  EXPECT_EQ(render_pass_select(phases, 2, &lo, &hi, &wt, 4.5), 1);  // no limit
  EXPECT_EQ(lo, 1u);
  EXPECT_EQ(render_pass_gen_select(phases, 2, &lo, &hi, &wt, NAN), 0);
  ASSERT_EQ(render_pass_gen_select_mode(phases, 2, 1, &lo, &hi, &wt, 0.5), 1);  // hold
  EXPECT_EQ(hi, lo);
  EXPECT_EQ(wt, 0.0f);
  // A time before the first phase uses that phase for both ends; nothing is extrapolated.
  ASSERT_EQ(render_pass_gen_select(phases, 2, &lo, &hi, &wt, 0.1), 1);
  EXPECT_EQ(lo + hi, 0u);

  const uint64_t stamps[3] = {50, 20, 30};
  EXPECT_EQ(render_pass_generation_oldest(0b111, stamps, 3), 1);
  EXPECT_EQ(render_pass_generation_oldest(0, stamps, 3), -1);
  EXPECT_EQ(render_pass_generation_write(0, 0b001, stamps, 3), 1);  // lowest free
  // Generation 1 has the oldest stamp, 20, but it is the current one and must not be overwritten,
  // so 2 with stamp 30 is taken.
  EXPECT_EQ(render_pass_generation_write(1, 0b111, stamps, 3), 2);  // oldest but current
  EXPECT_EQ(render_pass_generation_write(0, 0b111, stamps, 0), -1);

  // With a first argument of 0 an equal pair matches. With 1 the place has to differ, here 0
  // against 240, while the size stays the same.
  const int32_t a[5] = {0, 0, 1, 320, 240}, same[5] = {0, 0, 1, 320, 240}, moved[5] = {0, 240, 1, 320, 240};
  EXPECT_EQ(render_pass_gen_flip_matches(0, a, same), 1);
  EXPECT_EQ(render_pass_gen_flip_matches(1, a, same), 0);
  EXPECT_EQ(render_pass_gen_flip_matches(1, a, moved), 1);
  const int32_t other_size[5] = {0, 240, 1, 256, 240};
  EXPECT_EQ(render_pass_gen_flip_matches(1, a, other_size), 0);
}

TEST(RenderPassCost, WarmUpAverageAndRewarm) {
  RenderPassCostModel m{};
  render_pass_cost_add(&m, 0, 5);
  render_pass_cost_add(&m, 0, 9);
  EXPECT_EQ(render_pass_cost_estimate(&m), 0.0);  // still warming up
  EXPECT_EQ(render_pass_cost_add(&m, 0, 7), 7.0);
  // After the three warm-up samples a new one weighs a quarter: 0.75 x 7 + 0.25 x 11 = 8.
  EXPECT_EQ(render_pass_cost_add(&m, 0, 11), 8.0);
  // NaN and negative samples leave the average as it was.
  EXPECT_EQ(render_pass_cost_add(&m, 0, NAN), 8.0);
  EXPECT_EQ(render_pass_cost_add(&m, 0, -1), 8.0);
  // Eight disturbed samples are ignored, the ninth is taken.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(render_pass_cost_add(&m, 1, 100), 8.0);
  EXPECT_EQ(render_pass_cost_add(&m, 1, 100), 0.75 * 8 + 25);

  // Thirty plans without a sample re-warm; a slower result backs the
  // interval off to 60, a much faster one brings it back to 30.
  RenderPassCostModel r{};
  for (double c : {10.0, 10.0, 10.0}) render_pass_cost_add(&r, 0, c);
  for (int i = 0; i < 29; ++i) EXPECT_EQ(render_pass_cost_note_plan(&r), 0);
  EXPECT_EQ(render_pass_cost_note_plan(&r), 1);
  EXPECT_EQ(render_pass_cost_estimate(&r), 0.0);
  for (double c : {10.0, 10.0, 10.0}) render_pass_cost_add(&r, 0, c);
  // The new estimate of 10 is no better than the old one, so the next warm-up is put off for twice
  // as long.
  EXPECT_EQ(r.rewarm_interval, 60u);
  for (int i = 0; i < 59; ++i) EXPECT_EQ(render_pass_cost_note_plan(&r), 0);
  EXPECT_EQ(render_pass_cost_note_plan(&r), 1);
  for (double c : {5.0, 5.0, 5.0}) render_pass_cost_add(&r, 0, c);
  // Zero is also what a new model starts with, and it stands for the default interval of thirty
  // plans.
  EXPECT_EQ(r.rewarm_interval, 0u);

  // An average of 0 means no history, so the first sample is taken whole. Later ones weigh a
  // quarter: 4 + (8 - 4) / 4 = 5.
  EXPECT_EQ(render_pass_ema(0, 4), 4.0);
  EXPECT_EQ(render_pass_ema(4, 8), 5.0);
  EXPECT_EQ(render_pass_ema(4, -1), 4.0);
  EXPECT_EQ(render_pass_budget(3, 2, 100, 0.5), 2.5);
  // The third argument is a ceiling. Negative inputs give 0, never a negative budget.
  EXPECT_EQ(render_pass_budget(300, 2, 100, 2), 100.0);
  EXPECT_EQ(render_pass_budget(-5, -5, 100, 1), 0.0);
  EXPECT_EQ(render_pass_budget(3, 2, 0, 1), 0.0);
}

TEST(RenderPassVram, PolicyAndJournal) {
  // The policy answers 0 when nothing needs saving, 1 when the rectangle left in x, y, w and h
  // must be journaled before the write, and 2 when it needs a journal entry but cannot have one.
  RenderPassJournal j{};
  int x = 10, y = 10, w = 20, h = 20;
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 1, &x, &y, &w, &h), 0);  // inside the pass
  x = -5, y = 500, w = 20, h = 20;
  // The rectangle is clipped to the 1024 x 512 VRAM: columns -5 to 15 leave 15 from 0, and rows
  // 500 to 520 leave 12.
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 1, 1, 1024, 512, 1, &x, &y, &w, &h), 1);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(w, 15);
  EXPECT_EQ(h, 12);
  x = 600, y = 0, w = 10, h = 10;
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 0, &x, &y, &w, &h), 2);  // no journal

  std::vector<uint16_t> vram(1024 * 512);
  for (std::size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint16_t>(i * 7);
  const std::vector<uint16_t> before = vram;
  for (int i = 0; i < 63; ++i) ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 600 + i, 0, 1, 1), i);
  x = 700, y = 300, w = 4, h = 4;
  // With 63 of the 64 slots used, the policy widens the request to the whole VRAM. That last entry
  // then covers any later write, so a full journal can still undo everything.
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 1, &x, &y, &w, &h), 1);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 512);
  ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, x, y, w, h), 63);
  x = 700, y = 300, w = 4, h = 4;
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 1, &x, &y, &w, &h), 0);  // covered
  EXPECT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 0, 0, 1, 1), -1);             // full
  // Every pixel is overwritten, even those outside the small entries, so the comparison after the
  // rollback holds only if the whole-VRAM entry is restored.
  for (auto& p : vram) p = 0xFFFF;
  render_pass_journal_rollback(&j, vram.data(), 1024);
  EXPECT_EQ(j.count, 0);
  EXPECT_TRUE(vram == before);
  RenderPassJournal full = j;
  full.count = 64;
  // Slot 63 last held the whole-VRAM entry, which would cover the write, so it is shrunk to a
  // single pixel.
  full.w[63] = full.h[63] = 1;  // 64 small entries, none covering the write
  x = 700, y = 300, w = 4, h = 4;
  EXPECT_EQ(render_pass_vram_policy(&full, 0, 0, 320, 240, 1024, 512, 1, &x, &y, &w, &h), 2);
  render_pass_journal_free(&j);
  EXPECT_EQ(j.buffer[0], nullptr);

  // A pair is fresh up to and including 24 times the third argument. One tick more is too old, and
  // a time before the pair's own is not fresh.
  EXPECT_EQ(render_pass_stereo_pair_fresh(100, 100 + 24 * 1000, 1000), 1);
  EXPECT_EQ(render_pass_stereo_pair_fresh(100, 101 + 24 * 1000, 1000), 0);
  EXPECT_EQ(render_pass_stereo_pair_fresh(100, 99, 1000), 0);
}

namespace {
struct Written {
  uint32_t address, value;
  int width;
};
std::vector<Written> g_written;
// The callback receives no context pointer, so writes are collected in a global that each case
// clears first.
void record_write(uint32_t a, uint32_t v, int w) { g_written.push_back({a, v, w}); }
}  // namespace

TEST(RenderPassStores, ClassesOfAStoreDuringAPass) {
  std::vector<uint8_t> ram(2 * 1024 * 1024), pad(1024);
  PsxRenderPassStoreContext ctx{ram.data(), 2 * 1024 * 1024, pad.data(), 1024, 0, record_write};
  // A class of -1 means the store is accepted; other values name the device that refused it: 0
  // SPU, 1 CD-ROM, 2 timer, 3 DMA, 4 GPU and 5 the rest. At GP1 the top byte of the value decides,
  // so the same address appears with both outcomes.
  const struct {
    const char* what;
    uint32_t address, value, width;
    int cls;
    bool written;
  } cases[] = {
      {"GP1 DMA direction", 0x1F801814, 0x04000001, 4, -1, true},
      {"GP1 GPU information", 0xBF801814, 0x10000007, 4, -1, true},
      {"GP1 display area", 0x1F801814, 0x08000000, 4, 4, false},
      {"GP0 word", 0x1F801810, 0xE1000000, 4, -1, true},
      {"GP0 byte", 0x1F801810, 0xE1, 1, 4, false},
      {"I_MASK", 0x1F801074, 1, 4, -1, true},
      {"DMA channel 2", 0x1F8010A8, 0x01000401, 4, -1, true},
      {"DPCR", 0x1F8010F0, 0x0800, 4, -1, true},
      {"DMA channel 4", 0x1F8010C8, 0, 4, 3, false},
      {"SPU", 0x1F801D80, 0x3FFF, 2, 0, false},
      {"CD-ROM", 0x1F801801, 1, 1, 1, false},
      {"timer", 0x1F801104, 0, 4, 2, false},
      {"serial", 0x1F801040, 0, 1, 5, false},
      {"BIOS", 0x1FC00000, 0, 4, 5, false},
      {"above KSEG1", 0xC0000000, 0, 4, 5, false},
  };
  for (const auto& c : cases) {
    g_written.clear();
    EXPECT_EQ(render_pass_store_to(&ctx, c.address, c.value, c.width), c.cls) << c.what;
    EXPECT_EQ(g_written.size(), c.written ? 1u : 0u) << c.what;
    // A failed size check above does not stop the test, so the list is checked again before it is
    // indexed.
    if (c.written && !g_written.empty()) {
      EXPECT_EQ(g_written[0].width, static_cast<int>(c.width)) << c.what;
    }
  }
  EXPECT_EQ(render_pass_mmio_class(0x1F801814, 0x08000000, 4), 4);
  EXPECT_EQ(render_pass_mmio_class(0x1F801070, 0, 2), -1);

  // RAM through a mirror, and the scratchpad (the last bytes stop at its end).
  EXPECT_EQ(render_pass_store_to(&ctx, 0x00200010, 0xA1B2C3D4, 4), -1);
  EXPECT_EQ(ram[0x10], 0xD4);
  EXPECT_EQ(ram[0x13], 0xA1);
  EXPECT_EQ(render_pass_store_to(&ctx, 0x9F8003FE, 0x11223344, 4), -1);
  EXPECT_EQ(pad[0x3FE], 0x44);
  EXPECT_EQ(pad[0x3FF], 0x33);
  // Cache-isolated stores were handled already.
  ctx.isolated = 1;
  ram[0x20] = 0;
  // The store is still reported as accepted, but RAM must not change.
  EXPECT_EQ(render_pass_store_to(&ctx, 0x80000020, 0xFF, 1), -1);
  EXPECT_EQ(ram[0x20], 0);
}

TEST(RenderPassStores, DeviceReadsOutsideAPassAreAllowed) {
  ASSERT_EQ(g_psx_render_pass_active, 0);
  // The statistics last for the whole process, so the test compares against the count before it.
  const uint64_t before = g_render_pass.stats.device_reads;
  EXPECT_EQ(render_pass_mmio_read_allowed(0x1F801800, 1), 1);
  EXPECT_EQ(g_render_pass.stats.device_reads, before);
  g_psx_render_pass_active = 1;
  const struct {
    uint32_t address;
    int allowed;
  } reads[] = {{0x1F801800, 0}, {0x1F801C0C, 0}, {0x1F801044, 0}, {0x1F801824, 0},
               {0x1F801810, 1}, {0x1F801070, 1}, {0x1F801100, 1}, {0x1F801828, 1}};
  for (const auto& r : reads) EXPECT_EQ(render_pass_mmio_read_allowed(r.address, 4), r.allowed) << std::hex << r.address;
  // The flag is global and was set by hand; left on, it would make later tests run as if inside a
  // pass.
  g_psx_render_pass_active = 0;
  EXPECT_EQ(g_render_pass.stats.device_reads, before + 4);
  // Permitted reads follow this one in the table, so only refused reads are counted and
  // remembered.
  EXPECT_EQ(g_render_pass.stats.last_device_read, 0x1F801824u);
  EXPECT_STREQ(g_render_pass.stats.last_failure.reason, "device_read");
}
