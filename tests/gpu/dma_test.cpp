// The DMA controller driven through the memory bus: registers and the DICR
// interrupt rule, channel transfers and their completion timing, and the
// channel 2 linked-list walk feeding the GPU (recording back end).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mod_memory.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "gpu/dma_gpu_ll.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_test_util.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu/mdec.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_state.h"
#include "widescreen/ws_ui_prepass.h"
#include "support/fatal_report.h"

using gpu_test::Lines;
using gpu_test::log_lines;

namespace {

constexpr uint32_t kDpcr = 0x1F8010F0u;
constexpr uint32_t kDicr = 0x1F8010F4u;
constexpr uint32_t kAllEnabled = 0x0FEDCBA9u;
uint32_t madr(int ch) { return 0x1F801080u + 16u * ch; }
uint32_t bcr(int ch) { return madr(ch) + 4; }
uint32_t chcr(int ch) { return madr(ch) + 8; }

class Dma : public ::testing::Test {
 protected:
  void SetUp() override {
    gpu_test::gpu_script_reset();
    dma_init();
    mdec_init();
    g_psx_render_pass_active = 0;
    g_psx_guest_time_frozen = 0;
    ASSERT_EQ(r(kDpcr), 0x07654321u);  // every channel disabled
    w(kDpcr, kAllEnabled);
  }
  void TearDown() override {
    g_psx_render_pass_active = 0;
    g_psx_guest_time_frozen = 0;
    gpu_set_draw_timing(0);
    // A transfer a test left running would go on moving words and holding
    // the GPU's queue in the next test: the controller and the decoder go
    // back to power-on.
    dma_init();
    mdec_init();
  }
  static void w(uint32_t a, uint32_t v) { psx_write_word(a, v); }
  static uint32_t r(uint32_t a) { return psx_read_word(a); }
  // Moves guest time by n cycles and services the devices.
  static void run(uint32_t n) {
    psx_advance_cycles(n);
    psx_devices_service_to_now();
  }
  static void start(int ch, uint32_t m, uint32_t b, uint32_t c) {
    w(madr(ch), m);
    w(bcr(ch), b);
    w(chcr(ch), c);
  }
  // A GPU-to-RAM transfer in sync mode 0: nothing moves, completes at once.
  static void complete_channel2() { start(2, 0, 1, 0x01000000u); }
};

TEST_F(Dma, InitialisedRegistersAndPlainRegisterRules) {
  dma_init();
  EXPECT_EQ(r(kDpcr), 0x07654321u);
  EXPECT_EQ(r(kDicr), 0u);
  w(madr(0), 0xFFFFFFFFu);
  EXPECT_EQ(r(madr(0)), 0x00FFFFFFu);
  // Offset 12 of a channel is no register; the last eight bytes are open bus.
  EXPECT_EQ(r(madr(6) + 12), 0u);
  const uint64_t reads = g_io_openbus_reads, writes = g_io_openbus_writes;
  EXPECT_EQ(r(0x1F8010F8u), 0u);
  w(0x1F8010FCu, 1);
  EXPECT_EQ(g_io_openbus_reads, reads + 1);
  EXPECT_EQ(g_io_openbus_writes, writes + 1);
}

TEST_F(Dma, OrderingTableClearWritesLinksDownwards) {
  start(6, 0x801FFFFCu, 4, 0x11000002u);
  EXPECT_EQ(r(0x1FFFFC), 0x001FFFF8u);
  EXPECT_EQ(r(0x1FFFF8), 0x001FFFF4u);
  EXPECT_EQ(r(0x1FFFF4), 0x001FFFF0u);
  EXPECT_EQ(r(0x1FFFF0), 0x00FFFFFFu);
  EXPECT_EQ(r(0x1FFFEC), 0u);
  EXPECT_EQ(r(madr(6)), 0x1FFFFCu);
  EXPECT_EQ(r(chcr(6)) & 0x11000000u, 0u);
  // Without the trigger bit channel 6 stays busy and writes nothing.
  start(6, 0x1000, 2, 0x01000002u);
  EXPECT_EQ(r(0x1000), 0u);
  EXPECT_EQ(r(chcr(6)), 0x01000002u);
}

TEST_F(Dma, CompletionRaisesTheInterruptOnlyOnTheMasterFlagsRisingEdge) {
  w(kDicr, 0x00840000u);
  i_stat = 0;
  complete_channel2();
  EXPECT_EQ(r(kDicr), 0x84840000u);
  EXPECT_EQ(i_stat, 1u << 3);
  i_stat = 0;
  complete_channel2();
  EXPECT_EQ(r(kDicr), 0x84840000u);
  EXPECT_EQ(i_stat, 0u);
  // Acknowledging the flag lets the next completion interrupt again.
  w(kDicr, 0x04840000u);
  EXPECT_EQ(r(kDicr), 0x00840000u);
  complete_channel2();
  EXPECT_EQ(i_stat, 1u << 3);
}

TEST_F(Dma, ChannelEnableWithoutMasterEnableSetsNoFlag) {
  w(kDicr, 0x00040000u);
  complete_channel2();
  EXPECT_EQ(r(kDicr), 0x00040000u);
  EXPECT_EQ(i_stat, 0u);
}

TEST_F(Dma, ForceBitInterruptsAtOnceAndStaysUntilWrittenBack) {
  w(kDicr, 0x00008000u);
  EXPECT_EQ(i_stat, 1u << 3);
  EXPECT_EQ(r(kDicr), 0x80008000u);
  w(kDicr, 0);
  EXPECT_EQ(r(kDicr), 0u);
}

TEST_F(Dma, NarrowStoresToDicrAcknowledgeFlags) {
  w(kDicr, 0x00FF0000u);
  for (int i = 0; i < 3; ++i) complete_channel2();
  start(6, 0x1000, 1, 0x11000002u);
  EXPECT_EQ(r(kDicr), 0xC4FF0000u);
  psx_write_byte(kDicr + 3, 0x7F);
  EXPECT_EQ(r(kDicr), 0x00FF0000u);
  complete_channel2();
  psx_write_half(kDicr + 2, 0x7F00);
  EXPECT_EQ(r(kDicr), 0u);
}

TEST_F(Dma, StopWriteCancelsWithoutAFlag) {
  w(kDicr, 0x00900000u);
  w(0x1000, 0x11111111u);
  start(4, 0x1000, 0x00010010u, 0x01000201u);  // 16 words to the SPU, done in 768 cycles
  w(chcr(4), 0x00000201u);
  run(1000);
  EXPECT_EQ(r(kDicr), 0x00900000u);
  EXPECT_EQ(i_stat, 0u);
}

TEST_F(Dma, SpuTransferCompletes48CyclesPerWordAfterItsStart) {
  w(kDicr, 0x00900000u);
  start(4, 0x2000, 0x00010100u, 0x01000201u);  // 256 words
  EXPECT_EQ(r(madr(4)), 0x2400u);
  run(12287);
  EXPECT_EQ(r(kDicr) & 0x10000000u, 0u);
  EXPECT_NE(r(chcr(4)) & 0x01000000u, 0u);
  run(1);
  EXPECT_EQ(r(kDicr), 0x90900000u);
  EXPECT_EQ(r(chcr(4)) & 0x01000000u, 0u);
}

TEST_F(Dma, RenderPassCompletesTransfersWithoutTime) {
  dma_write(madr(4), 0x2000);
  dma_write(bcr(4), 0x00010100u);
  g_psx_render_pass_active = 1;
  dma_write(chcr(4), 0x01000201u);
  EXPECT_EQ(dma_read(chcr(4)) & 0x01000000u, 0u);
}

TEST_F(Dma, GpuReadToRamMovesSizeTimesCountWithoutSubstitution) {
  start(2, 0x3000, 0x00000010u, 0x01000200u);  // count 0: nothing
  EXPECT_EQ(r(chcr(2)) & 0x01000000u, 0u);
  EXPECT_EQ(r(madr(2)), 0x3000u);
  start(2, 0x3000, 0x00020010u, 0x01000200u);
  EXPECT_EQ(r(madr(2)), 0x3080u);
  run(31);
  EXPECT_NE(r(chcr(2)) & 0x01000000u, 0u);
  run(1);
  EXPECT_EQ(r(chcr(2)) & 0x01000000u, 0u);
}

TEST_F(Dma, DisabledChannelStaysBusyAndMovesNothing) {
  w(kDpcr, kAllEnabled & ~0x800u);
  start(2, 0x100, 0, 0x01000401u);
  EXPECT_EQ(r(chcr(2)), 0x01000401u);
  EXPECT_EQ(dma_channels_busy_mask(), 1u << 2);
}

TEST_F(Dma, InterruptQueriesNeedTheDmaLineInTheMask) {
  start(4, 0x2000, 0x00010100u, 0x01000201u);
  EXPECT_EQ(dma_cycles_to_irq(0), 0xFFFFFFFFu);
  EXPECT_EQ(dma_cycles_to_irq(8), 12288u);
  // Not deliverable until DICR enables channel 4 with the master bit.
  EXPECT_EQ(dma_cycles_to_deliverable_irq(8), 0xFFFFFFFFu);
  w(kDicr, 0x00900000u);
  EXPECT_EQ(dma_cycles_to_deliverable_irq(8), 12288u);
  EXPECT_EQ(dma_cycles_to_internal_event(), 12288u);
}

// An idle unit answers no event and moves nothing; the device service asks
// it on every step, and a channel started by a register write in between is
// seen at once, also after a transfer has completed.
TEST_F(Dma, AStartAfterAnIdleStretchIsSeenAtOnce) {
  run(500);
  EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
  for (int round = 0; round < 2; ++round) {
    start(4, 0x2000, 0x00010100u, 0x01000201u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 12288u) << round;
    run(12287);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u) << round;
    EXPECT_EQ(dma_channels_busy_mask(), 1u << 4) << round;
    run(1);
    EXPECT_EQ(dma_channels_busy_mask(), 0u) << round;
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu) << round;
    run(300);
  }
}

