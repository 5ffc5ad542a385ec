// Idle skip: loops that only wait are recognised at their interrupt-check
// point and guest time moves to the next observable event, with a counting
// register or memory counter adjusted as if the loop had run.
#include <gtest/gtest.h>

#include "core/memory.h"
#include "core/psx_idle_skip.h"
#include "core/psx_video_timing.h"
#include "core_fixture.h"
#include "fake_links.h"

namespace {

using core_test::fake;

constexpr uint32_t kLoopPc = 0x80010040u;
constexpr uint32_t kQuantum = 100;

class IdleSkip : public core_test::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    core_test::install_fakes();
    fake().next_event = 0xFFFFFFFFu;
    interrupts_init();
    psx_idle_skip_resync(0);
    g_idle_skip_enabled = 1;
    g_idle_skip_ext = 0;
    g_idle_skip_count = 0;
    g_idle_skip_cycles = 0;
    psx_advance_cycles(1);  // the session's first service
    cpu = CPUState{};
  }
  void TearDown() override {
    g_idle_skip_enabled = -1;
    g_idle_skip_ext = -1;
    psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
    psx_idle_skip_set_host_writer(nullptr);
    psx_idle_skip_set_store_counter_sites(nullptr, -1);
    g_psx_track_last_store = 0;
    CoreFixture::TearDown();
  }
  // One pass of the loop: its cycles, then the check at its end.
  void pass(uint32_t cycles = kQuantum) {
    psx_advance_cycles(cycles);
    psx_idle_note_check(&cpu, kLoopPc);
  }
  // From where the vblank clock stands (it lags until it is needed).
  uint64_t to_vblank() const { return interrupts_cycles_to_vblank(); }
  CPUState cpu;
};

TEST_F(IdleSkip, AWaitForTheVblankSkipsToJustPastItOnTheFourthPass) {
  pass();  // starts following the check point
  pass();  // takes the register snapshot
  for (int k = 0; k < 3; ++k) pass();  // passes 1-3 build the streak
  EXPECT_EQ(g_idle_skip_count, 0u);
  const uint64_t before = psx_get_cycle_count() + kQuantum;
  const uint64_t vblank_at = psx_device_synced_cycle(kPsxDevVideo) + to_vblank();
  const uint64_t raised = g_psx_vblank_raise_count;
  pass();  // the fourth: skip
  EXPECT_EQ(g_idle_skip_count, 1u);
  EXPECT_EQ(g_idle_skip_last_pc, kLoopPc);
  EXPECT_EQ(g_idle_skip_last_quantum, kQuantum);
  // Whole passes, landing at the vertical blank or less than one pass past it.
  const uint64_t now = psx_get_cycle_count();
  EXPECT_EQ((now - before) % kQuantum, 0u);
  EXPECT_GE(now, vblank_at);
  EXPECT_LT(now, vblank_at + kQuantum);
  EXPECT_EQ(g_psx_vblank_raise_count, raised + 1);
}

TEST_F(IdleSkip, ACountdownRegisterOfFiveSkipsAtMostFourPassesAndEndsAtOne) {
  cpu.gpr[8] = 11;
  for (int k = 0; k < 5; ++k) {
    --cpu.gpr[8];
    pass();
  }
  EXPECT_EQ(g_idle_skip_count, 0u);
  --cpu.gpr[8];
  ASSERT_EQ(cpu.gpr[8], 5u);
  const uint64_t before = psx_get_cycle_count();
  pass();
  EXPECT_EQ(g_idle_skip_count, 1u);
  EXPECT_EQ(cpu.gpr[8], 1u);
  EXPECT_EQ(psx_get_cycle_count() - before, kQuantum + 4 * kQuantum);
}

TEST_F(IdleSkip, WhatKeepsALoopFromBeingSkipped) {
  struct Case {
    const char* what;
    void (*during_pass)(CPUState* cpu, int k);
  };
  const Case cases[] = {
      {"an I/O access in every pass", [](CPUState*, int) { psx_read_word(0x1F801074u); }},
      {"a guest store in every pass", [](CPUState*, int k) { psx_write_word(0x80002000u, k); }},
      {"two registers moving", [](CPUState* c, int) { --c->gpr[8]; --c->gpr[9]; }},
      {"a register moving up", [](CPUState* c, int) { ++c->gpr[8]; }},
      {"HI changing", [](CPUState* c, int k) { c->hi = static_cast<uint32_t>(k); }},
  };
  for (const Case& c : cases) {
    SetUp();
    cpu.gpr[8] = cpu.gpr[9] = 1000;
    for (int k = 0; k < 12; ++k) {
      c.during_pass(&cpu, k);
      pass();
    }
    EXPECT_EQ(g_idle_skip_count, 0u) << c.what;
  }
  // A pass whose length changes starts the streak over.
  SetUp();
  for (int k = 0; k < 12; ++k) pass(k % 2 ? 100 : 120);
  EXPECT_EQ(g_idle_skip_count, 0u);
  // Off, nothing is followed.
  SetUp();
  g_idle_skip_enabled = 0;
  for (int k = 0; k < 12; ++k) pass();
  EXPECT_EQ(g_idle_skip_count, 0u);
}

TEST_F(IdleSkip, OffUnderNetplay) {
  static PsxNetplayLink net = kPsxAbsentNetplayLink;
  net.psx_netplay_active = [] { return 1; };
  psx_link_install_netplay(&net);
  EXPECT_EQ(psx_idle_skip_is_enabled(), 0);
  for (int k = 0; k < 12; ++k) pass();
  EXPECT_EQ(g_idle_skip_count, 0u);
}

TEST_F(IdleSkip, AnAuditedStoreCounterIsWrittenDownWithTheSkip) {
  g_idle_skip_ext = 1;
  psx_idle_skip_set_host_writer(psx_host_write_word);
  psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr,
                                  &g_guest_last_store_val);
  const uint32_t sites[] = {kLoopPc};
  psx_idle_skip_set_store_counter_sites(sites, 1);
  constexpr uint32_t kCounter = 0x80003000u;
  uint32_t value = 10;
  cpu.gpr[8] = 0;
  for (int k = 0; k < 6; ++k) {
    psx_write_word(kCounter, --value);
    pass();
  }
  // The pass that stored 4 reached a streak of four: the counter may go down
  // to 1, three passes.
  EXPECT_EQ(g_idle_skip_count, 1u);
  EXPECT_EQ(psx_read_word(kCounter), 1u);
  EXPECT_EQ(g_idle_skip_cycles, 3u * kQuantum);
}

}  // namespace
