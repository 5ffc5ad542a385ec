/*
 * Exercises two bump-allocated arenas, one at 0x9F000000 and one for GPU DMA at 0x80800000, that
 * mods use beside guest RAM. A session starts both empty, and allocations then raise a used count
 * that bounds address lookup, host writes and snapshots. While the render pass flag is set, stores
 * into the arenas save the touched pages first so that a rollback can restore them, and other
 * stores go to a policy callback. The flag and the arenas are global, so the fixture resets them
 * around each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/mod_memory.h"
#include "core_fixture.h"
#include "fake_links.h"

namespace {

class ModMemory : public core_test::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    ASSERT_EQ(psx_mod_memory_begin_session(1), 1);
  }
  // The flag is cleared first because a session cannot begin during a render pass, and a failed
  // ASSERT may leave it set.
  void TearDown() override {
    g_psx_render_pass_active = 0;
    psx_mod_memory_begin_session(1);
    CoreFixture::TearDown();
  }
};

TEST_F(ModMemory, Allocation) {
  EXPECT_EQ(psx_mod_memory_alloc(1, 0), 0x9F000000u);
  // The first byte leaves the used count at 1; alignment 4 rounds it up to 4, and four more bytes
  // end at 8.
  EXPECT_EQ(psx_mod_memory_alloc(4, 4), 0x9F000004u);
  EXPECT_EQ(mod_memory_used, 8u);
  // An alignment that is not a power of two, one of 8192 and a size of zero each return 0. An
  // alignment of 4096 is accepted below.
  EXPECT_EQ(psx_mod_memory_alloc(4, 3), 0u);
  EXPECT_EQ(psx_mod_memory_alloc(4, 8192), 0u);
  EXPECT_EQ(psx_mod_memory_alloc(0, 4), 0u);
  ASSERT_EQ(psx_mod_memory_begin_session(1), 1);
  // A new session starts at the base again. The request fills the whole 1 MB arena, so one more
  // byte fails; the DMA arena does the same at 8 MB.
  EXPECT_EQ(psx_mod_memory_alloc(0x100000, 0), 0x9F000000u);
  EXPECT_EQ(psx_mod_memory_alloc(1, 0), 0u);
  EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(0x800000, 4096), 0x80800000u);
  EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(1, 1), 0u);
}

TEST_F(ModMemory, PacketKeys) {
  ASSERT_NE(psx_mod_gpu_dma_memory_alloc(0x14, 4), 0u);
  // The word at offset 0x10 ends exactly at the used count of 0x14, so it belongs to the arena and
  // keeps bit 23 in its key.
  EXPECT_EQ(psx_gpu_packet_key(0x80800010u), 0x00800010u);
  // The address is rounded down to its word, and the form without the top byte is accepted.
  EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x00800011u), 0x00800010u);
  // With one byte less in use the word no longer fits, so the same address is folded as RAM:
  // 0x800010 becomes 0x10.
  mod_gpu_dma_memory_used = 0x13;
  EXPECT_EQ(psx_gpu_packet_key(0x80800010u), 0x10u);
  EXPECT_EQ(psx_gpu_packet_key(0x80212344u), 0x12344u);  // RAM mirror folded
  EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000u, 0x13), 1);
  EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000u, 0x14), 0);
  EXPECT_EQ(psx_mod_gpu_dma_read_view(0x80800004u, 4), mod_gpu_dma_memory + 4);
  EXPECT_EQ(psx_mod_gpu_dma_read_view(0x80800004u, 0), nullptr);
}

TEST_F(ModMemory, RenderPassJournalRollsBack) {
  ASSERT_EQ(psx_mod_memory_alloc(0x1000, 0), 0x9F000000u);
  mod_memory[0xFFC] = 0x11;
  const uint64_t pages = g_render_pass_mod_pages;
  g_psx_render_pass_active = 1;
  psx_write_word(0x9F000FFCu, 0xAABBCCDDu);
  EXPECT_EQ(mod_memory[0xFFC], 0xDD);
  EXPECT_EQ(g_render_pass_mod_pages, pages + 1);
  psx_write_word(0x9F000000u, 0x1);
  // Offsets 0xFFC and 0 share the first 4 KB page, which is already saved, so the second store
  // adds no page.
  EXPECT_EQ(g_render_pass_mod_pages, pages + 1);
  EXPECT_EQ(psx_mod_memory_begin_session(1), 0);  // refused during a pass
  render_pass_mod_arenas_rollback();
  g_psx_render_pass_active = 0;
  EXPECT_EQ(mod_memory[0xFFC], 0x11);
  // The rollback restores the whole page, including the word at 0 that did not cause the save.
  EXPECT_EQ(mod_memory[0], 0);
}

TEST_F(ModMemory, GpuDrawMemoryWrites) {
  ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(0x2000, 0), 0x80800000u);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  const struct {
    const char* what;
    uint32_t address;
    const void* src;
    uint32_t length;
    int ok;
  } cases[] = {
      {"inside", 0x80800FFEu, bytes, 4, 1},
      {"uncached mirror", 0xA0800010u, bytes, 4, 1},
      {"kernel segment", 0xC0800000u, bytes, 4, 0},
      {"null source", 0x80800000u, nullptr, 4, 0},
      {"empty", 0x80800000u, bytes, 0, 0},
      {"past the used part", 0x80801FFEu, bytes, 4, 0},
      {"RAM", 0x80000000u, bytes, 4, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(psx_mod_write_gpu_draw_memory(c.address, c.src, c.length), c.ok) << c.what;
  EXPECT_EQ(mod_gpu_dma_memory[0xFFE], 1);
  EXPECT_EQ(mod_gpu_dma_memory[0x1001], 4);
  EXPECT_EQ(mod_gpu_dma_memory[0x13], 4);
  // Overlapping source and destination.
  ASSERT_EQ(psx_mod_write_gpu_draw_memory(0x80800011u, mod_gpu_dma_memory + 0x10, 4), 1);
  // Bytes 1 to 4 at 0x10 move up by one. A plain forward copy would overwrite its own source and
  // leave 1 here instead of 4.
  EXPECT_EQ(mod_gpu_dma_memory[0x14], 4);
  EXPECT_EQ(mod_gpu_dma_memory[0x11], 1);
  // During a render pass the pages are journaled and roll back.
  const uint64_t pages = g_render_pass_mod_pages;
  g_psx_render_pass_active = 1;
  ASSERT_EQ(psx_mod_write_gpu_draw_memory(0x80800FFEu, "\x09\x09\x09\x09", 4), 1);
  // The write spans two pages, and both must be saved before either changes.
  EXPECT_EQ(g_render_pass_mod_pages, pages + 2);
  render_pass_mod_arenas_rollback();
  g_psx_render_pass_active = 0;
  EXPECT_EQ(mod_gpu_dma_memory[0xFFE], 1);
}

TEST_F(ModMemory, RenderPassStoresOutsideTheArenasGoToThePassPolicy) {
  // Both objects are static because a lambda without captures must convert to a plain function
  // pointer and can still reach them.
  static std::vector<uint32_t> seen;
  static PsxRenderPassLink rp = kPsxAbsentRenderPassLink;
  rp.render_pass_store_to = [](const PsxRenderPassStoreContext* ctx, uint32_t a, uint32_t, uint32_t w) {
    seen.push_back(a);
    EXPECT_EQ(ctx->ram_size, g_psx_ram_size);
    EXPECT_EQ(ctx->scratchpad_size, 1024u);
    EXPECT_EQ(ctx->isolated, 0);
    // The half-word store, width 2, returns 3 and is counted as a drop in slot 3. The word store
    // returns -1 and leaves that slot alone.
    return w == 2 ? 3 : -1;
  };
  psx_link_install_render_pass(&rp);
  seen.clear();
  const uint64_t dma_drops = g_render_pass_dropped_writes[3];
  g_psx_render_pass_active = 1;
  psx_write_word(0x80001000u, 5);
  psx_write_half(0x1F8010F0u, 5);
  g_psx_render_pass_active = 0;
  EXPECT_EQ(seen, (std::vector<uint32_t>{0x80001000u, 0x1F8010F0u}));
  EXPECT_EQ(g_render_pass_dropped_writes[3], dma_drops + 1);
  EXPECT_EQ(psx_read_word(0x80001000u), 0u);  // RAM untouched outside the policy
}

TEST_F(ModMemory, SnapshotSection) {
  EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0u);
  EXPECT_EQ(psx_mod_memory_layout_cookie(), 0u);
  ASSERT_NE(psx_mod_memory_alloc(0x20, 0), 0u);
  std::memset(mod_memory, 0x5A, 0x20);
  // The section is 0x10 bytes longer than the 0x20 arena bytes in use.
  ASSERT_EQ(psx_mod_memory_snapshot_bytes(), 0x30u);
  // The cookie depends on the used size: 0x20 times the factor is 0x20003260, and the XOR gives
  // 0x6D4F7662.
  EXPECT_EQ(psx_mod_memory_layout_cookie(), (0x20u * 0x01000193u) ^ 0x4D4F4402u);
  std::vector<uint8_t> section(0x30);
  psx_mod_memory_snapshot_write(section.data());
  EXPECT_EQ(psx_mod_memory_snapshot_validate(section.data(), 0x30), 1);
  EXPECT_EQ(psx_mod_memory_snapshot_validate(section.data(), 0x2F), 0);

  // The arena is cleared so that the 0x5A at its last used byte can come only from the section.
  std::memset(mod_memory, 0, 0x20);
  EXPECT_EQ(psx_mod_memory_snapshot_read(section.data(), 0x30), 1);
  EXPECT_EQ(mod_memory[0x1F], 0x5A);

  // A different layout is refused and nothing changes.
  ASSERT_NE(psx_mod_gpu_dma_memory_alloc(4, 0), 0u);
  mod_memory[0] = 0;
  EXPECT_EQ(psx_mod_memory_snapshot_validate(section.data(), 0x30), 0);
  EXPECT_EQ(psx_mod_memory_snapshot_read(section.data(), 0x30), 0);
  EXPECT_EQ(mod_memory[0], 0);
}

}  // namespace