TEST_F(Dma, InsaneTransferLengthHalts) {
  fatal_report::Dir dir;
  EXPECT_EXIT(
      {
        dir.enter();
        start(4, 0, 0x00090000u, 0x01000201u);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(dir.reason(),
            "DMA ch4 insane transfer length 0x90000 words (MADR=0x00000000 BCR=0x00090000 "
            "CHCR=0x01000201)");
}

TEST_F(Dma, GpuBlockTransferFeedsGp0OneWordPerCycle) {
  const uint32_t tri[] = {0x200000FFu, 0x00000000u, 0x00000010u, 0x00100000u};
  for (uint32_t i = 0; i < 4; ++i) w(0x400 + 4 * i, tri[i]);
  w(0x1F801814u, 0x04000002u);  // GP1: DMA direction CPU to GP0
  start(2, 0x400, 0x00010004u, 0x01000201u);
  run(3);
  EXPECT_TRUE(log_lines("gr draw_flat_triangle").empty());
  run(1);
  EXPECT_EQ(log_lines("gr draw_flat_triangle"), Lines{"gr draw_flat_triangle 0 0 16 0 0 16 001F"});
  EXPECT_EQ(r(madr(2)), 0x410u);
  EXPECT_EQ(r(chcr(2)) & 0x01000000u, 0u);
}

// ---- Block transfers that stream alone ----

// A CPU-to-VRAM upload of 16 words (32 pixels in a row at VRAM (64, 8)) set
// up on GP0, its data sent as a block from RAM 0x2000: word i holds pixels
// 0x1000 + 2i and 0x1001 + 2i. Returns the cycle of the CHCR write; word i
// then moves at the cycle after it plus i.
constexpr uint32_t kBlockSource = 0x20000u;
constexpr uint32_t kBlockWords = 16u;
uint64_t start_upload_block() {
  for (uint32_t i = 0; i < kBlockWords; ++i)
    psx_write_word(kBlockSource + 4 * i, (0x1001u + 2 * i) << 16 | (0x1000u + 2 * i));
  psx_write_word(0x1F801814u, 0x04000002u);  // GP1: DMA direction CPU to GP0
  psx_write_word(0x1F801810u, 0xA0000000u);
  psx_write_word(0x1F801810u, 0x00080040u);
  psx_write_word(0x1F801810u, 0x00010020u);
  psx_write_word(madr(2), kBlockSource);
  psx_write_word(bcr(2), 0x00010000u | kBlockWords);
  psx_write_word(chcr(2), 0x01000201u);
  return psx_get_cycle_count();
}
uint16_t upload_pixel(uint32_t i) { return gpu_get_vram()[8 * 1024 + 64 + i]; }

// Streaming alone, the block's next event is its end, not its next word,
// and the words it still reads are watched: their page takes no plain
// store; its end (or a stop) gives the page back. Another transfer beside
// it, or GP0 timing its words, brings the word-by-word events back.
TEST_F(Dma, ABlockStreamingAloneHasItsEndForItsNextEvent) {
  start_upload_block();
  EXPECT_EQ(dma_cycles_to_internal_event(), kBlockWords);
  EXPECT_EQ(dma_cycles_to_irq(0xFFFFFFFFu), 1u) << "its interrupt term stays the word's";
  EXPECT_EQ(g_plain_store_pages[kBlockSource >> 12], 0u);
  EXPECT_EQ(g_plain_store_pages[(kBlockSource >> 12) + 1], 1u);
  EXPECT_FALSE(psx_store_ram_plain_word(0x80000000u | (kBlockSource + 4 * kBlockWords - 4), 1));
  EXPECT_TRUE(psx_store_ram_plain_word(0x80000000u | (kBlockSource + 4 * kBlockWords), 1))
      << "past the block's words";
  EXPECT_EQ(psx_io_read_is_stationary(madr(2), 4), 0) << "MADR moves between the events";
  EXPECT_EQ(psx_io_read_is_stationary(chcr(2), 4), 1);
  run(kBlockWords);
  EXPECT_EQ(r(chcr(2)) & 0x01000000u, 0u);
  EXPECT_EQ(g_plain_store_pages[kBlockSource >> 12], 1u);
  EXPECT_EQ(psx_io_read_is_stationary(madr(2), 4), 1);
  for (uint32_t i = 0; i < 2 * kBlockWords; ++i) ASSERT_EQ(upload_pixel(i), 0x1000u + i) << i;

  start_upload_block();
  w(chcr(2), 0x00000201u);  // stopped
  EXPECT_EQ(g_plain_store_pages[kBlockSource >> 12], 1u);

  gpu_set_draw_timing(1);
  start_upload_block();
  EXPECT_EQ(dma_cycles_to_internal_event(), 1u) << "GP0 times its words";
  run(kBlockWords);
  gpu_set_draw_timing(0);
  start_upload_block();
  start(1, 0x8000, 0x00010020u, 0x01000200u);  // MDEC out, waiting for the decoder
  EXPECT_EQ(dma_cycles_to_internal_event(), 1u) << "another transfer of the unit beside it";
}

// Stores into the block's source while it streams, between the unit's
// events (the clock moved without a service): each word reaches GP0 as it
// stood at its own cycle, whatever the store's width and path.
TEST_F(Dma, StoresIntoAStreamingBlocksSourceAreSeenAtTheirCycle) {
  struct Case {
    const char* what;
    uint32_t at;    // cycles after the start
    uint32_t word;  // the word stored into
    int width;      // 4, 2 or 1 (psx_write_*), -4 the plain store offered first
  };
  const Case cases[] = {
      {"a word already sent", 9, 3, 4},      {"the word sent at the store's cycle", 9, 8, 4},
      {"the next word", 9, 9, 4},            {"the last word", 2, 15, 4},
      {"a half of a word sent", 12, 11, 2},  {"a byte of a word to come", 12, 12, 1},
      {"the plain store, refused", 5, 6, -4}, {"before the first word", 0, 0, 4},
  };
  for (const Case& k : cases) {
    dma_init();
    w(kDpcr, kAllEnabled);
    const uint64_t s = start_upload_block();
    psx_devices_service_to_now();
    ASSERT_EQ(psx_next_service_cycle, s + kBlockWords) << k.what;
    psx_advance_cycles(k.at);
    ASSERT_EQ(psx_get_cycle_count(), s + k.at) << k.what;
    const uint32_t a = 0x80000000u | (kBlockSource + 4 * k.word);
    if (k.width == -4) {
      ASSERT_FALSE(psx_store_ram_plain_word(a, 0x7FFF7FFFu)) << k.what;
      ASSERT_FALSE(psx_store_ram_compiled_word(a, 0x7FFF7FFFu)) << k.what;
    }
    if (k.width == 4 || k.width == -4) psx_write_word(a, 0x7FFF7FFFu);
    if (k.width == 2) psx_write_half(a, 0x7FFFu);
    if (k.width == 1) psx_write_byte(a, 0xFFu);
    run(kBlockWords);
    // Word i moved at cycle s + 1 + i: before the store when s + 1 + i <= s + at.
    const bool sent = k.word + 1 <= k.at;
    const uint16_t lo = 0x1000u + 2 * k.word, hi = lo + 1;
    const uint16_t want_lo = sent ? lo : k.width == 1 ? static_cast<uint16_t>((lo & 0xFF00u) | 0xFFu) : 0x7FFFu;
    const uint16_t want_hi = sent || (k.width != 4 && k.width != -4) ? hi : 0x7FFFu;
    EXPECT_EQ(upload_pixel(2 * k.word), want_lo) << k.what;
    EXPECT_EQ(upload_pixel(2 * k.word + 1), want_hi) << k.what;
    EXPECT_EQ(upload_pixel(2 * ((k.word + 1) % kBlockWords)), 0x1000u + 2 * ((k.word + 1) % kBlockWords)) << k.what;
  }
}

// A unit restored in the middle of a block watches the block's words again.
TEST_F(Dma, ABlockRestoredMidwayWatchesItsSourceAgain) {
  const uint64_t s = start_upload_block();
  run(4);
  std::vector<uint8_t> snap(dma_snapshot_bytes());
  dma_snapshot_write(snap.data());
  dma_init();
  EXPECT_EQ(g_plain_store_pages[kBlockSource >> 12], 1u);
  ASSERT_EQ(dma_snapshot_read(snap.data(), static_cast<uint32_t>(snap.size())), 1);
  w(kDpcr, kAllEnabled);
  EXPECT_EQ(g_plain_store_pages[kBlockSource >> 12], 0u);
  EXPECT_EQ(dma_cycles_to_internal_event(), kBlockWords - 4);
  psx_devices_service_to_now();
  psx_advance_cycles(6);
  ASSERT_EQ(psx_get_cycle_count(), s + 10);
  psx_write_word(0x80000000u | (kBlockSource + 4 * 11), 0x7FFF7FFFu);
  run(kBlockWords);
  EXPECT_EQ(upload_pixel(22), 0x7FFFu);
  EXPECT_EQ(upload_pixel(8), 0x1008u);
}

// The same machine with and without the spans: a list walked while it holds
// the CPU, across a root counter's target and a vertical blank, and a block
// with a CPU store into its source midway. Everything the guest can see after
// them (the clock, I_STAT, the counter, the GPU's draws and pixels, MADR and
// the walk's length) is the same; with the spans the held walk's device
// service runs a few times instead of once a step.
TEST_F(Dma, SpansLeaveEverythingAsWordByWordEvents) {
  struct Seen {
    uint64_t cycles = 0, services = 0, walk_cycles = 0;
    uint32_t i_stat = 0, counter = 0, madr = 0;
    Lines draws;
    std::vector<uint16_t> pixels;
    bool operator==(const Seen& o) const {
      return cycles == o.cycles && walk_cycles == o.walk_cycles && i_stat == o.i_stat && counter == o.counter &&
             madr == o.madr && draws == o.draws && pixels == o.pixels;
    }
  };
  auto walk = [&](bool vblank) {
    // Twelve nodes, every other one empty, each other a flat triangle.
    for (uint32_t n = 0; n < 12; ++n) {
      const uint32_t at = 0x30000 + 0x40 * n;
      const uint32_t link = n == 11 ? 0xFFFFFFu : at + 0x40;
      if (n & 1) {
        w(at, link);
        continue;
      }
      w(at, 0x04000000u | link);
      w(at + 4, 0x20000000u | (0x10u * n));
      w(at + 8, 0x00000000u);
      w(at + 12, 0x00000010u + n);
      w(at + 16, 0x00100000u);
    }
    w(0x1F801104u, 0x0018u);  // root counter 0: to its target, then back; an interrupt there
    w(0x1F801108u, 23u);
    if (vblank) interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - 17);
    i_stat = 0;
    start(2, 0x30000, 0, 0x01000401u);
  };
  // One node of 254 GP0 no-ops linking to itself: the walk stops at its step
  // limit inside the node (255 words a pass do not divide it).
  auto looping = [&](bool) {
    w(0x30000, 0xFE000000u | 0x30000u);
    for (uint32_t k = 1; k <= 0xFE; ++k) w(0x30000 + 4 * k, 0);
    i_stat = 0;
    start(2, 0x30000, 0, 0x01000401u);
  };
  auto block = [&](bool) {
    start_upload_block();
    psx_devices_service_to_now();
    psx_advance_cycles(7);
    psx_write_word(0x80000000u | (kBlockSource + 4 * 9), 0x7FFF7FFFu);
    psx_write_word(0x80000000u | (kBlockSource + 4 * 4), 0x7FFF7FFFu);
    run(kBlockWords);
  };
  struct Scenario {
    const char* what;
    std::function<void(bool)> run;
    bool vblank;
    bool held;
  };
  const Scenario scenarios[] = {{"a held walk across a counter's target", walk, false, true},
                                {"a held walk across a vertical blank", walk, true, true},
                                {"a held walk of a looping node up to its step limit", looping, false, true},
                                {"a block with stores into its source", block, false, false}};
  for (const Scenario& sc : scenarios) {
    Seen seen[2];
    for (int spans = 0; spans < 2; ++spans) {
      gpu_test::gpu_script_reset();
      dma_init();
      w(kDpcr, kAllEnabled);
      dma_set_spans_for_tests(spans);
      const uint64_t c0 = psx_get_cycle_count(), s0 = g_psx_service_count;
      sc.run(sc.vblank);
      Seen& o = seen[spans];
      o.cycles = psx_get_cycle_count() - c0;
      o.services = g_psx_service_count - s0;
      GpuOtStats st{};
      dma_debug_get_gpu_ot_stats(&st);
      o.walk_cycles = st.cycles_last;
      o.i_stat = i_stat;
      o.counter = r(0x1F801100u);
      o.madr = r(madr(2));
      o.draws = log_lines("gr draw_flat_triangle");
      for (uint32_t i = 0; i < 2 * kBlockWords; ++i) o.pixels.push_back(upload_pixel(i));
    }
    dma_set_spans_for_tests(1);
    EXPECT_TRUE(seen[0] == seen[1]) << sc.what << ": " << seen[0].cycles << " " << seen[1].cycles << ", I_STAT "
                                    << seen[0].i_stat << " " << seen[1].i_stat << ", counter " << seen[0].counter
                                    << " " << seen[1].counter;
    EXPECT_GT(seen[0].cycles, 20u) << sc.what;
    if (sc.held)
      EXPECT_LT(seen[1].services * 4, seen[0].services) << sc.what << ": " << seen[1].services << " services, "
                                                       << seen[0].services << " word by word";
  }
}

// Uploads whose pixel data a block streaming alone sends in runs straight
// from RAM, against the same uploads sent word by word: the same VRAM, draws,
// dirty rows, commits, GP0 word count and upload record, for rectangles that
// wrap at either edge, of an odd width, with the mask bit set or checked
// (no runs then), longer or shorter than the block.
TEST_F(Dma, UploadRunsLeaveVramAsWordByWord) {
  struct Case {
    const char* what;
    uint32_t x, y, w, h, words;  // the rectangle and the block's words
    uint32_t mask;               // GP0 E6 (bit 0 set, bit 1 check)
    bool dirty;
  };
  const Case cases[] = {
      {"wrapping at x 1023", 1016, 8, 16, 3, 24, 0, false},
      {"odd width, wrapping at y 511", 64, 510, 5, 3, 8, 0, true},
      {"the block shorter than the upload", 200, 40, 32, 2, 20, 0, false},
      {"the block longer than the upload", 300, 60, 8, 2, 12, 0, false},
      {"the mask bit set", 128, 100, 10, 4, 20, 1, true},
      {"the mask bit checked", 128, 100, 10, 4, 20, 2, false},
  };
  for (const Case& k : cases) {
    struct Seen {
      std::vector<uint16_t> vram;
      std::vector<std::string> log;
      std::vector<uint64_t> dirty;
      uint64_t gp0 = 0;
      uint32_t madr = 0, busy = 0;
      uint32_t a0[3] = {};  // the upload record's first two data words and its word count
      bool operator==(const Seen& o) const {
        return vram == o.vram && log == o.log && dirty == o.dirty && gp0 == o.gp0 && madr == o.madr &&
               busy == o.busy && std::equal(a0, a0 + 3, o.a0);
      }
    } seen[2];
    for (int spans = 0; spans < 2; ++spans) {
      gpu_test::gpu_script_reset();
      dma_init();
      w(kDpcr, kAllEnabled);
      dma_set_spans_for_tests(spans);
      gpu_vram_dirty_set_tracking(k.dirty ? 1 : 0);
      gpu_vram_dirty_clear();
      uint16_t* vram = gpu_get_vram();
      for (uint32_t i = 0; i < 1024 * 512; ++i) vram[i] = static_cast<uint16_t>((i * 7) & 0xFFFFu);
      for (uint32_t i = 0; i < k.words; ++i) w(kBlockSource + 4 * i, (0x4321u + 3 * i) << 16 | (0x1234u + 5 * i));
      w(0x1F801810u, 0xE6000000u | k.mask);
      w(0x1F801814u, 0x04000002u);
      w(0x1F801810u, 0xA0000000u);
      w(0x1F801810u, k.y << 16 | k.x);
      w(0x1F801810u, k.h << 16 | k.w);
      const uint64_t gp0 = gpu_get_gp0_count();
      start(2, kBlockSource, 0x00010000u | k.words, 0x01000201u);
      psx_devices_service_to_now();
      run(k.words + 4);
      Seen& o = seen[spans];
      o.vram.assign(vram, vram + 1024 * 512);
      o.log = gpu_test::log_sink();
      if (k.dirty) o.dirty.assign(gpu_vram_dirty_mask(), gpu_vram_dirty_mask() + 8);
      o.gp0 = gpu_get_gp0_count() - gp0;
      o.madr = r(madr(2));
      o.busy = r(chcr(2)) & 0x01000000u;
      gpu_get_a0_history(gpu_get_a0_count() - 1, nullptr, nullptr, nullptr, nullptr, &o.a0[0], &o.a0[1], &o.a0[2]);
    }
    dma_set_spans_for_tests(1);
    gpu_vram_dirty_set_tracking(0);
    EXPECT_TRUE(seen[0] == seen[1]) << k.what;
    EXPECT_EQ(seen[1].gp0, k.words) << k.what;
  }
}

// ---- Linked lists ----

void write_triangle_list() {
  psx_write_word(0x100, 0x04000200u);
  psx_write_word(0x104, 0x200000FFu);
  psx_write_word(0x108, 0x00000000u);
  psx_write_word(0x10C, 0x00000010u);
  psx_write_word(0x110, 0x00100000u);
  psx_write_word(0x200, 0x00FFFFFFu);
}

TEST_F(Dma, LinkedListDrawsItsNodesAndHoldsTheCpuForItsSteps) {
  write_triangle_list();
  w(kDicr, 0x00840000u);
  w(madr(2), 0x80000100u);
  w(bcr(2), 0);
  DmaHoldStats hold_before{};
  dma_debug_get_gpu_hold(&hold_before, nullptr);
  const uint64_t gp0_before = gpu_get_gp0_count();
  const uint64_t before = psx_get_cycle_count();
  w(chcr(2), 0x01000401u);
  // Two headers and four command words: one cycle each.
  EXPECT_EQ(psx_get_cycle_count() - before, 6u);
  EXPECT_EQ(gpu_get_gp0_count() - gp0_before, 4u);
  EXPECT_EQ(log_lines("gr draw_flat_triangle"), Lines{"gr draw_flat_triangle 0 0 16 0 0 16 001F"});
  EXPECT_EQ(r(madr(2)), 0x00FFFFFFu);
  EXPECT_EQ(r(chcr(2)) & 0x01000000u, 0u);
  EXPECT_EQ(r(kDicr), 0x84840000u);
  EXPECT_EQ(dma_gpu_linked_list_active(), 0);
  DmaHoldStats hold{};
  const DmaHoldRecord* ring = nullptr;
  dma_debug_get_gpu_hold(&hold, &ring);
  EXPECT_EQ(hold.count - hold_before.count, 1u);
  const DmaHoldRecord& last = ring[(hold.count - 1) & (kDmaHoldRing - 1)];
  EXPECT_EQ(last.held_cycles, 6u);
  EXPECT_EQ(last.words, 6u);
  EXPECT_EQ(last.still_active, 0);
}

TEST_F(Dma, SoftwareRasteriserDrawsTheLinkedListTriangle) {
  gr_set_backend(0);
  gr_init(gpu_get_vram());
  w(0x1F801810u, 0xE3000000u);  // drawing area (0,0)-(1023,511)
  w(0x1F801810u, 0xE407FFFFu);
  write_triangle_list();
  start(2, 0x100, 0, 0x01000401u);
  const uint16_t* vram = gpu_get_vram();
  // The flat red triangle (0,0) (16,0) (0,16): inside and outside its edge.
  EXPECT_EQ(vram[2 * 1024 + 2], 0x001Fu);
  EXPECT_EQ(vram[0 * 1024 + 15], 0x001Fu);
  EXPECT_EQ(vram[14 * 1024 + 14], 0u);
  EXPECT_EQ(vram[0 * 1024 + 16], 0u);
  EXPECT_EQ(r(madr(2)), 0x00FFFFFFu);
}

TEST_F(Dma, SelfLinkedListStopsAtTheStepLimit) {
  w(0x100, 0x00000100u);  // an empty node linking to itself
  w(madr(2), 0x100);
  w(bcr(2), 0);
  const uint64_t before = psx_get_cycle_count();
  w(chcr(2), 0x01000401u);
  EXPECT_EQ(dma_gpu_linked_list_active(), 0);
  EXPECT_EQ(psx_get_cycle_count() - before, uint64_t{kDmaGpuLlStepLimit});
  EXPECT_EQ(r(madr(2)), 0x100u);
  EXPECT_EQ(r(chcr(2)) & 0x01000000u, 0u);
}

TEST_F(Dma, ListOutsideRamAndArenaIsABusError) {
  w(kDicr, 0x00840000u);
  start(2, 0x00800000u, 0, 0x01000401u);
  EXPECT_EQ(r(chcr(2)) & 0x11000000u, 0u);
  EXPECT_EQ(r(kDicr), 0x80848000u);
  EXPECT_EQ(i_stat, 1u << 3);
  EXPECT_EQ(dma_gpu_linked_list_active(), 0);
}

TEST_F(Dma, RenderPassDrawsTheWholeListWithoutTime) {
  write_triangle_list();
  dma_write(madr(2), 0x100);
  dma_write(bcr(2), 0);
  g_psx_render_pass_active = 1;
  g_psx_guest_time_frozen = 1;
  const uint64_t before = psx_get_cycle_count();
  // Stores of a render pass do not reach the registers through the bus.
  dma_write(chcr(2), 0x01000401u);
  EXPECT_EQ(psx_get_cycle_count(), before);
  EXPECT_EQ(log_lines("gr draw_flat_triangle").size(), 1u);
  EXPECT_EQ(dma_read(madr(2)), 0x00FFFFFFu);
}

TEST_F(Dma, StopInTheMiddleOfANodeFirstEmitsItsRemainingWords) {
  write_triangle_list();
  GpuOtStats before{};
  dma_debug_get_gpu_ot_stats(&before);
  // With guest time frozen the walk only moves in the device service.
  g_psx_guest_time_frozen = 1;
  start(2, 0x100, 0, 0x01000401u);
  g_psx_guest_time_frozen = 0;
  EXPECT_EQ(dma_gpu_linked_list_active(), 1);
  run(2);  // the header and the command word
  ASSERT_EQ(gpu_linked_list.phase, 3);
  ASSERT_EQ(gpu_linked_list.node_pos, 1u);
  w(kDicr, 0x00840000u);
  w(chcr(2), 0x00000401u);
  EXPECT_EQ(log_lines("gr draw_flat_triangle").size(), 1u);
  EXPECT_EQ(r(madr(2)), 0x200u);  // the next header, for a restart
  EXPECT_EQ(dma_gpu_linked_list_active(), 0);
  EXPECT_EQ(r(kDicr), 0x00840000u);
  GpuOtStats s{};
  dma_debug_get_gpu_ot_stats(&s);
  EXPECT_EQ(s.cancels - before.cancels, 1u);
}

TEST_F(Dma, RestartWhileWalkingKeepsTheWalkAndCountsADroppedStart) {
  write_triangle_list();
  GpuOtStats before{}, s{};
  dma_debug_get_gpu_ot_stats(&before);
  g_psx_guest_time_frozen = 1;
  start(2, 0x100, 0, 0x01000401u);
  w(madr(2), 0x300);
  w(chcr(2), 0x01000401u);
  g_psx_guest_time_frozen = 0;
  dma_debug_get_gpu_ot_stats(&s);
  EXPECT_EQ(s.starts - before.starts, 1u);
  EXPECT_EQ(s.starts_dropped - before.starts_dropped, 1u);
  EXPECT_EQ(gpu_linked_list.start_addr, 0x100u);
  run(6);
  EXPECT_EQ(log_lines("gr draw_flat_triangle").size(), 1u);
  EXPECT_EQ(r(madr(2)), 0x00FFFFFFu);
}

TEST_F(Dma, FullGp0FifoReleasesTheCpuAndStallsTheWalk) {
  gpu_set_draw_timing(1);
  // Three large triangles: the drawing credit covers the first, the second
  // pays for it, and the third must wait for the GPU.
  for (uint32_t n = 0; n < 3; ++n) {
    const uint32_t at = 0x100 * (n + 1);
    w(at, n < 2 ? 0x04000000u | (at + 0x100) : 0x04FFFFFFu);
    w(at + 4, 0x200000FFu);
    w(at + 8, 0x00000000u);
    w(at + 12, 0x000000F0u);
    w(at + 16, 0x00F00000u);
  }
  start(2, 0x100, 0, 0x01000401u);
  ASSERT_EQ(dma_gpu_linked_list_active(), 1);
  EXPECT_EQ(gpu_linked_list.cur_addr, 0x300u);
  EXPECT_EQ(gpu_linked_list.phase, 3);
  EXPECT_EQ(gpu_linked_list.node_pos, 0u);
  EXPECT_EQ(gpu_queue_has_space(), 0);
  const uint32_t drain = gpu_queue_cycles_to_event();
  EXPECT_GT(drain, 1u);
  EXPECT_EQ(dma_cycles_to_internal_event(), drain);
  run(drain + 4);
  EXPECT_EQ(dma_gpu_linked_list_active(), 0);
  EXPECT_EQ(log_lines("gr draw_flat_triangle").size(), 3u);
}

// The UI grouping of a linked list is not part of a machine snapshot: a
// snapshot loaded while the list is being sent walks the list again (same
// records, so the rest of the transfer validates against them), and the
// GPU's ordering-table rank is the walker's. The rank is none before a
// transfer starts and again after it ends.
TEST_F(Dma, SnapshotLoadedMidListWalksTheListAgain) {
  gpu_test::gpu_script_run("gp1 03000000\ngp1 05000000\ngp1 08000001\ngp1 07040010\ngp0 E3000000/E403BD3F\n");
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_full_2d(1);
  gpu_ws_set_auto_ui_squash(1);
  gpu_set_draw_timing(1);
  // An empty ordering-table node, three large triangles (the GPU falls
  // behind on the third) and two 8 x 8 sprites of one CLUT at the top rank.
  w(0x100, 0x00000200u);
  for (uint32_t n = 0; n < 3; ++n) {
    const uint32_t at = 0x200 + 0x100 * n;
    w(at, 0x04000000u | (at + 0x100));
    w(at + 4, 0x200000FFu);
    w(at + 8, 0x00000000u);
    w(at + 12, 0x000000F0u);
    w(at + 16, 0x00F00000u);
  }
  w(0x500, 0x06FFFFFFu);
  const uint32_t sprites[6] = {0x74808080u, 0x00280064u, 0x78020000u, 0x74808080u, 0x0028006Eu, 0x78020000u};
  for (uint32_t i = 0; i < 6; ++i) w(0x504 + 4 * i, sprites[i]);
  gp0_ot_rank = 7;
  start(2, 0x100, 0, 0x01000401u);
  ASSERT_EQ(dma_gpu_linked_list_active(), 1);
  ASSERT_EQ(ws_ui_prepass_count, 2);
  EXPECT_EQ(gp0_ot_rank, 0) << "reset at the start, raised by the empty node";
  const WsUiRecord first = ws_ui_prepass[0], second = ws_ui_prepass[1];
  std::vector<uint8_t> snap(dma_snapshot_bytes());
  dma_snapshot_write(snap.data());

  ws_ui_prepass_clear();
  gp0_ot_rank = 9;
  ASSERT_EQ(dma_snapshot_read(snap.data(), static_cast<uint32_t>(snap.size())), 1);
  ASSERT_EQ(ws_ui_prepass_count, 2);
  for (const auto& [got, want] : {std::pair{ws_ui_prepass[0], first}, std::pair{ws_ui_prepass[1], second}}) {
    EXPECT_EQ(got.key, want.key);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.anchor_x, want.anchor_x);
    EXPECT_EQ(got.group, want.group);
    EXPECT_EQ(got.hash, want.hash);
  }
  EXPECT_EQ(gp0_ot_rank, static_cast<uint16_t>(gpu_linked_list.ot_rank));
  EXPECT_EQ(gpu_linked_list.ot_rank, 0);

  run(gpu_queue_cycles_to_event() + 200000);
  EXPECT_EQ(dma_gpu_linked_list_active(), 0);
  EXPECT_EQ(ws_ui_stale_why[2] + ws_ui_stale_why[3] + ws_ui_stale_why[4] + ws_ui_stale_why[5], 0u)
      << "the rest of the list validated against the walk";
  EXPECT_EQ(ws_ui_prepass_count, 2);
  EXPECT_EQ(gp0_ot_rank, 0xFFFF) << "none after the transfer";
  ws_ui_prepass_clear();
  gpu_ws_set_auto_ui_squash(0);
  ws_state_reset();
}

