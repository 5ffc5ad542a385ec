// The tag tables' snapshot section: its bytes laid out entry by entry (each
// table's count in front of its used entries, in slot order), the same from
// the counting and the writing pass, and read back into the same tables.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "widescreen/ws_tags.h"

namespace {

void clear_tables() { ws_tags_reset(); }

struct Bytes {
  std::vector<uint8_t> b;
  void le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
};

class WsTagsSnapshot : public ::testing::Test {
 protected:
  void SetUp() override { clear_tables(); }
  void TearDown() override { clear_tables(); }
};

// Entries in their keys' home slots (key / 4 modulo the table), the first
// and last slots included.
TEST_F(WsTagsSnapshot, TheSectionListsEachTablesUsedEntriesAfterTheirCountAndReadsBack) {
  ws_background_tags_used = 1;
  ws_reveal_edge_tags_used = 0;
  ws_background_tag_frame = 0x01020304u;
  WsFlagTag* flag[] = {ws_hud_anchor_tags, ws_background_tags, ws_reveal_clear_tags, ws_screen_mask_tags,
                       ws_reveal_edge_tags};
  // Per flag table: which slots are used (none in the reveal-clear table).
  const std::vector<int> flag_slots[] = {{0, 17, kWsTagEntries - 1}, {5}, {}, {1, 2}, {4000}};
  for (int t = 0; t < 5; ++t)
    for (int i : flag_slots[t]) {
      WsFlagTag& e = flag[t][i];
      e.key = static_cast<uint32_t>(i) << 2 | 1u;
      e.stamp = 100u + static_cast<uint32_t>(i);
      e.anchor = t == 0 ? 255 : (t == 4 ? 1 : 0);
      e.used = 1;
      e.projected = t == 0 ? 1 : 0;
      e.word_count = 1u + static_cast<uint32_t>(i % 12);
      e.hash = 0x1122334455667788ull ^ static_cast<uint64_t>(i);
    }
  for (int i : {3, kWsTagEntries - 2}) {
    WsRadialTag& e = ws_radial_screen_mask_tags[i];
    e = WsRadialTag{static_cast<uint32_t>(i) << 2, 7u, 1, 8u, 0xABCDull + i, 2.5f};
  }
  ws_repeat_rect_tags[9] = WsRectTag{9u << 2, 11u, 320u, 1, 4u, 0x55ull};
  ws_feedback_rect_tags[kWsSmallTagEntries - 1] = WsRectTag{(kWsSmallTagEntries - 1u) << 2, 12u, 1u, 1, 6u, 0x66ull};

  Bytes want;
  want.le(1, 4);
  want.le(0, 4);
  want.le(0x01020304u, 4);
  for (int t = 0; t < 5; ++t) {
    want.le(flag_slots[t].size(), 4);
    for (int i : flag_slots[t]) {
      const WsFlagTag& e = flag[t][i];
      want.le(static_cast<uint64_t>(i), 2);
      want.le(e.key, 4);
      want.le(e.stamp, 4);
      want.le(e.anchor, 1);
      want.le(e.projected, 1);
      want.le(e.word_count, 4);
      want.le(e.hash, 8);
    }
  }
  want.le(2, 4);
  for (int i : {3, kWsTagEntries - 2}) {
    const WsRadialTag& e = ws_radial_screen_mask_tags[i];
    uint32_t bits;
    std::memcpy(&bits, &e.scale, 4);
    want.le(static_cast<uint64_t>(i), 2);
    want.le(e.key, 4);
    want.le(e.stamp, 4);
    want.le(e.word_count, 4);
    want.le(e.hash, 8);
    want.le(bits, 4);
  }
  for (const auto& [table, slot] : {std::pair{ws_repeat_rect_tags, 9}, std::pair{ws_feedback_rect_tags, kWsSmallTagEntries - 1}}) {
    const WsRectTag& e = table[slot];
    want.le(1, 4);
    want.le(static_cast<uint64_t>(slot), 2);
    want.le(e.key, 4);
    want.le(e.stamp, 4);
    want.le(e.value, 4);
    want.le(e.word_count, 4);
    want.le(e.hash, 8);
  }

  const uint32_t size = ws_tags_snapshot_bytes();
  ASSERT_EQ(size, want.b.size());
  std::vector<uint8_t> got(size);
  ASSERT_EQ(ws_tags_snapshot_write(got.data(), size), 1);
  EXPECT_EQ(got, want.b);
  // Taken in one walk: the same bytes.
  uint32_t taken_size = 0;
  const uint8_t* taken = ws_tags_snapshot_take(&taken_size);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(taken, taken + taken_size), want.b);
  // A buffer one byte short is refused.
  std::vector<uint8_t> shorter(size - 1);
  EXPECT_EQ(ws_tags_snapshot_write(shorter.data(), size - 1), 0);

