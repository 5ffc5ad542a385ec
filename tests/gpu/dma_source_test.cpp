// The DMA source timing model: selection, the machines' credit and costs,
// the CPU hold of burst transfers, the read wait of block uploads, stop
// writes, the linked-list profile, ordering-table clears, and the wire.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/env_switch.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "gpu/dma_internal.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/dma_source.h"
#include "gpu/gpu.h"
#include "gpu/gpu_test_util.h"
#include "gpu/mdec.h"

namespace {

constexpr uint32_t kDpcr = 0x1F8010F0u;
constexpr uint32_t kDicr = 0x1F8010F4u;
uint32_t madr(int ch) { return 0x1F801080u + 16u * ch; }
uint32_t bcr(int ch) { return madr(ch) + 4; }
uint32_t chcr(int ch) { return madr(ch) + 8; }

void set_env(const char* name, const char* value) {
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

void choose(const char* gpu, const char* otc = nullptr, const char* route = "route.psxrpl") {
  set_env("PSX_GPU_DMA_MODEL", gpu);
  set_env("PSX_INPUT_ROUTE_DMA_MODEL", otc);
  set_env("PSX_CD_DMA_MODEL", nullptr);
  set_env("PSX_INPUT_ROUTE_FILE", route);
  set_env("PSX_MDEC_SOURCE_MODEL", nullptr);
  psx::env_cache_reset_for_tests();
}

DmaSourceMachine row(int r) {
  DmaSourceState s{};
  dma_source_get_state(&s);
  return s.rows[r];
}

class DmaSource : public ::testing::Test {
 protected:
  void SetUp() override {
    choose("refcore-2.2.2-bounded-linked-list", "refcore-2.2.2-otc");
    gpu_test::gpu_script_reset();
    dma_init();
    mdec_init();
    g_psx_render_pass_active = 0;
    g_psx_guest_time_frozen = 0;
  }
  void TearDown() override {
    choose(nullptr, nullptr, nullptr);
    gpu_test::gpu_script_reset();
    dma_init();
  }
  static void w(uint32_t a, uint32_t v) { psx_write_word(a, v); }
  static uint32_t r(uint32_t a) { return psx_read_word(a); }
  static void run(uint32_t n) {
    psx_advance_cycles(n);
    psx_devices_service_to_now();
  }
};

TEST(DmaSourceSelection, RefusalsAndTheOwnModel) {
  gpu_test::gpu_script_reset();
  struct Case {
    const char *gpu, *otc, *route, *line;
  } cases[] = {
      {"refcore-2.2.2-vram-upload", nullptr, nullptr, "\\[dma-model\\] invalid source GPU model or missing route"},
      {"refcore-2.2.2-quad", nullptr, "r", "\\[dma-model\\] invalid source GPU model or missing route"},
      {nullptr, "refcore-2.2.2", "r", "\\[dma-model\\] invalid source OTC model or missing route"},
  };
  for (const Case& c : cases) {
    choose(c.gpu, c.otc, c.route);
    EXPECT_EXIT(dma_init(), ::testing::ExitedWithCode(2), c.line);
  }
  set_env("PSX_CD_DMA_MODEL", "refcore-2.2.3");
  psx::env_cache_reset_for_tests();
  EXPECT_EXIT(dma_init(), ::testing::ExitedWithCode(2), "invalid source CD model or missing route");
  // Empty values select nothing: the own model, DPCR at its reset value.
  choose("", "", nullptr);
  dma_init();
  EXPECT_EQ(dma_src_active(), 0);
  EXPECT_EQ(dsm_flags(), 0u);
  EXPECT_EQ(psx_read_word(kDpcr), 0x07654321u);
  choose("refcore-2.2.2-vram-upload");
  dma_init();
  EXPECT_EQ(dma_src_active(), 1);
  EXPECT_EQ(dsm_flags(), 0x11u);  // upload and SPU models
  EXPECT_EQ(psx_read_word(kDpcr), 0u);
  choose(nullptr, nullptr, nullptr);
}

TEST_F(DmaSource, SpuWordsSpendTheCreditAndContinueOnEdges) {
  EXPECT_EQ(dsm_flags(), 0x1Au);  // linked list, OTC and SPU models
  w(kDpcr, 0x0FEDCBA9u);
  for (uint32_t i = 0; i < 10; ++i) psx_write_word(0x3000 + 4 * i, 0x11110000u + i);
  w(madr(4), 0x3000);
  w(bcr(4), 0x0001000Au);
  w(chcr(4), 0x01000201u);  // sync mode 1 (not a burst): the CPU goes on
  DmaSourceMachine m = row(kDsmSpu);
  EXPECT_EQ(m.running, 1u);
  EXPECT_EQ(m.words_left, 8u);  // 2 words moved at 48 each
  EXPECT_EQ(m.credit, 64 - 96);
  EXPECT_EQ(m.halts_cpu, 0u);
  // The rest moves on later edges; the channel completes after 480 cycles of
  // credit in all.
  for (int i = 0; i < 10 && (r(chcr(4)) & 0x01000000u); ++i) run(128);
  EXPECT_EQ(r(chcr(4)) & 0x01000000u, 0u);
  EXPECT_EQ(row(kDsmSpu).running, 0u);
  EXPECT_EQ(r(madr(4)), 0x3000u + 40u);
}

TEST_F(DmaSource, BurstHoldsTheCpuInEdgeSteps) {
  w(kDpcr, 0x0FEDCBA9u);
  w(madr(4), 0x4000);
  w(bcr(4), 256);
  const uint64_t before = psx_get_cycle_count();
  w(chcr(4), 0x01000001u);  // sync mode 0, no chopping: a burst
  // The store returned only after the transfer (256 x 48 cycles of credit).
  EXPECT_EQ(row(kDsmSpu).running, 0u);
  EXPECT_EQ(r(chcr(4)) & 0x01000000u, 0u);
  const uint64_t held = psx_get_cycle_count() - before;
  EXPECT_GE(held, 256u * 48 - 64);
  EXPECT_EQ(psx_get_cycle_count() % 128, 0u);
  EXPECT_EQ(dma_cpu_source_halted(), 0);
}

TEST_F(DmaSource, ListNodeOutsideTheBoundedProfileStops) {
  w(kDpcr, 0x0FEDCBA9u);
  psx_write_word(0x5000, 0x01FFFFFFu);  // one word, end of list
  psx_write_word(0x5004, 0x28000000u);  // a flat quad
  w(madr(2), 0x5000);
  w(bcr(2), 0);
  EXPECT_EXIT(w(chcr(2), 0x01000401u), ::testing::ExitedWithCode(2),
              "\\[dma-model\\] source GPU linked list: command outside the bounded profile");
  // State words are in the profile: a header of 15 cycles, an empty node of 10.
  psx_write_word(0x5004, 0xE1000005u);
  psx_write_word(0x5008, 0x00FFFFFFu);
  psx_write_word(0x6000, 0x00005008u);  // an empty node first
  w(madr(2), 0x6000);
  w(chcr(2), 0x01000401u);
  const DmaSourceMachine m = row(kDsmLl);
  EXPECT_EQ(m.running, 0u);
  EXPECT_EQ(m.node_count, 2u);  // two empty nodes, then the end
  EXPECT_EQ(r(chcr(2)) & 0x01000000u, 0u);
  EXPECT_EQ(dma_gpu_linked_list_active(), 0);
  EXPECT_EXIT(
      {
        w(madr(2), 0x6000);
        w(chcr(2), 0x01000400u);
      },
      ::testing::ExitedWithCode(2), "source GPU linked list: direction to RAM");
}

TEST_F(DmaSource, OrderingTableClearWaitsForItsTrigger) {
  w(kDpcr, 0x0FEDCBA9u);
  for (uint32_t a = 0xF0; a <= 0x104; a += 4) psx_write_word(a, 0xDEADBEEFu);
  w(madr(6), 0x100);
  w(bcr(6), 3);
  w(chcr(6), 0x01000002u);  // no trigger: the machine waits
  EXPECT_EQ(row(kDsmOtc).running, 1u);
  EXPECT_EQ(row(kDsmOtc).held, 1u);
  EXPECT_EQ(psx_read_word(0x100), 0xDEADBEEFu);
  EXPECT_EQ(r(chcr(6)), 0x01000002u);
  w(chcr(6), 0x11000002u);  // the trigger, while it runs
  run(128);
  EXPECT_EQ(psx_read_word(0x100), 0xFCu);
  EXPECT_EQ(psx_read_word(0xFC), 0xF8u);
  EXPECT_EQ(psx_read_word(0xF8), 0xFFFFFFu);
  EXPECT_EQ(psx_read_word(0xF4), 0xDEADBEEFu);
  EXPECT_EQ(r(madr(6)), 0x100u);  // MADR is not changed
  EXPECT_EQ(r(chcr(6)) & 0x01000000u, 0u);
  // Offset 12 is a second address of CHCR in this mode.
  EXPECT_EQ(r(madr(6) + 12), r(chcr(6)));
}

TEST_F(DmaSource, StopWriteDrainsWithoutCompletion) {
  w(kDpcr, 0x0FEDCBA9u);
  w(kDicr, 0x007F0000u);  // every channel flags, master off
  w(madr(4), 0x7000);
  w(bcr(4), 0x00020100u);  // two blocks of 256 words, sync mode 1
  w(chcr(4), 0x01000201u);
  ASSERT_EQ(row(kDsmSpu).running, 1u);
  run(256);
  const uint32_t left = row(kDsmSpu).words_left;
  EXPECT_GT(left, 0u);
  w(chcr(4), 0x00000201u);  // stop
  const DmaSourceMachine m = row(kDsmSpu);
  EXPECT_EQ(m.running, 0u);
  EXPECT_EQ(r(kDicr) & 0x7F000000u, 0u);  // no flag
  // 2048 cycles at 48 a word: 43 words moved by the drain.
  EXPECT_EQ(m.cursor, 0x7000u + 4 * (256 - left + 43));
  EXPECT_EQ(r(madr(4)) & 0xFFFFFF, 0x7000u);  // sync mode 1 moves MADR only at block ends
}

TEST_F(DmaSource, WireRoundTripsAndRefusesWhatTheModelCannotHold) {
  w(kDpcr, 0x0FEDCBA9u);
  w(madr(4), 0x3000);
  w(bcr(4), 0x00010040u);
  w(chcr(4), 0x01000201u);
  run(40);
  std::vector<uint8_t> a(dma_src_wire_bytes()), b(a.size());
  ASSERT_EQ(a.size(), 296u);
  dma_src_wire_write(a.data());
  EXPECT_EQ(dma_src_perturb("ll.credit"), 1);
  EXPECT_EQ(dma_src_perturb("spu.served_until"), 1);
  EXPECT_EQ(dma_src_perturb("wait.live"), 1);
  EXPECT_EQ(dma_src_perturb("ll.creditt"), 0);
  EXPECT_EQ(dma_src_perturb("gpu.credit"), 0);
  EXPECT_EQ(dma_src_perturb(nullptr), 0);
  dma_src_wire_write(b.data());
  EXPECT_NE(a, b);
  ASSERT_EQ(dma_src_wire_read(a.data(), a.size()), 1);
  dma_src_wire_write(b.data());
  EXPECT_EQ(a, b);
  EXPECT_EQ(dma_src_wire_read(a.data(), 295), 0);
  const auto put = [](std::vector<uint8_t>& v, std::size_t at, uint32_t x) { std::memcpy(&v[at], &x, 4); };
  struct Bad {
    const char* what;
    std::size_t at;
    uint32_t value;
  } cases[] = {{"wait of 201", 280, 201},
               {"credit -2049", 40 * kDsmSpu + 28, static_cast<uint32_t>(-2049)},
               {"served after the clock", 40 * kDsmSpu + 32, 0xFFFFFFFFu},
               {"cursor beyond 24 bits", 40 * kDsmSpu + 4, 0x1000000u},
               {"halting while stopped", 40 * kDsmCd + 1, 1},
               {"a CD row running without its model", 40 * kDsmCd, 1}};
  for (const Bad& c : cases) {
    std::vector<uint8_t> bad = a;
    if (c.at % 4 == 1 || c.at % 40 == 0) bad[c.at] = static_cast<uint8_t>(c.value);
    else put(bad, c.at, c.value);
    EXPECT_EQ(dma_src_wire_read(bad.data(), bad.size()), 0) << c.what;
    dma_src_wire_write(b.data());
    EXPECT_EQ(a, b) << c.what;
  }
}

}  // namespace

namespace {

TEST(DmaSourceUpload, BlocksOfAnUploadAndTheCpuReadWait) {
  choose("refcore-2.2.2-vram-upload");
  gpu_test::gpu_script_reset();
  dma_init();
  psx_write_word(0x1F8010F0u, 0x0FEDCBA9u);
  // The GPU expects a 16 x 16 upload: 128 words.
  for (uint32_t word : {0xA0000000u, 0x00000000u, 0x00100010u}) psx_write_word(0x1F801810u, word);
  // Time for the GPU's FIFO to pay for the set-up (its data words then pass
  // at once).
  psx_advance_cycles(128);
  psx_devices_service_to_now();
  ASSERT_EQ(gpu_dma_vram_upload_words(), 128u);
  for (uint32_t i = 0; i < 128; ++i) psx_write_word(0x8000 + 4 * i, 0x7FFF0000u + i);
  psx_write_word(madr(2), 0x8000);
  psx_write_word(bcr(2), 0x00100008u);  // 16 blocks of 8 words
  psx_write_word(chcr(2), 0x01000201u);
  EXPECT_EQ(row(kDsmUpload).running, 1u);
  EXPECT_EQ(dma_cpu_read_penalty(), 7u);  // size - 1 while the GPU takes the words
  for (int i = 0; i < 40 && row(kDsmUpload).running; ++i) {
    psx_advance_cycles(128);
    psx_devices_service_to_now();
  }
  EXPECT_EQ(row(kDsmUpload).running, 0u);
  EXPECT_EQ(row(kDsmUpload).node_count, 16u);
  EXPECT_EQ(dma_cpu_read_penalty(), 0u);
  EXPECT_EQ(gpu_dma_vram_upload_words(), 0u);
  // A block upload larger than the GPU expects is refused.
  EXPECT_EXIT(psx_write_word(chcr(2), 0x01000201u), ::testing::ExitedWithCode(2),
              "\\[dma-model\\] source GPU upload: the GPU is not expecting this many VRAM words");
  choose(nullptr, nullptr, nullptr);
}

}  // namespace