TEST_F(Dma, HostDrawRangeWalksWholeNodesWithoutTime) {
  psx_mod_memory_reset_session();
  const uint32_t base = psx_mod_gpu_dma_memory_alloc(64, 4);
  ASSERT_NE(base, 0u);
  const uint32_t list[] = {0x04000000u | ((base + 20) & 0xFFFFFFu), 0x200000FFu, 0, 0x00000010u,
                           0x00100000u, 0x00FFFFFFu};
  for (uint32_t i = 0; i < 6; ++i) w(base + 4 * i, list[i]);
  ASSERT_EQ(psx_mod_set_host_gpu_draw_range(0, base, 64), 1);
  uint64_t nodes0 = 0, words0 = 0, nodes1 = 0, words1 = 0;
  dma_debug_host_draw(&nodes0, &words0);
  const uint64_t before = psx_get_cycle_count();
  start(2, base, 0, 0x01000401u);
  dma_debug_host_draw(&nodes1, &words1);
  EXPECT_EQ(psx_get_cycle_count(), before);
  EXPECT_EQ(nodes1 - nodes0, 2u);
  EXPECT_EQ(words1 - words0, 6u);
  EXPECT_EQ(log_lines("gr draw_flat_triangle").size(), 1u);
  EXPECT_EQ(r(madr(2)), 0x00FFFFFFu);
  EXPECT_EQ(psx_mod_set_host_gpu_draw_range(0, base, 0), 1);
  psx_mod_memory_reset_session();
}

