#include <gtest/gtest.h>

#include "core/memory.h"
#include "core/psx_cycles_scale.h"
#include "core/psx_links.h"
#include "core_fixture.h"
#include "fake_links.h"

namespace {

using core_test::calls;
using core_test::calls_named;
using core_test::fake;

class CycleClock : public core_test::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    core_test::install_fakes();
    g_plp_cycle_diag = 1;
    g_plp_svc_calls = 0;
  }
  void TearDown() override {
    g_plp_cycle_diag = 0;
    psx_guest_cycle_scale_set(1);
    g_psx_gcs_batch = 0;
    CoreFixture::TearDown();
  }
};

uint32_t sum_of(const char* fn) {
  uint32_t total = 0;
  for (const auto& c : calls_named(fn)) total += c.a;
  return total;
}

TEST_F(CycleClock, IdleDevicesGiveTheLongestDeadline) {
  fake().next_event = 0xFFFFFFFFu;
  psx_advance_cycles(100);
  EXPECT_EQ(g_plp_svc_calls, 1u);  // the session's first charge services
  EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + 0x4000);
}

TEST_F(CycleClock, ADeviceDueNowGivesTheNextCycle) {
  fake().next_event = 0;
  psx_advance_cycles(7);
  EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + 1);
  EXPECT_EQ(psx_devices_synced_cycle(), 7u);
  // Catching up against a device answering 0 moves one cycle per step.
  EXPECT_EQ(calls_named("dma_advance").size(), 7u);
}

// Every device has an event on each multiple of 100 cycles.
uint32_t every_hundred() { return 100 - static_cast<uint32_t>(psx_cycle_count % 100); }

TEST_F(CycleClock, ChargesCrossDeadlinesAndServiceEveryDeviceOncePerCrossing) {
  fake().next_event_fn = every_hundred;
  for (int i = 0; i < 350; ++i) psx_cyc_charge(1);
  EXPECT_EQ(psx_get_cycle_count(), 350u);
  // Deadlines at 0 (the first charge), 100, 200 and 300.
  EXPECT_EQ(g_plp_svc_calls, 4u);
  EXPECT_EQ(psx_devices_synced_cycle(), 300u);
  EXPECT_EQ(psx_next_service_cycle, 400u);
  for (const char* fn : {"sio_advance", "cdrom_advance", "dma_advance"})
    EXPECT_EQ(sum_of(fn), 300u) << fn;
  // Each catch-up to an event advances step - 1 and then exactly 1 cycle.
  const auto sio = calls_named("sio_advance");
  ASSERT_EQ(sio.size(), 7u);
  EXPECT_EQ(sio[0].a, 1u);
  EXPECT_EQ(sio[1].a, 98u);
  EXPECT_EQ(sio[2].a, 1u);
  EXPECT_EQ(sio[3].a, 99u);
  EXPECT_EQ(sio[4].a, 1u);
  // The no-count advances run once per step as well.
  EXPECT_EQ(calls_named("gpu_queue_service").size(), 7u);
  EXPECT_EQ(calls_named("source_gpu_runtime_advance").size(), 7u);
  // The batch never hid a crossing.
  EXPECT_LT(psx_cycle_count + g_psx_cyc_batch, psx_next_service_cycle);
}

TEST_F(CycleClock, AOneCycleCatchUpIsOneAdvance) {
  fake().next_event = 1;
  psx_advance_cycles(1);
  const auto sio = calls_named("sio_advance");
  ASSERT_EQ(sio.size(), 1u);
  EXPECT_EQ(sio[0].a, 1u);
}

