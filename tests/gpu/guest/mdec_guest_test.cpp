// Our guest programs that drive the DMA controller and the MDEC the way a
// game does, run end to end through the test BIOS back end and the
// interpreter; the host then checks what reached VRAM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gpu/dma_media_jobs.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/mdec.h"
#include "gpu/recording_backend.h"
#include "headless_driver.h"

namespace {

const std::string kGuestDir = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/";

// The devices the session start brings up besides those the driver starts.
void start_dma_and_mdec(CPUState*, void*) {
  dma_init();
  mdec_init();
  gr_use_table(&gpu_test::kRecordingBackend);
  gpu_test::log_sink().clear();
}

struct Rgb5 {
  int r, g, b;
};

// "W H" then one line of "r,g,b" 5-bit triples per row.
std::vector<std::vector<Rgb5>> read_reference(const std::string& path, int* w, int* h) {
  std::ifstream in(path);
  in >> *w >> *h;
  std::vector<std::vector<Rgb5>> rows(static_cast<size_t>(*h));
  for (auto& row : rows)
    for (int x = 0; x < *w; ++x) {
      Rgb5 p{};
      char c1 = 0, c2 = 0;
      in >> p.r >> c1 >> p.g >> c2 >> p.b;
      row.push_back(p);
    }
  if (!in) rows.clear();
  return rows;
}

TEST(GpuGuestPrograms, MdecStreamDecodedByDmaMatchesTheReferencePicture) {
  KtbRunOptions opt;
  opt.rom_path = kGuestDir + "mdec_dma.rom";
  opt.max_cycles = 400000000ull;
  opt.after_init = start_dma_and_mdec;
  const KtbRunResult r = ktb_run_rom(opt);
  ASSERT_EQ(r.outcome, KtbOutcome::kBreak) << r.reason;
  ASSERT_EQ(r.break_code, 1) << "failing step: " << ktb_cpu()->gpr[2];

  int w = 0, h = 0;
  const auto ref = read_reference(kGuestDir + "mdec_dma.reference", &w, &h);
  ASSERT_FALSE(ref.empty());
  const uint16_t* vram = gpu_get_vram();
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint16_t px = vram[y * 1024 + x];
      const Rgb5& want = ref[y][x];
      const int d[] = {std::abs((px & 31) - want.r), std::abs((px >> 5 & 31) - want.g),
                       std::abs((px >> 10 & 31) - want.b)};
      for (int v : d) worst = std::max(worst, v);
      ASSERT_EQ(px & 0x8000, 0) << x << "," << y;
    }
  EXPECT_LE(worst, 1);
  // Each macroblock reached the renderer as one 16x16 upload.
  const std::vector<std::string> uploads = gpu_test::log_lines("gr vram_transfer_in");
  const std::vector<std::string> want = {
      "gr vram_transfer_in 0 0 16 16", "gr vram_transfer_in 0 16 16 16",
      "gr vram_transfer_in 16 0 16 16", "gr vram_transfer_in 16 16 16 16"};
  EXPECT_EQ(uploads, want);
  EXPECT_GT(mdec_get_decode_count(), 0u);
}

}  // namespace
