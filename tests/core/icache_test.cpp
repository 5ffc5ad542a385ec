/*
 * Checks the instruction cache by what a fetch costs: the fixture takes the difference of the
 * cycle counter, so a hit (0) stands apart from a miss or an uncached fetch. The tests also read
 * the cache's global arrays, which have one entry per word, indexed by address bits 2 to 11.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/psx_icache.h"
#include "core_fixture.h"

namespace {

class Icache : public core_test::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    psx_cpu_state_reset(&cpu_);
    psx_advance_cycles(1);  // the session's first service is behind us
  }
  // Cycles one fetch costs.
  uint64_t fetch(uint32_t pc) {
    const uint64_t before = psx_get_cycle_count();
    psx_icache_fetch(&cpu_, pc);
    return psx_get_cycle_count() - before;
  }
  CPUState cpu_;
};

TEST_F(Icache, MissesFillTheLineFromTheFetchedWord) {
  const uint32_t word = 0x24020007u;
  std::memcpy(g_psx_ram + 0x1008, &word, 4);
  // The expected costs fit 3 cycles plus one for each word filled: from the third word two are
  // filled, 5 in all, and from the first word four, 7 in all.
  EXPECT_EQ(fetch(0x80001008u), 5u);  // third word of its line
  EXPECT_EQ(fetch(0x80001008u), 0u);
  EXPECT_EQ(fetch(0x8000100Cu), 0u);
  EXPECT_EQ(g_psx_icache_data[(0x1008 >> 2) & 0x3FF], word);
  EXPECT_EQ(g_psx_icache_held[(0x1008 >> 2) & 0x3FF], 1);
  EXPECT_EQ(fetch(0x80001000u), 7u);  // words 0 and 1 were left invalid
  EXPECT_EQ(fetch(0x80001004u), 0u);
  // The second fetch costs the same, since an uncached fetch leaves nothing behind.
  EXPECT_EQ(fetch(0xBFC00000u), 4u);  // uncached
  EXPECT_EQ(fetch(0xBFC00000u), 4u);
  EXPECT_EQ(fetch(0x9F800000u), 7u);  // scratchpad region: tags, no data
  EXPECT_EQ(g_psx_icache_held[(0x9F800000u >> 2) & 0x3FF], 0);
}

TEST_F(Icache, IsolatedStoresInvalidateOrTagLines) {
  fetch(0x80002000u);
  psx_icache_isc_store(0x804, 0x80002000u, 0x5);  // tag test mode
  EXPECT_EQ(fetch(0x80002000u), 0u);
  EXPECT_EQ(fetch(0x80002008u), 0u);
  EXPECT_EQ(g_psx_icache_tv[(0x2004 >> 2) & 0x3FF], 0x80002006u);
  // The tags still match, so the fetches above were hits, yet the line's four words no longer
  // count as held.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g_psx_icache_held[((0x2000 >> 2) & 0x3FF) + i], 0);
  psx_icache_isc_store(0x801, 0x80002000u, 0);  // invalidate the line
  EXPECT_EQ(fetch(0x80002000u), 7u);
  psx_icache_isc_store(0x001, 0x80002000u, 0);  // bit 11 clear: nothing
  EXPECT_EQ(fetch(0x80002000u), 0u);

  // The same through the bus while the CPU isolates the cache.
  fetch(0x80002000u);
  uint32_t sr = 0;
  memory_set_sr_ptr(&sr);
  // Set before the isolate bit, because once that is on, stores act on the cache.
  psx_write_word(0xFFFE0130u, 0x801);
  sr = kPsxSrIsc;
  psx_write_word(0x80002000u, 0);
  sr = 0;
  EXPECT_EQ(fetch(0x80002000u), 7u);
}

TEST_F(Icache, SnapshotSection) {
  fetch(0x80003000u);
  std::vector<uint8_t> section(psx_icache_snapshot_bytes());
  // 1024 tags and 1024 data words of 4 bytes each, then 1024 held flags of one byte.
  ASSERT_EQ(section.size(), 9216u);
  psx_icache_snapshot_write(section.data());
  EXPECT_EQ(psx_icache_snapshot_validate(section.data(), 9216), 1);
  EXPECT_EQ(psx_icache_snapshot_validate(section.data(), 4096), 1);
  EXPECT_EQ(psx_icache_snapshot_validate(section.data(), 9215), 0);
  std::vector<uint8_t> bad = section;
  // Hits the eighth held flag; 2 is neither clear nor set, so the section is refused.
  bad[8192 + 7] = 2;
  EXPECT_EQ(psx_icache_snapshot_read(bad.data(), bad.size()), 0);

  psx_icache_reset();
  EXPECT_EQ(fetch(0x80003000u), 7u);
  // Drops the line that the fetch above has just filled, so the later hit can only come from the
  // snapshot.
  psx_icache_reset();
  ASSERT_EQ(psx_icache_snapshot_read(section.data(), section.size()), 1);
  EXPECT_EQ(fetch(0x80003000u), 0u);
  // Tags only: data is derived from RAM again.
  const uint32_t word = 0x1234ABCDu;
  // Written after the snapshot was taken, so finding it in the cache shows that the data came from
  // RAM.
  std::memcpy(g_psx_ram + 0x3004, &word, 4);
  psx_icache_reset();
  ASSERT_EQ(psx_icache_snapshot_read(section.data(), 4096), 1);
  EXPECT_EQ(g_psx_icache_data[(0x3004 >> 2) & 0x3FF], word);
  EXPECT_EQ(g_psx_icache_held[(0x3004 >> 2) & 0x3FF], 1);
}

}  // namespace