TEST_F(CycleClock, AChargeAtTheDeadlineIsNeverBatched) {
  psx_advance_cycles(1);
  const uint64_t services = g_plp_svc_calls;
  psx_cyc_charge(3);
  EXPECT_EQ(g_psx_cyc_batch, 3u);  // far from the deadline: batched
  EXPECT_EQ(psx_cycle_count, 1u);
  psx_advance_cycles(0);           // a direct charge folds the batch
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_cycle_count, 4u);
  EXPECT_EQ(g_plp_svc_calls, services);

  psx_next_service_cycle = 0;      // a device moved its next event earlier
  psx_cyc_charge(1);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(g_plp_svc_calls, services + 1);

  psx_next_service_cycle = psx_cycle_count;  // deadline reached
  psx_cyc_charge(2);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(g_plp_svc_calls, services + 2);
  EXPECT_EQ(psx_devices_synced_cycle(), 7u);
}

// An event at a fixed cycle, for devices whose next event a test moves.
uint64_t s_event_at = 0;
uint32_t until_event() {
  return psx_cycle_count >= s_event_at ? 0 : static_cast<uint32_t>(s_event_at - psx_cycle_count);
}

// The event of s_event_at, from the first DMA register write on.
uint32_t until_event_after_a_write() {
  return calls_named("dma_write").empty() ? 0xFFFFFFFFu : until_event();
}

TEST_F(CycleClock, AccessesBeforeTheDeadlineStopAtEventsARegisterWriteBrought) {
  s_event_at = ~0ull;
  fake().next_event_fn = until_event_after_a_write;
  psx_advance_cycles(1);  // serviced: every device idle, deadline 0x4000 ahead
  // Reading I_STAT between deadlines brings the devices to the access in one
  // step.
  psx_advance_cycles(50);
  mmio_read32(0x1F801070u);
  auto sio = calls_named("sio_advance");
  ASSERT_EQ(sio.size(), 2u);
  EXPECT_EQ(sio[1].a, 50u);
  // A register write brings a device's event 10 cycles ahead without
  // touching the deadline (the device answers so from the write on): the
  // next access still stops at that event.
  s_event_at = psx_cycle_count + 10;
  mmio_write32(0x1F801080u, 0);
  psx_advance_cycles(50);
  mmio_read32(0x1F801070u);
  sio = calls_named("sio_advance");
  ASSERT_GE(sio.size(), 4u);
  EXPECT_EQ(sio[2].a, 9u);
  EXPECT_EQ(sio[3].a, 1u);
  EXPECT_EQ(sum_of("sio_advance"), 101u);
  EXPECT_EQ(psx_devices_synced_cycle(), 101u);
  fake().next_event_fn = nullptr;
}

// Under the GPU timing model a register write that brings the model's next
// step before the deadline (its steps were only keeping time) brings the
// deadline back with it: a charge then services at the step, as it did while
// every step was an event. Without the model the deadline stays (the next
// access stops at the event).
TEST_F(CycleClock, AWriteBringsTheDeadlineBackToTheGpuModelsStep) {
  struct Case {
    int model;
    uint32_t services_after_charge;
  } cases[] = {{1, 1}, {0, 0}};
  for (const Case& c : cases) {
    core_test::install_fakes();
    psx_cycles_reset_for_boot();
    fake().source_gpu_active = c.model;
    s_event_at = ~0ull;
    fake().next_event_fn = until_event_after_a_write;
    psx_advance_cycles(1);  // serviced: every device idle, deadline 0x4000 ahead
    ASSERT_EQ(psx_next_service_cycle, psx_cycle_count + 0x4000);
    s_event_at = psx_cycle_count + 10;
    mmio_write32(0x1F801080u, 0);
    EXPECT_EQ(psx_next_service_cycle, c.model ? s_event_at : psx_cycle_count + 0x4000) << c.model;
    const uint64_t services = g_plp_svc_calls;
    const std::size_t before = calls_named("sio_advance").size();
    psx_advance_cycles(50);
    EXPECT_EQ(g_plp_svc_calls - services, c.services_after_charge) << c.model;
    if (c.model) {
      // The walk stops at the step: nine cycles, then the one onto it.
      const auto sio = calls_named("sio_advance");
      ASSERT_GE(sio.size(), before + 2);
      EXPECT_EQ(sio[before].a, 9u);
      EXPECT_EQ(sio[before + 1].a, 1u);
    }
  }
  fake().source_gpu_active = 0;
  fake().next_event_fn = nullptr;
}

