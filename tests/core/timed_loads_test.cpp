// Timed guest loads: the issue cycle, the latency with the bonus of a load
// with none pending, I/O wait states charged around the device read, the
// overlap bookkeeping, and the two switches.
#include <gtest/gtest.h>

#include <cstring>

#include "base/env_switch.h"
#include "core/io_read_reach.h"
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

// The register polls (I_STAT, I_MASK, and DMA registers that bring no device
// along) take a folded path; they must charge and leave the CPU's load state
// exactly as any one-wait register's word load through the general path
// (GPUSTAT) does, from the same state: the clock at the read (from the read
// log), the tail after it, the batch, the deadline and the CPU. Taken whole
// (psx_cyc_register_poll_quiet) where the poll can only move the clock, and
// declined with nothing changed where it could reach a deadline or must go
// the general way (a DMA register that brings a device along among them).
TEST_F(TimedLoads, RegisterPollsChargeAsTheGeneralOneWaitLoad) {
  struct Case {
    const char* what;
    uint32_t batch;    // cycles in the open batch
    bool shadow;       // the issue falls in an earlier load's shadow
    bool pending;      // a load is pending (no bonus)
    uint32_t penalty;  // DMA bus hold
    uint32_t room;     // the deadline this many cycles ahead (0: where the service put it)
    bool sio_busy;     // the serial port has an interrupt counting down
    bool quiet;        // the poll is taken whole (psx_cyc_register_poll_quiet), else declined
    bool no_wait = false;  // PSX_MMIO_WAIT=0: with a shadow and a load pending nothing is charged before the read
  };
  const Case cases[] = {
      {"plain", 0, false, false, 0, 0, false, true},
      {"open batch", 3, false, false, 0, 0, false, true},
      {"in a shadow", 0, true, false, 0, 0, false, true},
      {"load pending", 2, false, true, 0, 0, false, true},
      {"DMA hold", 0, false, false, 4, 0, false, true},
      {"deadline before the read", 0, false, false, 0, 3, false, false},
      {"deadline at the read", 1, false, false, 0, 5, false, false},
      {"deadline in the tail", 0, false, false, 0, 5, false, false},
      {"deadline just past the tail", 0, false, false, 0, 7, false, true},
      {"serial port busy", 0, false, false, 0, 0, true, false},
      {"no wait states, nothing before the read", 0, true, true, 0, 0, false, true, true},
      {"no wait states, nothing before the read, deadline in the tail", 0, true, true, 0, 2, false, false, true},
      {"no wait states, open batch", 2, false, true, 0, 0, false, true, true},
  };
  struct Outcome {
    uint64_t to_read, after, batch, limit, deadline;  // (the deadline from the start)
    uint32_t value;
    CPUState cpu;
    bool quiet;
  };
  PsxIoReadLog log{};
  psx_io_read_log(&log);
  auto run = [&](const Case& c, uint32_t address) {
    // A deadline close ahead is a device's event (the synchronisation keeps
    // it), not only the farthest one the clock looks ahead.
    core_test::fake().next_event = c.room ? 1000u : 0xFFFFFFFFu;
    psx_devices_service_to_now();
    if (c.room) {
      // (Through a deadline the last run left closer than that first.)
      if (psx_next_service_cycle - psx_cycle_count <= c.room)
        psx_advance_cycles(static_cast<uint32_t>(psx_next_service_cycle - psx_cycle_count));
      psx_advance_cycles(static_cast<uint32_t>(psx_next_service_cycle - psx_cycle_count - c.room));
    }
    if (c.batch) psx_cyc_charge(c.batch);
    // A limit left from an earlier batch stays while none is open.
    if (!c.batch) g_psx_cyc_batch_limit = 7;
    core_test::ScopedEnv wait("PSX_MMIO_WAIT", c.no_wait ? "0" : "1");
    psx_timed_loads_settings_reset();
    core_test::fake().dma_read_penalty = c.penalty;
    core_test::fake().sio_quiet = c.sio_busy ? 0 : 1;
    cpu_ = CPUState{};
    cpu_.load_reg = c.pending ? 9 : 32;
    cpu_.last_load_reg = 32;
    cpu_.load_latency = 5;
    cpu_.stall_check_reg = c.shadow ? 5 : 0;
    cpu_.load_stall[5] = c.shadow ? 2 : 0;
    log = PsxIoReadLog{};
    const uint64_t t0 = psx_get_cycle_count();
    Outcome o{};
    if (address != 0x1F801814u) {
      // Taken whole, or declined with nothing changed (then the general way).
      const CPUState cpu_before = cpu_;
      const uint64_t batch = g_psx_cyc_batch, limit = g_psx_cyc_batch_limit, deadline = psx_next_service_cycle;
      o.quiet = psx_cyc_register_poll_quiet(&cpu_, address, 8, 1u << 29, &o.value) != 0;
      if (!o.quiet) {
        EXPECT_EQ(psx_get_cycle_count(), t0) << c.what;
        EXPECT_EQ(g_psx_cyc_batch, batch) << c.what;
        EXPECT_EQ(g_psx_cyc_batch_limit, limit) << c.what;
        EXPECT_EQ(psx_next_service_cycle, deadline) << c.what;
        EXPECT_EQ(log.count, 0u) << c.what;
        EXPECT_EQ(std::memcmp(&cpu_before, &cpu_, sizeof(CPUState)), 0) << c.what;
      }
    }
    if (!o.quiet) o.value = psx_cyc_load_word_slow(&cpu_, address, 8, 1u << 29);
    EXPECT_EQ(log.count, 1u) << c.what;
    o.to_read = log.reads[0].cycle - t0;
    o.after = psx_get_cycle_count() - log.reads[0].cycle;
    o.batch = g_psx_cyc_batch;
    o.limit = g_psx_cyc_batch_limit;
    o.deadline = psx_next_service_cycle - t0;
    o.cpu = cpu_;
    return o;
  };
  // The polled words, and what the DMA unit answers for a read of its own
  // (none brought along, or devices that are).
  struct Poll {
    uint32_t address, reach;
  };
  const Poll polls[] = {{0x1F801070u, 0},          {0xBF801074u, 0}, {0x1F801074u, 0},
                        {0x1F8010A8u, 0},          {0xBF8010F4u, 0}, {0x1F8010F0u, 0},
                        {0x1F8010A8u, kPsxDevDma}, {0x1F8010F4u, kPsxDevMedia}};
  static uint32_t dma_reach = 0;
  psx_io_set_dma_read_reach([](uint32_t) { return dma_reach; });
  for (const Case& c : cases) {
    const Outcome general = run(c, 0x1F801814u);
    for (const Poll& p : polls) {
      const uint32_t address = p.address;
      dma_reach = p.reach;
      const Outcome poll = run(c, address);
      EXPECT_EQ(poll.to_read, general.to_read) << c.what << " " << std::hex << address;
      EXPECT_EQ(poll.after, general.after) << c.what << " " << std::hex << address;
      EXPECT_EQ(poll.batch, general.batch) << c.what << " " << std::hex << address;
      EXPECT_EQ(poll.limit, general.limit) << c.what << " " << std::hex << address;
      EXPECT_EQ(poll.deadline, general.deadline) << c.what << " " << std::hex << address;
      // (A busy serial port only counts its interrupt down at reads of
      // I_STAT; a DMA register that brings devices along goes the general
      // way.)
      const bool istat = (address & 0x1FFFFFFFu) == 0x1F801070u;
      EXPECT_EQ(poll.quiet, p.reach == 0 && (c.quiet || (c.sio_busy && !istat)))
          << c.what << " " << std::hex << address << " reach " << p.reach;
      EXPECT_EQ(std::memcmp(&poll.cpu, &general.cpu, sizeof(CPUState)), 0) << c.what << " " << std::hex << address;
      EXPECT_EQ(poll.value, psx_read_word(address & 0x1FFFFFFFu)) << c.what << " " << std::hex << address;
    }
  }
  dma_reach = 0;
  // Issue 1, one wait + 2 - 2 before the read, bonus 2; the tail 2.
  const Outcome plain = run(cases[0], 0x1F801070u);
  EXPECT_EQ(plain.to_read, 1u + 1u + 2u);
  EXPECT_EQ(plain.after, 2u);
  EXPECT_EQ(plain.cpu.load_latency, 3u);
  psx_io_read_log(nullptr);
  psx_io_set_dma_read_reach(nullptr);
  core_test::fake().next_event = 0xFFFFFFFFu;
  core_test::fake().dma_read_penalty = 0;
  core_test::fake().sio_quiet = 0;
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
