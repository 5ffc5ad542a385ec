// The interpreter checkpoint and the static load-delay slot: their snapshot
// section, and the hooks around restores and nested re-executions.
#include <array>
#include <cstring>

#include "exec_fixture.h"

namespace exec_test {
namespace {

using Section = std::array<uint8_t, kDirtyRamCheckpointBytes>;

// Packs each word little-endian from byte 0, so the expected bytes don't depend on the host:
// 0x80012344 becomes 44 23 01 80. Bytes past the list stay zero, and the list must fit in
// kDirtyRamCheckpointBytes.
Section section_of(std::initializer_list<uint32_t> words) {
  Section s{};
  int i = 0;
  for (uint32_t w : words) {
    for (int b = 0; b < 4; ++b) s[4 * i + b] = static_cast<uint8_t>(w >> (8 * b));
    ++i;
  }
  return s;
}

Section written() {
  Section s{};
  dirty_ram_checkpoint_write(s.data());
  return s;
}

class Checkpoint : public ExecFixture {
 protected:
  void SetUp() override {
    ExecFixture::SetUp();
    // The checkpoint and the slot live outside the fixture, so they are cleared on both sides of a
    // test to keep one case from leaking into the next.
    dirty_ram_checkpoint_reset_for_tests();
  }
  void TearDown() override {
    dirty_ram_checkpoint_reset_for_tests();
    ExecFixture::TearDown();
  }
};

TEST_F(Checkpoint, TheSectionHoldsTheCheckpointThenTheStaticSlot) {
  dirty_ram_checkpoint_enter(0x80012344u, 1, 0x80013000u, 1);
  // Words 0 to 4 are the active flag, the resume pc and the slot flag, target and last argument as
  // entered. Words 5 to 8 are the static slot's register, value, age and armed flag.
  EXPECT_EQ(written(), section_of({1, 0x80012344u, 1, 0x80013000u, 1, 0, 0, 0, 0}));
  // The argument is only a fallback: it comes back once no checkpoint is active, as after the
  // leave below.
  EXPECT_EQ(dirty_ram_checkpoint_pc(0x80010000u), 0x80012344u);
  dirty_ram_checkpoint_leave();
  EXPECT_EQ(dirty_ram_checkpoint_pc(0x80010000u), 0x80010000u);
  EXPECT_EQ(written(), section_of({0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Checkpoint, AReadSectionArmsTheSlotAndAPendingResume) {
  const Section s = section_of({1, 0x80012344u, 0, 0, 0, 5, 0xCAFE0000u, 1, 1});
  ASSERT_EQ(dirty_ram_checkpoint_read(s.data(), kDirtyRamCheckpointBytes), 1);
  EXPECT_EQ(written(), s);
  EXPECT_EQ(dirty_ram_checkpoint_resume_pending(), 1);
  EXPECT_EQ(dirty_ram_checkpoint_pc(0), 0x80012344u);
  EXPECT_EQ(dirty_ram_static_load_armed(), 1);
  // (The precise runner consumes it: precise_slice_test.)
  // The slot lands when interpreted execution hands over.
  EXPECT_EQ(dirty_ram_ld_delay_flush(&cpu), 5);
  // The flush returned the register number, wrote the value to that register and disarmed the
  // slot.
  EXPECT_EQ(cpu.gpr[5], 0xCAFE0000u);
  EXPECT_EQ(dirty_ram_static_load_armed(), 0);
}

TEST_F(Checkpoint, AMalformedSectionIsRefusedAndChangesNothing) {
  struct Case {
    const char* why;
    Section s;
  };
  const Case cases[] = {
      {"inactive with a resume pc", section_of({0, 0x80010000u, 0, 0, 0, 0, 0, 0, 0})},
      {"inactive with a slot flag", section_of({0, 0, 1, 0, 0, 0, 0, 0, 0})},
      {"age without arming", section_of({1, 0x80012344u, 1, 0x80013000u, 1, 0, 0, 1, 0})},
      {"active is 2", section_of({2, 0x80012344u, 0, 0, 0, 0, 0, 0, 0})},
      {"misaligned resume pc", section_of({1, 0x80012346u, 0, 0, 0, 0, 0, 0, 0})},
      {"misaligned slot target", section_of({1, 0x80012344u, 1, 0x80013002u, 1, 0, 0, 0, 0})},
      {"register 32", section_of({1, 0x80012344u, 0, 0, 0, 32, 0, 0, 1})},
      {"armed is 2", section_of({1, 0x80012344u, 0, 0, 0, 1, 0, 0, 2})},
  };
  // A live, non-zero checkpoint is in place first, so a refused read that cleared or partly wrote
  // the state would show.
  dirty_ram_checkpoint_enter(0x80020000u, 0, 0, 0);
  const Section before = written();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(dirty_ram_checkpoint_validate(c.s.data(), kDirtyRamCheckpointBytes), 0);
    EXPECT_EQ(dirty_ram_checkpoint_read(c.s.data(), kDirtyRamCheckpointBytes), 0);
    EXPECT_EQ(written(), before);
    // Entering a checkpoint does not make a resume pending; reading a section with an active one
    // does.
    EXPECT_EQ(dirty_ram_checkpoint_resume_pending(), 0);
  }
  // An armed slot is valid without an active checkpoint. The same bytes are refused when one byte
  // short, so the size must match too.
  const Section ok = section_of({0, 0, 0, 0, 0, 3, 7, 1, 1});
  EXPECT_EQ(dirty_ram_checkpoint_validate(ok.data(), kDirtyRamCheckpointBytes - 1), 0);
  EXPECT_EQ(dirty_ram_checkpoint_validate(nullptr, kDirtyRamCheckpointBytes), 0);
  EXPECT_EQ(dirty_ram_checkpoint_validate(ok.data(), kDirtyRamCheckpointBytes), 1);
}

TEST_F(Checkpoint, TheSlotIsSavedAndPutBackAroundANestedRun) {
  const Section s = section_of({0, 0, 0, 0, 0, 9, 0x1234u, 0, 1});
  ASSERT_EQ(dirty_ram_checkpoint_read(s.data(), kDirtyRamCheckpointBytes), 1);
  EXPECT_EQ(dirty_ram_checkpoint_resume_pending(), 0);
  DirtyRamLdDelaySlot saved{};
  dirty_ram_ld_delay_save(&saved);
  EXPECT_EQ(saved.rt, 9);
  EXPECT_EQ(saved.val, 0x1234);
  EXPECT_EQ(saved.armed, 1);
  dirty_ram_ld_delay_discard();
  EXPECT_EQ(dirty_ram_static_load_armed(), 0);
  dirty_ram_ld_delay_restore(&saved);
  // Comparing the whole section also covers the age, which the field checks above leave out.
  EXPECT_EQ(written(), s);
  // A null pointer makes both calls do nothing, and the armed slot survives them.
  dirty_ram_ld_delay_save(nullptr);
  dirty_ram_ld_delay_restore(nullptr);
  EXPECT_EQ(written(), s);
}

}  // namespace
}  // namespace exec_test