TEST_F(Dma, HostDrawRangeArgumentsAreChecked) {
  EXPECT_EQ(psx_mod_set_host_gpu_draw_range(2, 0x80800000u, 16), 0);
  EXPECT_EQ(psx_mod_set_host_gpu_draw_range(0, 0x80800000u, 6), 0);
  EXPECT_EQ(psx_mod_set_host_gpu_draw_range(0, 0x80800000u, 0), 1);
  EXPECT_EQ(psx_mod_set_host_gpu_draw_range(0, 0xC0000000u, 0), 0);
}

// ---- The walker on its own ----

struct FakeList {
  uint32_t mem[64] = {};
  std::vector<std::pair<uint32_t, uint32_t>> emitted;
  int completions = 0;
  int last_error = -1;
};

const DmaGpuLlOps kFakeOps = {
    nullptr,
    [](void* c, uint32_t a) { return static_cast<FakeList*>(c)->mem[(a / 4) & 63]; },
    nullptr,
    nullptr,
    [](void* c, uint32_t a, uint32_t w) { static_cast<FakeList*>(c)->emitted.push_back({a, w}); },
    [](void* c, int e) {
      ++static_cast<FakeList*>(c)->completions;
      static_cast<FakeList*>(c)->last_error = e;
    }};

TEST(DmaGpuLlWalker, EmptyNodeCompletesAfterOneCycleAndRanksIt) {
  FakeList list;
  list.mem[4] = 0x00FFFFFFu;
  DmaGpuLl walk{};
  dma_gpu_ll_start(&walk, 0x10, kDmaGpuLlStepLimit);
  EXPECT_EQ(dma_gpu_ll_cycles_to_event(&walk), 1u);
  dma_gpu_ll_advance(&walk, 1, &kFakeOps, &list);
  EXPECT_EQ(walk.active, 0);
  EXPECT_EQ(walk.ot_rank, 0);
  EXPECT_EQ(list.completions, 1);
  EXPECT_EQ(list.last_error, 0);
  EXPECT_EQ(dma_gpu_ll_cycles_to_event(&walk), 0xFFFFFFFFu);
}

