// VSync-query acceleration: the replacement of the vertical-blank query's
// query path, its refusals, its call-site lists and its event horizon.
#include <gtest/gtest.h>

#include <string>

#include "core/interrupts.h"
#include "core/load_accel.h"
#include "core/memory.h"
#include "core/psx_video_timing.h"
#include "core_fixture.h"
#include "fake_links.h"

namespace {

using core_test::fake;

constexpr uint32_t kRoutine = 0x80040000u;
constexpr uint32_t kCounter = 0x80090010u;
constexpr uint32_t kStatusPtr = 0x80090014u;
constexpr uint32_t kCounter1Ptr = 0x80090018u;
constexpr uint32_t kCounter1Cache = 0x8009001Cu;
constexpr uint32_t kReturn = 0x80012340u;
constexpr uint32_t kStack = 0x801FFF00u;

std::string stats() {
  char buf[1024];
  psx_vsync_query_hle_stats_json(buf, sizeof buf);
  return buf;
}

// The CD-ROM's answer to the service (every line) and to the guest's mask.
uint32_t s_cd_all = 0xFFFFFFFFu, s_cd_masked = 0xFFFFFFFFu;

class VsyncQueryHle : public core_test::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    core_test::install_fakes();
    fake().next_event = 0xFFFFFFFFu;
    fake().cdrom_loading = 0;
    s_cd_all = s_cd_masked = 0xFFFFFFFFu;
    cdrom = core_test::kFakeCdrom;
    cdrom.cdrom_cycles_to_irq = [](uint32_t mask) { return mask == 0xFFFFFFFFu ? s_cd_all : s_cd_masked; };
    cdrom.cdrom_load_in_progress = [] { return fake().cdrom_loading; };
    psx_link_install_cdrom(&cdrom);
    interrupts_init();
    psx_vsync_query_hle_reset();
    psx_vsync_query_hle_configure(kRoutine, kCounter, kStatusPtr, kCounter1Ptr, kCounter1Cache);
    psx_write_word(kStatusPtr, 0x1F801814u);
    psx_write_word(kCounter1Ptr, 0x1F801110u);
    psx_write_word(kCounter, 1234);
    psx_write_word(kCounter1Cache, 77);
    cpu = CPUState{};
    cpu.read_word = psx_read_word;
    cpu.write_word = psx_write_word;
    cpu.load_reg = 32;
    cpu.gpr[4] = 0xFFFFFFFFu;
    cpu.gpr[16] = 0x5050;
    cpu.gpr[17] = 0x6060;
    cpu.gpr[29] = kStack;
    cpu.gpr[31] = kReturn;
    psx_advance_cycles(1);
  }
  void TearDown() override {
    psx_vsync_query_hle_reset();
    CoreFixture::TearDown();
  }
  PsxCdromLink cdrom;
  CPUState cpu;
};

TEST_F(VsyncQueryHle, TheQueryPathReturnsTheCounterWithTheRoutinesEffects) {
  EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kRoutine), 0);  // not switched on
  psx_vsync_query_hle_set_enabled(1);
  const uint64_t before = psx_get_cycle_count();
  ASSERT_EQ(psx_vsync_query_hle_try(&cpu, kRoutine), 1);
  EXPECT_EQ(cpu.pc, kReturn);
  EXPECT_EQ(cpu.gpr[2], 1234u);                     // the counter
  EXPECT_EQ(cpu.gpr[3], 77u);                       // the cached counter-1 value
  EXPECT_EQ(cpu.gpr[16], 0x5050u);                  // saved and restored
  EXPECT_EQ(cpu.gpr[17], 0x6060u);
  EXPECT_EQ(cpu.gpr[29], kStack);
  EXPECT_EQ(cpu.gpr[31], kReturn);
  EXPECT_EQ(psx_read_word(kStack - 32 + 24), kReturn);  // the frame the routine stores
  EXPECT_EQ(psx_read_word(kStack - 32 + 20), 0x6060u);
  EXPECT_EQ(psx_read_word(kStack - 32 + 16), 0x5050u);
  EXPECT_EQ(fake().last_store_pc, kRoutine + 28);
  EXPECT_GT(psx_get_cycle_count(), before);            // the routine's time is charged
  EXPECT_NE(stats().find("\"calls\":2,\"handled\":1,\"fallback_mode\":1,"), std::string::npos) << stats();
}

