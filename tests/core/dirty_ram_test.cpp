#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/dirty_ram.h"
#include "core_fixture.h"
#include "fake_links.h"

namespace {

class DirtyRam : public core_test::CoreFixture {};

TEST_F(DirtyRam, DirtyQueries) {
  EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u);
  psx_write_word(0x80000100u, 1);  // page 0 dirty through the store path
  EXPECT_EQ(dirty_ram_is_dirty(0x80200000u), 1);  // mirror of page 0
  EXPECT_EQ(dirty_ram_is_dirty(0x80001000u), 0);
  EXPECT_EQ(dirty_ram_is_dirty(0x80010000u), 0);   // the game text starts here
  g_text_image_lo = 0x20000;
  EXPECT_EQ(dirty_ram_is_dirty(0x80010000u), 1);   // between 64 KiB and the text
  g_text_image_lo = 0x10000;
  EXPECT_EQ(dirty_ram_is_dirty(0x80098000u), 1);   // overlay region
  EXPECT_EQ(dirty_ram_is_dirty(0x1F800000u), 0);   // scratchpad
  EXPECT_EQ(dirty_ram_is_dirty(0xBFC00000u), 0);   // ROM
}

// The run of dirty pages below a page is where the page-by-page walk of
// dirty_ram_is_dirty stops, whatever decides a page: the bitmap, the region
// between 64 KiB and the text image, the overlay region floor (on a page
// boundary or inside a page), the end of RAM and its mirrors.
TEST_F(DirtyRam, TheDirtyRunBelowAPageEndsWhereThePageByPageWalkEnds) {
  const uint32_t floor = g_overlay_region_floor, text_lo = g_text_image_lo;
  const uint32_t words[16] = {0x0000FF0Fu, 0xFFFFFFFFu, 0x7FFFFFFEu, 0xFFFF0000u, 0, 0xF0F0F0F0u, 0xFFFFFFFFu,
                              0xFFFFFFFFu, 0x00000001u, 0x80000000u, 0, 0, 0xFFFFFFFFu, 0x0000FFFFu, 0,
                              0xFFFFFFFFu};
  dirty_ram_set_bitmap_words(words, 16);
  struct Case {
    uint32_t floor, text_lo;
  };
  for (const Case c : {Case{0x98000u, 0x10000u}, Case{0xA0800u, 0x10000u}, Case{0x180000u, 0x30000u},
                       Case{0x180000u, 0x30800u}, Case{0x200000u, 0x10000u}, Case{0x40000u, 0x10000u},
                       Case{0x300000u, 0x10000u}, Case{0x8000u, 0x10000u}}) {
    g_overlay_region_floor = c.floor;
    g_text_image_lo = c.text_lo;
    for (const uint32_t bound : {0u, 16u, 0x25u, c.floor >> 12, 0x1F0u})
      for (uint32_t page = 0; page <= 0x900; ++page) {
        uint32_t walked = page;
        while (walked > bound && dirty_ram_is_dirty((walked - 1) << 12)) --walked;
        ASSERT_EQ(dirty_ram_dirty_run_start(page, bound), walked)
            << "page " << page << " bound " << bound << " floor " << c.floor << " text " << c.text_lo;
      }
  }
  g_overlay_region_floor = floor;
  g_text_image_lo = text_lo;
  dirty_ram_set_bitmap_words(nullptr, 0);
}

TEST_F(DirtyRam, MarkingRangesIsClippedToRam) {
  const uint32_t gen = g_dirty_ram_code_gen;
  dirty_ram_mark_executable_range(0x1FFFFF, 16);
  EXPECT_EQ(dirty_ram_get_bitmap_word(0x1FF >> 5), 1u << (0x1FF & 31));
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
  dirty_ram_mark_executable_range(0x200000, 16);  // beyond the RAM in use
  dirty_ram_mark_executable_range(0x1000, 0);
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
  dirty_ram_mark_executable_range(0x1FF000, 0xFFFFFFFFu);  // overflowing end
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 2);

  const uint32_t words[2] = {0xF, 0x1};
  dirty_ram_set_bitmap_words(words, 2);
  EXPECT_EQ(dirty_ram_get_bitmap(), 0xFu);
  EXPECT_EQ(dirty_ram_get_bitmap_word(1), 1u);
  EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0u);
  EXPECT_EQ(dirty_ram_get_bitmap_word(99), 0u);
}

