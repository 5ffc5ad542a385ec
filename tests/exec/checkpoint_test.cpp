// The interpreter checkpoint's snapshot section and the game-started flag a
// snapshot restores.
#include <gtest/gtest.h>

#include <vector>

#include "exec/dirty_ram_interp.h"
#include "exec/fntrace.h"

namespace {

// Checks how the interpreter checkpoint and the load-delay slot pass through a 36-byte snapshot
// section, and how a snapshot and a new game range change the game-started flag. The section is
// handled as nine 32-bit little-endian words: one helper writes the live state and decodes it, the
// other encodes words for validate and read. The state is global, so the checkpoint tests discard
// or leave what they set.
std::vector<uint32_t> words() {
  uint8_t b[36];
  dirty_ram_checkpoint_write(b);
  std::vector<uint32_t> w(9);
  for (int i = 0; i < 9; ++i)
    w[i] = b[4 * i] | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 | static_cast<uint32_t>(b[4 * i + 3]) << 24;
  return w;
}

std::vector<uint8_t> bytes(const std::vector<uint32_t>& w) {
  std::vector<uint8_t> b;
  for (uint32_t v : w)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}

TEST(CheckpointSection, WritesTheCheckpointAndTheStaticSlot) {
  // The slot takes the last four words, which are expected to be zero below, so anything left in
  // it has to go first.
  dirty_ram_ld_delay_discard();
  dirty_ram_checkpoint_enter(0x80012344u, 1, 0x80013000u, 1);
  EXPECT_EQ(words(), (std::vector<uint32_t>{1, 0x80012344u, 1, 0x80013000u, 1, 0, 0, 0, 0}));
  EXPECT_EQ(dirty_ram_checkpoint_pc(0x80020000u), 0x80012344u);
  dirty_ram_checkpoint_leave();
  EXPECT_EQ(dirty_ram_checkpoint_pc(0x80020000u), 0x80020000u);
  EXPECT_EQ(words(), std::vector<uint32_t>(9, 0));
}

TEST(CheckpointSection, ReadChecksEveryWord) {
  struct Case {
    const char* what;
    std::vector<uint32_t> w;
    int ok;
  };
  const Case cases[] = {
      {"active with a slot load", {1, 0x80012344u, 0, 0, 0, 5, 0x1234, 1, 1}, 1},
      {"inactive with a PC", {0, 0x80010000u, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"age without arming", {0, 0, 0, 0, 0, 3, 0, 1, 0}, 0},
      {"misaligned resume PC", {1, 0x80012346u, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"register 32", {0, 0, 0, 0, 0, 32, 0, 0, 1}, 0},
      {"flag 2", {2, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> b = bytes(c.w);
    EXPECT_EQ(dirty_ram_checkpoint_validate(b.data(), b.size()), c.ok) << c.what;
  }
  const std::vector<uint8_t> good = bytes(cases[0].w);
  // A section one byte short of 36 is refused even though its words are good.
  EXPECT_EQ(dirty_ram_checkpoint_validate(good.data(), 35), 0);
  ASSERT_EQ(dirty_ram_checkpoint_read(good.data(), good.size()), 1);
  // Reading installs the state, so writing it out again must give the same nine words.
  EXPECT_EQ(words(), cases[0].w);
  EXPECT_EQ(dirty_ram_checkpoint_resume_pending(), 1);
  DirtyRamLdDelay slot{};
  dirty_ram_ld_delay_save(&slot);
  EXPECT_EQ(slot.rt, 5);
  EXPECT_EQ(slot.armed, 1);
  dirty_ram_checkpoint_leave();
  dirty_ram_ld_delay_discard();
}

TEST(GameStartedFlag, ASnapshotSetsItAndABootClearsIt) {
  fntrace_set_game_range(0x80010000u, 0);
  EXPECT_EQ(fntrace_is_game_started(), 0);
  // The value 5 comes back as 1: the flag keeps just zero or nonzero.
  fntrace_restore_game_started(5);
  EXPECT_EQ(fntrace_is_game_started(), 1);
  fntrace_set_game_range(0x80010000u, 0);
  EXPECT_EQ(fntrace_is_game_started(), 0);
}

}  // namespace
