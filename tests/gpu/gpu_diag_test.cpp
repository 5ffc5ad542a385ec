// The GPU's diagnostic records and getters, and the DMA unit's CD-ROM
// history and trace ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "core/memory.h"
#include "gpu/dma_internal.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_test_util.h"

namespace {

// Sends raw GP0 words to the GPU, or calls the DMA history functions directly, and reads the
// resulting records back through their getters. An indexed record getter here returns 1 for a
// stored record and 0 for an index equal to the count, and it accepts null for outputs that are
// not wanted. The fixture zeroes the shared counts after the script reset. The DMA tests do not
// use the fixture, so they call the reset and dma_init themselves.
class GpuDiag : public ::testing::Test {
 protected:
  // The records and counts live for the process (a run keeps them from its
  // start): each test counts from empty records, whatever ran before it.
  void SetUp() override {
    gpu_test::gpu_script_reset();
    std::fill(std::begin(gp0_opcode_count), std::end(gp0_opcode_count), 0u);
    a0_history_count = 0;
    a0_capture_slot = -1;
    c0_history_count_fwd = 0;
  }
  static void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
  }
};

TEST_F(GpuDiag, VramReadRingKeepsTheLast256) {
  // Each command reads a 1 x 1 rectangle whose x is the loop index, so x tells which transfer a
  // record came from.
  for (uint32_t i = 0; i < 300; ++i) gp0({0xC0000000u, i, 0x00010001u});
  EXPECT_EQ(gpu_get_c0_count(), 256u);
  EXPECT_EQ(gpu_get_c0_total(), 300u);
  uint16_t x = 0, y = 1, w = 0, h = 0;
  uint32_t func, sp, s1, d0, d1, words;
  // Index 0 is the oldest record kept, not a fixed slot: 300 - 256 = 44. Index 255 is the newest.
  ASSERT_EQ(gpu_get_c0_history(0, &x, &y, &w, &h, &func, &sp, &s1, &d0, &d1, &words), 1);
  EXPECT_EQ(x, 44u);  // the 45th transfer
  EXPECT_EQ(w, 1u);
  ASSERT_EQ(gpu_get_c0_history(255, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(x, 299u);
  EXPECT_EQ(gpu_get_c0_history(256, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(gpu_get_c0_frame(256), 0u);
  // The words read land in the newest record.
  gp0({0xC0000000u, 0, 0x00010002u});
  // Two 16-bit pixels share one word, so a single read completes this 2 x 1 transfer and the
  // record counts 1.
  gpu_read_gpuread();
  ASSERT_EQ(gpu_get_c0_history(255, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, &words),
            1);
  EXPECT_EQ(words, 1u);
}

TEST_F(GpuDiag, UploadHistoryStopsAt128) {
  // Each 2 x 1 upload gets its one data word, so it is complete before the next begins. This
  // history does not wrap: the 129th upload is dropped and index 127 keeps the 128th.
  for (uint32_t i = 0; i < 129; ++i) gp0({0xA0000000u, i, 0x00010002u, 0x11110000u + i});
  EXPECT_EQ(gpu_get_a0_count(), 128u);
  uint16_t x = 0;
  uint32_t word0 = 0, words = 0;
  ASSERT_EQ(gpu_get_a0_history(127, &x, nullptr, nullptr, nullptr, &word0, nullptr, &words), 1);
  EXPECT_EQ(x, 127u);
  EXPECT_EQ(word0, 0x11110000u + 127);
  EXPECT_EQ(words, 1u);
  EXPECT_EQ(gpu_get_a0_history(128, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  // The 7 shows that the getter really writes the 0 expected below.
  uint32_t stack[10], frame = 7;
  EXPECT_EQ(gpu_get_a0_extra(0, nullptr, nullptr, nullptr, nullptr, stack), 1);
  EXPECT_EQ(gpu_get_a0_src(0, nullptr, nullptr, nullptr, &frame), 1);
  EXPECT_EQ(frame, 0u);
  EXPECT_EQ(gpu_get_a0_src(128, nullptr, nullptr, nullptr, &frame), 0);
}

TEST_F(GpuDiag, CountsCaptureAndTheDisabledRing) {
  gp0({0xE1000000u, 0xE1000000u, 0x00000000u});
  EXPECT_EQ(gpu_get_opcode_count(0xE1), 2u);
  EXPECT_EQ(gpu_get_opcode_count(0x1E1), 2u);  // the low 8 bits
  gpu_arm_shaded_quad_capture();
  const SqCapRecord* records = nullptr;
  // The records pointer is set even when nothing was captured, and the call also ends the capture,
  // so the quad that follows goes unrecorded.
  EXPECT_EQ(gpu_get_shaded_quad_capture(&records), 0);
  EXPECT_NE(records, nullptr);
  gp0({0x38000000u, 0x00000000u, 0x0000FF00u, 0x00000010u, 0x00FF0000u, 0x00100000u, 0x000000FFu,
       0x00100010u});
  EXPECT_EQ(gpu_get_shaded_quad_capture(&records), 0);  // disarmed by the read
  gpu_arm_shaded_quad_capture();
  // Opens the drawing area from 0,0 to 1023,511 before the quad is sent again; the second word
  // works out as 0xE407FFFF.
  gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u});
  gp0({0x38000000u, 0x00000000u, 0x0000FF00u, 0x00000010u, 0x00FF0000u, 0x00100000u, 0x000000FFu,
       0x00100010u});
  ASSERT_EQ(gpu_get_shaded_quad_capture(&records), 1);
  // Vertex 1 is the word 0x00000010, x in the low half and y in the high half; its colour is the
  // word before it.
  EXPECT_EQ(records[0].x[1], 16);
  EXPECT_EQ(records[0].colour[1], 0x00FF00u);
  // With the ring disabled, its total, capacity and frame span read 0 and a dump returns 0, but
  // the word limit is still reported.
  gpu_gp0_ring_set_frozen(1);
  EXPECT_EQ(gpu_gp0_ring_total(), 0u);
  EXPECT_EQ(gpu_gp0_ring_capacity(), 0u);
  EXPECT_EQ(gpu_gp0_ring_max_words(), 12u);
  EXPECT_EQ(gpu_gp0_ring_dump_frame(1, "x"), 0);
  uint64_t first = 9, last = 9;
  gpu_gp0_ring_frame_span(&first, &last);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(last, 0u);
}

TEST(DmaDiag, CdromHistoryKeepsFirstAndLastSixteenWords) {
  gpu_test::gpu_script_reset();
  dma_init();
  // 10 words fit inside one 16-word window, so both windows hold the whole transfer. With 40, the
  // last window starts at 40 - 16 = 24 and does not overlap the first.
  for (uint32_t n : {10u, 40u}) {
    // The history calls are given no start address or length, so the transfer state must be filled
    // in before the record is opened.
    psx_dma::cdrom_async = psx_dma::DmaAsyncTransfer{};
    psx_dma::cdrom_async.active = 1;
    psx_dma::cdrom_async.requested_words = n;
    psx_dma::cdrom_async.start_addr = 0x1000;
    psx_dma::cdrom_dma_history_open();
    for (uint32_t i = 0; i < n; ++i) psx_dma::cdrom_dma_history_word(i);
    psx_dma::cdrom_dma_history_close(0x80001000u + 4 * n, 1);
  }
  const CdDmaHistoryEntry* ring = nullptr;
  ASSERT_EQ(dma_debug_get_cdrom_history(&ring), 2u);
  const CdDmaHistoryEntry& small = ring[0];
  EXPECT_EQ(small.moved_words, 10u);
  EXPECT_EQ(small.first_count, 10u);
  EXPECT_EQ(small.last_count, 10u);
  EXPECT_EQ(small.last_words[9], 9u);
  const CdDmaHistoryEntry& big = ring[1];
  EXPECT_EQ(big.seq, 1u);
  EXPECT_EQ(big.moved_words, 40u);
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(big.first_words[i], i);
    EXPECT_EQ(big.last_words[i], 24 + i);
  }
  EXPECT_EQ(big.completed, 1u);
  EXPECT_EQ(big.start_addr, 0x1000u);
  // 40 words are 160 bytes. The close was given 0x800010A0, and the mask strips the segment bits
  // from it.
  EXPECT_EQ(big.final_addr, (0x1000u + 160) & g_psx_ram_mask);
  EXPECT_EQ(big.requested_words, 40u);
  dma_debug_clear_cdrom_history();
  EXPECT_EQ(dma_debug_get_cdrom_history(nullptr), 0u);
  psx_dma::cdrom_async = psx_dma::DmaAsyncTransfer{};
}

TEST(DmaDiag, TraceRingWrapsAt16384) {
  gpu_test::gpu_script_reset();
  dma_init();
  // One write more than the ring holds. The values stay within the low six bits, so the force and
  // enable bits of the interrupt register are never set.
  for (uint32_t i = 0; i < 16385; ++i) dma_write(0x1F8010F4u, i & 0x3F);
  const DmaTraceRecord* ring = nullptr;
  EXPECT_EQ(dma_debug_get_trace(&ring), 16385u);
  // The trace is handed out as the raw ring, not sorted by age: write 16384 lands in slot 16384
  // mod 16384 = 0, while slot 1 still holds write 1.
  EXPECT_EQ(ring[0].seq, 16384u);
  EXPECT_EQ(ring[1].seq, 1u);
  EXPECT_EQ(ring[0].kind, kDmaTraceWrite);
  // The CD read log: an index at the total gives lba -1.
  int32_t lba = 5;
  cd_dma_log_get_entry(cd_dma_log_get_total(), &lba, nullptr, nullptr);
  EXPECT_EQ(lba, -1);
}

}  // namespace