  clear_tables();
  ASSERT_EQ(ws_tags_snapshot_read(got.data(), size), 1);
  std::vector<uint8_t> again(ws_tags_snapshot_bytes());
  ASSERT_EQ(ws_tags_snapshot_write(again.data(), static_cast<uint32_t>(again.size())), 1);
  EXPECT_EQ(again, want.b);
  EXPECT_EQ(ws_hud_anchor_tags[kWsTagEntries - 1].hash, 0x1122334455667788ull ^ (kWsTagEntries - 1));
  EXPECT_EQ(ws_feedback_rect_tags[kWsSmallTagEntries - 1].word_count, 6u);
}

// A read replaces the tables whole: slots the section does not list are
// empty afterwards (also slots an earlier read of another section filled),
// the listed ones hold the section's entries; a section refused leaves the
// tables as they were.
TEST_F(WsTagsSnapshot, AReadLeavesExactlyTheSectionsEntriesInTablesThatHeldOthers) {
  ws_hud_anchor_tags[17] = WsFlagTag{17u << 2, 1u, 255, 1, 0, 3u, 0x17ull};
  ws_radial_screen_mask_tags[3] = WsRadialTag{3u << 2, 2u, 1, 5u, 0x3ull, 2.0f};
  ws_feedback_rect_tags[9] = WsRectTag{9u << 2, 3u, 1u, 1, 2u, 0x9ull};
  const uint32_t first_size = ws_tags_snapshot_bytes();
  std::vector<uint8_t> first(first_size);
  ASSERT_EQ(ws_tags_snapshot_write(first.data(), first_size), 1);

  // Another section: other slots of the same tables, and of others.
  clear_tables();
  ws_hud_anchor_tags[40] = WsFlagTag{40u << 2, 4u, 0, 1, 1, 4u, 0x40ull};
  ws_reveal_edge_tags[7] = WsFlagTag{7u << 2, 5u, 1, 1, 0, 5u, 0x7ull};
  ws_radial_screen_mask_tags[kWsTagEntries - 1] = WsRadialTag{(kWsTagEntries - 1u) << 2, 6u, 1, 8u, 0x6ull, 3.0f};
  ws_repeat_rect_tags[0] = WsRectTag{1u, 7u, 16u, 1, 6u, 0x70ull};  // key 1: home slot 0
  const uint32_t second_size = ws_tags_snapshot_bytes();
  std::vector<uint8_t> second(second_size);
  ASSERT_EQ(ws_tags_snapshot_write(second.data(), second_size), 1);

  // The tables now hold the second section's entries; read the first.
  ASSERT_EQ(ws_tags_snapshot_read(first.data(), first_size), 1);
  std::vector<uint8_t> again(ws_tags_snapshot_bytes());
  ASSERT_EQ(ws_tags_snapshot_write(again.data(), static_cast<uint32_t>(again.size())), 1);
  EXPECT_EQ(again, first);
  EXPECT_EQ(ws_hud_anchor_tags[40].used, 0);
  EXPECT_EQ(ws_reveal_edge_tags[7].used, 0);
  EXPECT_EQ(ws_radial_screen_mask_tags[kWsTagEntries - 1].used, 0);
  EXPECT_EQ(ws_repeat_rect_tags[0].used, 0);
  EXPECT_EQ(ws_hud_anchor_tags[17].hash, 0x17ull);
  EXPECT_EQ(ws_radial_screen_mask_tags[3].scale, 2.0f);
  EXPECT_EQ(ws_feedback_rect_tags[9].word_count, 2u);

  // A check of the second section in between changes nothing of a read.
  ASSERT_EQ(ws_tags_snapshot_validate(second.data(), second_size), 1);
  ASSERT_EQ(ws_tags_snapshot_read(second.data(), second_size), 1);
  again.assign(ws_tags_snapshot_bytes(), 0);
  ASSERT_EQ(ws_tags_snapshot_write(again.data(), static_cast<uint32_t>(again.size())), 1);
  EXPECT_EQ(again, second);
  EXPECT_EQ(ws_hud_anchor_tags[17].used, 0);

  // A section cut short is refused and the tables stay as they are.
  EXPECT_EQ(ws_tags_snapshot_read(first.data(), first_size - 1), 0);
  again.assign(ws_tags_snapshot_bytes(), 0);
  ASSERT_EQ(ws_tags_snapshot_write(again.data(), static_cast<uint32_t>(again.size())), 1);
  EXPECT_EQ(again, second);
}

TEST_F(WsTagsSnapshot, EmptyTablesGiveOnlyTheHeaderAndTheCounts) {
  const uint32_t size = ws_tags_snapshot_bytes();
  ASSERT_EQ(size, 12u + 8u * 4u);
  std::vector<uint8_t> got(size, 0xEE);
  ASSERT_EQ(ws_tags_snapshot_write(got.data(), size), 1);
  EXPECT_EQ(got, std::vector<uint8_t>(size, 0));
  uint32_t taken_size = 0;
  const uint8_t* taken = ws_tags_snapshot_take(&taken_size);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(taken, taken + taken_size), got);
}

}  // namespace