TEST_F(DirtyRam, TextGuard) {
  static std::vector<uint8_t> reference(0x3000);
  for (std::size_t i = 0; i < reference.size(); ++i) reference[i] = static_cast<uint8_t>(i * 13);
  std::memcpy(g_psx_ram + 0x10000, reference.data(), reference.size());
  dirty_ram_register_text_image(0x10000, reference.data(), 0x3000);
  ASSERT_EQ(dirty_ram_text_image_registered(), 1);

  // The same bytes mark nothing; a different value marks the page modified.
  uint32_t same;
  std::memcpy(&same, reference.data() + 0x1000, 4);
  psx_write_word(0x80011000u, same);
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 0u);
  EXPECT_EQ(dirty_ram_text_native_ok(0x11000), 1);
  psx_write_word(0x80011000u, ~same);
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << 0x11);
  // The next native check compares and finds the page diverged.
  EXPECT_EQ(dirty_ram_text_native_ok(0x11000), 0);
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
  EXPECT_EQ(dirty_ram_text_native_ok(0x11000), 0);
  EXPECT_EQ(dirty_ram_text_native_blocked(), 2u);

  // Blessing the bytes now in RAM clears the divergence.
  dirty_ram_text_bless(0x11000, g_psx_ram + 0x11000, 4);
  EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(0), 0u);
  EXPECT_EQ(dirty_ram_text_native_ok(0x11000), 1);

  // Whole-function ranges: a difference is recorded.
  const uint32_t ranges[] = {0x80012000u, 0x100u};
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 1), 1);
  g_psx_ram[0x12010] ^= 0xFF;
  dirty_ram_mark_executable_range(0x12000, 1);
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 1), 0);
  uint64_t mismatches = 0;
  uint32_t record[5];
  dirty_ram_text_exact_mismatch_stats(&mismatches, record);
  EXPECT_EQ(mismatches, 1u);
  EXPECT_EQ(record[2], 0x12010u);
  EXPECT_EQ(record[4], reference[0x2010]);

  // After a RAM restore the modified pages are found again.
  dirty_ram_text_guard_resync_after_restore();
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << 0x12);
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);
  EXPECT_EQ(dirty_ram_text_ref_overlaps(0x80012FFFu, 1), 1);
  EXPECT_EQ(dirty_ram_text_ref_overlaps(0x80013000u, 16), 0);
}

TEST_F(DirtyRam, OverlayWatchGenerations) {
  static uint32_t notes = 0;
  static PsxExecLink exec = kPsxAbsentExecLink;
  exec.overlay_loader_note_code_write = [] { ++notes; };
  psx_link_install_exec(&exec);
  notes = 0;
  overlay_watch_set_range(0x40000, 0x2000);
  const uint32_t sum = overlay_watch_pagegen_sum(0x40000, 0x2000);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x40000, 0x2000), sum);
  psx_write_byte(0x80041000u, 1);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x40000, 0x2000), sum + 1);
  EXPECT_EQ(notes, 1u);
  psx_write_byte(0x80043000u, 1);  // not watched
  EXPECT_EQ(notes, 1u);
  overlay_watch_invalidate_after_ram_restore();
  EXPECT_EQ(overlay_watch_pagegen_sum(0x40000, 0x2000), sum + 3);
  EXPECT_EQ(notes, 2u);
}

TEST_F(DirtyRam, StoresClearTheInterpretersCachesOfAnExecutedPage) {
  static std::vector<uint32_t> pc_map(kPsxRamWordBitmapWords, 0xFFFFFFFFu);
  static std::vector<uint32_t> seg_map(3 * kPsxRamWordBitmapWords, 0xFFFFFFFFu);
  static uint32_t page_map[kPsxRamPageBitmapWords];
  static PsxExecLink exec = kPsxAbsentExecLink;
  exec.g_dirty_ram_exec_pc_bitmap = pc_map.data();
  exec.g_dirty_ram_dispatch_pc_bitmap = pc_map.data();
  exec.g_dirty_ram_dispatch_seg_bitmap = seg_map.data();
  exec.g_dirty_ram_exec_page_bitmap = page_map;
  psx_link_install_exec(&exec);
  std::fill(pc_map.begin(), pc_map.end(), 0xFFFFFFFFu);
  std::fill(seg_map.begin(), seg_map.end(), 0xFFFFFFFFu);
  page_map[0] = 1u << 5;
  psx_write_word(0x80005004u, 1);
  EXPECT_EQ(page_map[0], 0u);
  EXPECT_EQ(pc_map[5 * 32], 0u);
  EXPECT_EQ(pc_map[5 * 32 + 31], 0u);
  EXPECT_EQ(pc_map[6 * 32], 0xFFFFFFFFu);
  EXPECT_EQ(seg_map[2 * kPsxRamWordBitmapWords + 5 * 32], 0u);
  dirty_ram_reset_for_boot();
  EXPECT_EQ(pc_map[6 * 32], 0u);
  psx_links_reset();
}

}  // namespace