TEST_F(CycleClock, GuestCycleScaleCarriesTheFraction) {
  psx_guest_cycle_scale_set(3);
  EXPECT_EQ(g_psx_gcs_recip_q16, 0x5555u);
  psx_advance_cycles(1);
  const uint64_t start = psx_get_cycle_count();
  psx_cyc_charge(1);
  psx_cyc_charge(1);
  psx_cyc_charge(1);
  EXPECT_EQ(psx_get_cycle_count(), start);
  psx_cyc_charge(1);
  EXPECT_EQ(psx_get_cycle_count(), start + 1);

  psx_guest_cycle_scale_set(64);
  EXPECT_EQ(g_psx_gcs_recip_q16, 0x400u);
  psx_guest_cycle_scale_set(65);
  EXPECT_EQ(psx_guest_cycle_scale(), 64u);
  psx_guest_cycle_scale_set(0);
  EXPECT_EQ(g_psx_gcs_recip_q16, 0x10000u);
}

TEST_F(CycleClock, RamGateKeepsTheScaleAtOneUntilItHolds) {
  static uint32_t word = 0;
  psx_guest_cycle_scale_set_ram_reader([](uint32_t, uint32_t) { return word; });
  psx_guest_cycle_scale_set(4);
  EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x1F800000u, 4, 0xFF, 1), 0);
  EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x00800000u, 4, 0xFF, 1), 0);
  EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000101u, 2, 0xFF, 1), 0);
  EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000100u, 1, 0xFFFF, 0x1FF), 1);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  word = 0x2FF;  // only the low byte counts: 0xFF
  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 4u);
  psx_guest_cycle_scale_ram_gate_clear();
  psx_guest_cycle_scale_set_ram_reader(nullptr);
}

// A gated scale holds at one until the gate opens; a mod opens and closes
// it, except while a plugin's host output scope is open.
TEST_F(CycleClock, AModOpensTheGateOfAGatedScaleOutsideItsOutputScope) {
  static int scope = 0;
  static const PsxModLink link = {[](PsxModEntryContext*) {}, [](const PsxModEntryContext*) {},
                                  [] { return 0; }, [] { return scope; }};
  psx_link_install_mod(&link);
  psx_guest_cycle_scale_set(4);
  psx_guest_cycle_scale_set_gated(1);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  psx_mod_set_guest_cycle_scale_gate(7);
  EXPECT_EQ(psx_guest_cycle_scale(), 4u);
  EXPECT_EQ(g_psx_gcs_recip_q16, 0x4000u);
  uint32_t frac = 0, open = 0, ram_open = 0;
  psx_guest_cycle_scale_snapshot(&frac, &open, &ram_open);
  EXPECT_EQ(open, 1u);  // stored as 0 or 1
  scope = 1;
  psx_mod_set_guest_cycle_scale_gate(0);
  EXPECT_EQ(psx_guest_cycle_scale(), 4u);
  scope = 0;
  psx_mod_set_guest_cycle_scale_gate(0);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  psx_guest_cycle_scale_set_gated(0);
  psx_link_install_mod(nullptr);
}

TEST_F(CycleClock, ShadowReplayDropsCyclesOutsideACycleReplayScope) {
  psx_advance_cycles(1);
  const uint64_t before = psx_cycle_count;
  EXPECT_EQ(psx_cycle_replay_begin(5000), 0);  // no replay active
  fake().ls_replay_active = 1;
  psx_advance_cycles(10);
  psx_cyc_charge(10);
  EXPECT_EQ(psx_get_cycle_count(), before);
  ASSERT_EQ(psx_cycle_replay_begin(5000), 1);
  EXPECT_EQ(psx_cycle_replay_begin(6000), 0);
  psx_advance_cycles(10);
  EXPECT_EQ(psx_cycle_replay_end(), 5010u);
  EXPECT_EQ(psx_cycle_count, before);
  fake().ls_replay_active = 0;
}