TEST(DmaGpuLlWalker, NodeOfThreeWordsCostsFourCyclesInOrder) {
  FakeList list;
  list.mem[4] = 0x03FFFFFFu;
  list.mem[5] = 0xA;
  list.mem[6] = 0xB;
  list.mem[7] = 0xC;
  DmaGpuLl walk{};
  dma_gpu_ll_start(&walk, 0x10, kDmaGpuLlStepLimit);
  dma_gpu_ll_advance(&walk, 3, &kFakeOps, &list);
  EXPECT_EQ(walk.active, 1);
  EXPECT_EQ(list.emitted.size(), 2u);
  dma_gpu_ll_advance(&walk, 1, &kFakeOps, &list);
  EXPECT_EQ(walk.active, 0);
  const std::vector<std::pair<uint32_t, uint32_t>> want = {{0x14, 0xA}, {0x18, 0xB}, {0x1C, 0xC}};
  EXPECT_EQ(list.emitted, want);
  EXPECT_EQ(walk.words, 4u);
  EXPECT_EQ(walk.nodes, 1u);
}

TEST(DmaGpuLlWalker, ImpossiblePhaseEndsWithAnError) {
  FakeList list;
  DmaGpuLl walk{};
  dma_gpu_ll_start(&walk, 0x10, kDmaGpuLlStepLimit);
  walk.phase = 7;
  dma_gpu_ll_advance(&walk, 1, &kFakeOps, &list);
  EXPECT_EQ(walk.active, 0);
  EXPECT_EQ(walk.error, 1);
  EXPECT_EQ(list.last_error, 1);
}

}  // namespace