TEST_F(VsyncQueryHle, RefusalsLeaveTheGuestCodeToRunAndAreCounted) {
  EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kRoutine + 4), 0);  // another PC: not even a call
  psx_vsync_query_hle_set_enabled(1);
  cpu.gpr[4] = 0;  // not the query
  EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kRoutine), 0);
  cpu.gpr[4] = 0xFFFFFFFFu;
  psx_write_word(kCounter1Ptr, 0x1F801100u);  // another layout
  EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kRoutine), 0);
  EXPECT_EQ(cpu.gpr[31], kReturn);
  EXPECT_EQ(cpu.gpr[29], kStack);
  EXPECT_NE(stats().find("\"calls\":2,\"handled\":0,\"fallback_mode\":1,\"fallback_diagnostic\":0,"
                         "\"fallback_layout\":1"),
            std::string::npos)
      << stats();
}

TEST_F(VsyncQueryHle, CallSiteListsIgnoreZeroDuplicatesAndA49th) {
  psx_vsync_query_hle_add_event_horizon_site(0);
  for (uint32_t i = 0; i < 60; ++i) psx_vsync_query_hle_add_event_horizon_site(0x80010000u + 4 * (i % 50));
  psx_vsync_query_hle_add_extra_event_horizon_site(0x80020000u);
  psx_vsync_query_hle_add_extra_event_horizon_site(0x80020000u);
  EXPECT_NE(stats().find("\"horizon_sites\":48,"), std::string::npos) << stats();
  EXPECT_NE(stats().find("\"extra_horizon_sites\":1,"), std::string::npos) << stats();
}

TEST_F(VsyncQueryHle, TheEventHorizonSkipsToTheNextUnmaskedEventWhileLoading) {
  psx_vsync_query_hle_set_enabled(1);
  psx_vsync_query_hle_set_horizon_enabled(1);
  psx_vsync_query_hle_add_event_horizon_site(kReturn);
  psx_vsync_query_hle_add_extra_event_horizon_site(kReturn + 8);
  i_mask = 0x04;  // only the CD-ROM's line
  fake().cdrom_loading = 1;
  struct Case {
    uint32_t masked, all, ra;
    int extra_on;
    uint64_t skipped;
  };
  const Case cases[] = {
      {65, 0xFFFFFFFFu, kReturn, 0, 65},            // the smallest horizon taken
      {64, 500, kReturn, 0, 500},                  // too close: the CD-ROM's next event instead
      {64, 64, kReturn, 0, 0},                     // still too close
      {1200000, 0xFFFFFFFFu, kReturn, 0, 1200000},
      {1200001, 0xFFFFFFFFu, kReturn, 0, 0},       // too far
      {1000, 0xFFFFFFFFu, kReturn + 8, 0, 0},      // extra site, extra horizon off
      {1000, 0xFFFFFFFFu, kReturn + 8, 1, 1000},   // extra site, extra horizon on
      {1000, 0xFFFFFFFFu, kReturn + 16, 0, 0},     // not a listed site
  };
  for (const Case& c : cases) {
    s_cd_masked = c.masked;
    s_cd_all = c.all;
    psx_vsync_query_hle_set_extra_horizon_enabled(c.extra_on);
    cpu.gpr[31] = c.ra;
    uint64_t cycles_before = 0, cycles_after = 0;
    psx_vsync_query_hle_horizon_totals(nullptr, &cycles_before);
    // The fake devices answer the same whatever their time: let them stand at
    // the present, so their answers count from it.
    psx_devices_mmio_sync();
    ASSERT_EQ(psx_vsync_query_hle_try(&cpu, kRoutine), 1);
    psx_vsync_query_hle_horizon_totals(nullptr, &cycles_after);
    EXPECT_EQ(cycles_after - cycles_before, c.skipped) << c.masked << " " << c.all << " " << std::hex << c.ra;
  }
  // Not loading: never.
  fake().cdrom_loading = 0;
  s_cd_masked = 1000;
  cpu.gpr[31] = kReturn;
  uint64_t hits = 0;
  psx_vsync_query_hle_horizon_totals(&hits, nullptr);
  psx_vsync_query_hle_try(&cpu, kRoutine);
  uint64_t hits_after = 0;
  psx_vsync_query_hle_horizon_totals(&hits_after, nullptr);
  EXPECT_EQ(hits_after, hits);
}

}  // namespace