int s_overruns = 0;

TEST_F(CycleClock, RenderFreezeRunsWithoutDevicesAndRestoresTheClock) {
  psx_advance_cycles(1);
  calls().clear();
  s_overruns = 0;
  PsxCycleFreezeSave save{};
  ASSERT_EQ(psx_cycle_freeze_begin(&save, 1000, [] { ++s_overruns; }), 1);
  EXPECT_EQ(g_psx_render_pass_active, 1);
  PsxCycleFreezeSave second{};
  EXPECT_EQ(psx_cycle_freeze_begin(&second, 0, nullptr), 0);
  for (int i = 0; i < 5; ++i) psx_advance_cycles(0x4000);
  EXPECT_EQ(psx_cycle_count, 1u + 5 * 0x4000);
  EXPECT_TRUE(calls_named("sio_advance").empty());
  EXPECT_EQ(s_overruns, 1);  // once, at the first check past the limit
  psx_devices_service_to_now();
  psx_devices_mmio_sync();
  EXPECT_EQ(s_overruns, 1);
  psx_cycle_freeze_end(&save);
  EXPECT_EQ(g_psx_render_pass_active, 0);
  EXPECT_EQ(psx_cycle_count, 1u);
}

TEST_F(CycleClock, UnchargedScopeThawsPastItsLimit) {
  psx_advance_cycles(1);
  PsxCycleFreezeSave save{};
  EXPECT_EQ(psx_cycle_uncharged_counted(), 0u);
  ASSERT_EQ(psx_cycle_uncharged_begin(&save, 100), 1);
  psx_advance_cycles(50);
  EXPECT_EQ(psx_cycle_uncharged_counted(), 50u);
  ASSERT_EQ(psx_cycle_uncharged_end(&save), 1);
  EXPECT_EQ(psx_cycle_count, 1u);  // stayed uncharged

  ASSERT_EQ(psx_cycle_uncharged_begin(&save, 100), 1);
  calls().clear();
  psx_advance_cycles(0x4000);  // reaches the deadline past the limit: thaws
  psx_advance_cycles(10);      // charged normally: devices catch up
  EXPECT_EQ(psx_cycle_uncharged_end(&save), 0);
  EXPECT_EQ(psx_cycle_count, 1u + 0x4000 + 10);
  EXPECT_EQ(sum_of("sio_advance"), 0x4000u + 10);
}

TEST_F(CycleClock, PeriodicChecksAndTheNetplayPump) {
  static int active = 1;
  static int pumps = 0;
  static const PsxNetplayLink net = [] {
    PsxNetplayLink l = kPsxAbsentNetplayLink;
    l.psx_netplay_active = [] { return active; };
    l.psx_netplay_pump = [] { ++pumps; };
    return l;
  }();
  psx_link_install_netplay(&net);
  pumps = 0;
  psx_advance_cycles(1);
  EXPECT_EQ(calls_named("starvation_watchdog_check").size(), 1u);
  EXPECT_EQ(calls_named("starvation_ring_pc_sample").size(), 1u);
  EXPECT_EQ(pumps, 1);
  for (int i = 0; i < 8; ++i) psx_advance_cycles(0x4000);
  EXPECT_EQ(calls_named("starvation_watchdog_check").size(), 3u);  // every 0x10000 cycles
  EXPECT_EQ(pumps, 3);
  EXPECT_EQ(calls_named("starvation_ring_pc_sample").size(), 1u);
}

TEST_F(CycleClock, ResyncAfterRestoreTakesTheRestoredClock) {
  psx_advance_cycles(1);
  psx_cyc_charge(5);
  psx_cycle_count = 123456;
  psx_cycles_resync_after_restore();
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_devices_synced_cycle(), 123456u);
  EXPECT_EQ(psx_next_service_cycle, 0u);
  calls().clear();
  psx_cyc_charge(1);  // the deadline is 0: serviced at once, one cycle of catch-up
  EXPECT_EQ(sum_of("sio_advance"), 1u);
}

}  // namespace
