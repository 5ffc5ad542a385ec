// Timed guest loads: the issue cycle, the latency with the bonus of a load
// with none pending, I/O wait states charged around the device read, the
// overlap bookkeeping, and the two switches.
#include <gtest/gtest.h>

#include "base/env_switch.h"
#include "core/timed_loads.h"
#include "core_fixture.h"
#include "fake_links.h"
#include "guest_fixture.h"

namespace {

uint64_t s_read_cycle = 0;

class TimedLoads : public core_test::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    core_test::install_fakes();
    // Device reads note the clock at the moment they happen.
    static const PsxSpuLink spu = {[](uint32_t) { s_read_cycle = psx_get_cycle_count(); return 0x1234u; },
                                   [](uint32_t, uint32_t) {}, [] { return 0u; }};
    static const PsxGpuLink gpu = [] {
      PsxGpuLink l = core_test::kFakeGpu;
      l.gpu_read_gpustat = [] { s_read_cycle = psx_get_cycle_count(); return 0x1C000000u; };
      return l;
    }();
    psx_link_install_spu(&spu);
    psx_link_install_gpu(&gpu);
    psx_timed_loads_settings_reset();
    cpu_.load_reg = 32;
    cpu_.last_load_reg = 32;
    psx_write_word(0x80001000u, 0xCAFEF00Du);
  }
  void TearDown() override {
    psx_timed_loads_settings_reset();
    CoreFixture::TearDown();
  }
  CPUState cpu_{};
};

TEST_F(TimedLoads, RamWordChargesIssueAndLatencyAndCommitsItsShadow) {
  const uint64_t t0 = psx_get_cycle_count();
  EXPECT_EQ(psx_cyc_load_word_slow(&cpu_, 0x80001000u, 8, 1u << 29), 0xCAFEF00Du);
  EXPECT_EQ(psx_get_cycle_count() - t0, 1u + 7u);
  EXPECT_EQ(cpu_.load_reg, 8);
  EXPECT_EQ(cpu_.load_latency, 5u);
  // The next load commits the first one's countdown (and, issuing itself,
  // ends its shadow) and gets no bonus.
  const uint64_t t1 = psx_get_cycle_count();
  psx_cyc_load_word_timing_only(&cpu_, 0x80001000u, 9, 1u << 29);
  EXPECT_EQ(cpu_.last_load_reg, 8);
  EXPECT_EQ(psx_get_cycle_count() - t1, 1u + 5u);
  // The same register loaded again drops the pending countdown.
  psx_cyc_load_word_timing_only(&cpu_, 0x80001000u, 9, 1u << 29);
  EXPECT_EQ(cpu_.last_load_reg, 0);
  // A load based on the register just committed ends its shadow.
  cpu_.load_stall[8] = 5;
  psx_cyc_load_word_timing_only(&cpu_, 0x80001000u, 10, 1u << 8);
  EXPECT_EQ(cpu_.load_stall[8], 0);
}

TEST_F(TimedLoads, IoLoadsChargeTheirWaitBeforeTheReadAndTheTailAfter) {
  const struct {
    const char* what;
    uint32_t address;
    int width;
    uint64_t before, after;
  } cases[] = {
      {"SPU word", 0x1F801D80u, 4, 1 + 36 + 2 + 2 - 2, 2},
      {"SPU half-word", 0x1F801D80u, 2, 1 + 16 + 2 + 2 - 2, 2},
      {"GPUSTAT word", 0x1F801814u, 4, 1 + 1 + 2 + 2 - 2, 2},
  };
  for (const auto& c : cases) {
    cpu_.load_reg = 32;
    cpu_.last_load_reg = 32;
    cpu_.stall_check_reg = 0;
    cpu_.load_stall[0] = 0;
    const uint64_t t0 = psx_get_cycle_count();
    if (c.width == 4)
      psx_cyc_load_word_slow(&cpu_, c.address, 8, 0);
    else
      psx_cyc_load_half_slow(&cpu_, c.address, 8, 0);
    EXPECT_EQ(s_read_cycle - t0, c.before) << c.what;
    EXPECT_EQ(psx_get_cycle_count() - s_read_cycle, c.after) << c.what;
  }
  // Scratchpad: only the issue cycle.
  const uint64_t t1 = psx_get_cycle_count();
  psx_cyc_load_byte(&cpu_, 0x1F800004u, 8, 0);
  EXPECT_EQ(psx_get_cycle_count() - t1, 1u);
  EXPECT_EQ(cpu_.load_latency, 0u);
}

TEST_F(TimedLoads, SwitchesOffLeaveOnlyTheGteLoadAndPlainIoLatency) {
  {
    core_test::ScopedEnv off("PSX_LOAD_DELAY", "0");
    psx_timed_loads_settings_reset();
    const CPUState before = cpu_;
    const uint64_t t0 = psx_get_cycle_count();
    EXPECT_EQ(psx_cyc_load_word_slow(&cpu_, 0x80001000u, 8, 0), 0xCAFEF00Du);
    psx_cyc_load_half_slow(&cpu_, 0x1F801D80u, 8, 0);
    psx_cyc_load_byte(&cpu_, 0x80001000u, 8, 0);
    psx_cyc_load_word_timing_only(&cpu_, 0x80001000u, 8, 0);
    EXPECT_EQ(psx_get_cycle_count(), t0);
    EXPECT_EQ(std::memcmp(&before, &cpu_, sizeof cpu_), 0);
    EXPECT_EQ(psx_cyc_lwc2_read(&cpu_, 0x80001000u), 0xCAFEF00Du);
    EXPECT_EQ(psx_get_cycle_count() - t0, 3u + 1u + 2u);  // RAM wait 3 + 1, bonus 2
  }
  {
    core_test::ScopedEnv nowait("PSX_MMIO_WAIT", "0");
    psx_timed_loads_settings_reset();
    psx_cyc_load_word_slow(&cpu_, 0x1F801D80u, 8, 0);
    EXPECT_EQ(cpu_.load_latency, 2u);
  }
}

TEST_F(TimedLoads, ReferenceModelServicesDevicesBeforeASynchronisedRead) {
  core_test::fake().source_gpu_active = 1;
  const uint64_t t0 = psx_get_cycle_count();
  psx_cyc_load_word_slow(&cpu_, 0x1F801814u, 8, 0);
  // O = L = 5 with the bonus; the synchronised tail is 5 - 2 = 3.
  EXPECT_EQ(s_read_cycle - t0, 1u + 5u - 3u);
  EXPECT_EQ(psx_get_cycle_count() - s_read_cycle, 3u);
  EXPECT_EQ(cpu_.load_latency, 3u);
}

}  // namespace
