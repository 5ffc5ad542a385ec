// A texture-bank packet through the GPU and the OpenGL renderer: the
// triangle drawn from a bank holds the same pixels as the same triangle drawn
// from the same texels uploaded to VRAM (a 15-bit texture page).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "core/mod_memory.h"
#include "gpu/gpu.h"
#include "gpu/gpu_core_link.h"
#include "gpu/gpu_render.h"
#include "mods/runtime/mod_core_link.h"
#include "mods/runtime/mod_services.h"
#include "mods/runtime/mod_texture_banks.h"
#include "render/gl/gl_gpu_link.h"
#include "render/gl/gl_host_link.h"
#include "render/gl/gl_renderer.h"
#include "render/sw/sw_gpu_link.h"
#include "sdl/psx_sdl.h"
#include "support/test_files.h"

namespace {

constexpr int kSize = 16;

// The batch policy's questions to the banks: (bank selected, mask check,
// blend mode) of the last textured draw.
int g_asked[3] = {-1, -1, -1};
int g_asks = 0;
int batchable_spy(int textured, int mask_check, int blend_mode) {
  g_asked[0] = textured;
  g_asked[1] = mask_check;
  g_asked[2] = blend_mode;
  ++g_asks;
  return mod_texture_bank_batchable(textured, mask_check, blend_mode);
}

void gp0(uint32_t word, uint32_t source = 0) {
  gpu_set_gp0_source(source);
  gpu_write_gp0(word);
}

// The shaded textured triangle (0x34) covering the texture's upper left half,
// at (x, 0), 15-bit direct texels from the page at page_x; `bank` in the
// colour bytes the GPU ignores. A bank stands in for VRAM from (0, 0), so a
// bank packet's page is the first. When `arena` is given the packet is
// written there and fed from there.
void triangle(int x, uint16_t bank, uint32_t arena, uint32_t page_x) {
  const uint32_t page = (page_x / 64) | (2u << 7);
  const uint32_t words[9] = {0x34808080u,
                             static_cast<uint32_t>(x),
                             0,
                             (static_cast<uint32_t>(bank & 0xFF) << 24) | 0x808080u,
                             static_cast<uint32_t>(x + kSize),
                             (page << 16) | (kSize - 1),
                             (static_cast<uint32_t>(bank >> 8) << 24) | 0x808080u,
                             static_cast<uint32_t>(kSize) << 16 | static_cast<uint32_t>(x),
                             static_cast<uint32_t>(kSize - 1) << 8};
  for (int k = 0; k < 9; ++k) {
    if (arena) psx_host_write_word(arena + 4 * k, words[k]);
    gp0(words[k], arena ? arena + 4 * k : 0);
  }
  gpu_queue_catch_up();
}

TEST(TextureBankDraw, ABankPacketDrawsTheTexelsOfTheSamePictureInVram) {
  test_files::TempDir dir("bank_draw");
  test_files::write_file(dir.path() / "bios.rom", std::string(512 * 1024, '\0'));
  memory_init((dir.path() / "bios.rom").c_str());
  psx_mod_memory_begin_session(1);
  gpu_core_link_install();
  sw_gpu_link_install();
  gpu_init();
  if (!psx_sdl_init_video()) GTEST_SKIP() << "no X server";
  psx_sdl_gl_set_core_attributes(3, 3, true, 8);
  PsxSdlWindow* window = psx_sdl_create_window("bank", 320, 240, PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIDDEN);
  if (!window) GTEST_SKIP() << "no OpenGL window";
  GL_BACKEND.init(gpu_get_vram());
  GL_BACKEND.set_scale(1);
  ASSERT_NE(gl_renderer_init_context(window), 0);
  gl_gpu_link_install();
  gr_set_backend(1);
  mod_core_link_install();
  static GlHostLink link = kGlAbsentHostLink;
  link.mod_texture_bank_pixels = mod_texture_bank_pixels;
  link.mod_texture_bank_batchable = batchable_spy;
  gl_host_link_install(&link);

  std::vector<uint16_t> texels(kSize * kSize);
  for (int i = 0; i < kSize * kSize; ++i)
    texels[i] = static_cast<uint16_t>(0x8000u | ((i * 37) & 0x7FFF) | 1);  // never 0 (transparent)
  gp0(0xE3000000u);                         // draw area from (0, 0)
  gp0(0xE4000000u | (511u << 10) | 1023u);  // to (1023, 511)
  gp0(0xE5000000u);                         // offset 0
  gp0(0xA0000000u);
  gp0((0u << 16) | 512u);
  gp0((static_cast<uint32_t>(kSize) << 16) | kSize);
  for (int i = 0; i < kSize * kSize; i += 2) gp0(texels[i] | (static_cast<uint32_t>(texels[i + 1]) << 16));
  gpu_queue_catch_up();

  ASSERT_EQ(psx_mod_define_texture_bank(0x0102, kSize, kSize, texels.data()), 1);
  const uint32_t arena = psx_mod_alloc_texture_packet_memory(64, 16);
  ASSERT_NE(arena, 0u);
  triangle(0, 0, 0, 512);  // from VRAM at (512, 0)
  EXPECT_GT(g_asks, 0) << "the textured batch asks the banks";
  EXPECT_EQ(g_asked[0], 0) << "no bank selected for a VRAM draw";
  EXPECT_EQ(g_asked[2], -1) << "an opaque draw";
  triangle(100, 0x0102, arena, 0);  // from the bank
  EXPECT_EQ(g_asked[0], 1) << "the bank is selected";
  EXPECT_EQ(g_asked[1], 0);
  EXPECT_EQ(gl_renderer_texture_bank_resident(0x0102), 1);

  std::vector<uint16_t> plain(kSize * kSize), banked(kSize * kSize);
  ASSERT_NE(gl_renderer_fbo_peek(0, 0, kSize, kSize, plain.data()), 0);
  ASSERT_NE(gl_renderer_fbo_peek(100, 0, kSize, kSize, banked.data()), 0);
  int drawn = 0;
  for (uint16_t p : plain) drawn += p != 0;
  EXPECT_GT(drawn, kSize * kSize / 3) << "the plain triangle was drawn";
  EXPECT_EQ(plain, banked);

  gl_host_link_install(nullptr);
  gl_renderer_shutdown();
  psx_sdl_destroy_window(window);
  gr_set_backend(0);
  mod_texture_banks_reset_session();
}

}  // namespace
