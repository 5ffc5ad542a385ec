#include <gtest/gtest.h>

#include "core_fixture.h"
#include "fake_links.h"
#include "core/psx_video_timing.h"

namespace {

using core_test::calls_named;
using core_test::fake;

class Interrupts : public core_test::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    core_test::install_fakes();
  }
};

TEST_F(Interrupts, RaiseRefreshesIp2OnlyForEnabledLines) {
  uint32_t cause = 0x8000007Cu;  // other Cause bits are left alone
  psx_irq_set_cause_ptr(&cause);
  psx_irq_raise(2, 0x42);
  EXPECT_EQ(i_stat, 0x4u);
  EXPECT_EQ(cause, 0x8000007Cu);
  const auto notes = calls_named("device_trace_note");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].a, 2u);
  EXPECT_EQ(notes[0].b, 0x42u);

  i_mask = 0x4;
  EXPECT_EQ(psx_irq_refresh_cause_ip2(), 0x8000047Cu);
  i_stat = 0;
  EXPECT_EQ(psx_irq_refresh_cause_ip2(), 0x8000007Cu);

  // Lines above 10 land in I_STAT but never make IP2 pending.
  i_mask = 0xFFFFFFFFu;
  psx_irq_raise(11, 0);
  psx_irq_raise(31 + 32, 0);  // the line is taken modulo 32
  EXPECT_EQ(i_stat, 0x80000800u);
  EXPECT_EQ(cause & 0x400u, 0u);

  // A new pointer is refreshed at once; without one the refresh answers 0.
  i_stat = 1;
  i_mask = 1;
  uint32_t other = 0;
  psx_irq_set_cause_ptr(&other);
  EXPECT_EQ(other, 0x400u);
  psx_irq_set_cause_ptr(nullptr);
  EXPECT_EQ(psx_irq_refresh_cause_ip2(), 0u);
}

TEST_F(Interrupts, CyclesToTheNextEnabledSource) {
  fake().next_event = 0xFFFFFFFFu;
  i_mask = 0;
  EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu);
  fake().next_event = 1234;  // the fakes answer whatever the mask
  EXPECT_EQ(cycles_to_next_event(), 1234u);
  fake().next_event = 0xFFFFFFFFu;
  i_mask = 1;  // the plain vblank clock, at the start of a field
  interrupts_set_cycles_since_vblank(0);
  EXPECT_EQ(cycles_to_next_event(), 564480u);
}

TEST_F(Interrupts, AttachingTheCpuStateHandsOverStatusAndCause) {
  CPUState cpu;
  psx_cpu_state_reset(&cpu);
  psx_cpu_state_power_on(&cpu);
  psx_cpu_state_attach(&cpu);
  EXPECT_EQ(memory_get_sr(), 0x00400000u);
  i_mask = 0x10;
  psx_irq_raise(4, 0);
  EXPECT_EQ(cpu.cop0[13], 0x400u);
}

}  // namespace
