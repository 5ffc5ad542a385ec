// The standard menu over a guest picture in a real window: our colour-bars
// program runs on the headless driver, its displayed frame is letterboxed into
// 640 x 480 as the software presenter shows it, the menu is drawn over it by
// the software renderer, the frame goes to a window through the SDL layer,
// the on-screen display draws a message on top, and the window's pixels must
// equal the checked-in golden image (whose pixels check_menu_golden.py
// checks against colours worked out by hand).
#include <gtest/gtest.h>

#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "headless_driver.h"
#include "menu/host_osd.h"
#include "menu/zelvar_runtime_ui.h"
#include "sdl/psx_sdl.h"

namespace {

constexpr int kW = 640, kH = 480;

int get_value(void*, const ZelvarRuntimeUiItem* item, int* out) {
  *out = item->min;
  return 1;
}

TEST(MenuPicture, StandardMenuAndMessageOverColourBars) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (make test runs one)";
  KtbRunOptions opt;
  opt.rom_path = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/colour_bars.rom";
  opt.max_cycles = 400'000'000;
  const KtbRunResult r = ktb_run_rom(opt);
  ASSERT_EQ(r.outcome, KtbOutcome::kBreak) << r.reason;
  ASSERT_EQ(r.break_code, 1);

  // The displayed 320 x 224 picture, doubled and centred in 640 x 480.
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  ASSERT_EQ(info.width, 320);
  ASSERT_EQ(info.height, 224);
  std::vector<uint32_t> frame(static_cast<size_t>(kW) * kH, 0xFF000000u);
  for (int y = 0; y < 224; ++y)
    for (int x = 0; x < 320; ++x) {
      const uint32_t c = gpu_display_pixel_argb(&info, x, y) | 0xFF000000u;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) frame[(16 + 2 * y + dy) * kW + 2 * x + dx] = c;
    }

  ZelvarRuntimeUiStandardDesc d{};
  d.base.title = "Game menu";
  d.base.get = get_value;
  d.base.theme = "psx";
  d.features = (1ull << 22) - 1;
  d.view_modes = 6;
  ZelvarRuntimeUi* ui = zelvar_runtime_ui_create_standard(&d);
  ASSERT_NE(ui, nullptr);
  zelvar_runtime_ui_open(ui);
  zelvar_runtime_ui_render_argb8888(ui, frame.data(), kW, kH, kW * 4);
  zelvar_runtime_ui_destroy(ui);

  ASSERT_TRUE(psx_sdl_init_video()) << psx_sdl_error();
  PsxSdlWindow* window = psx_sdl_create_window("menu picture", kW, kH, 0);
  ASSERT_NE(window, nullptr) << psx_sdl_error();
  PsxSdlRenderer* renderer = psx_sdl_create_renderer(window);
  ASSERT_NE(renderer, nullptr) << psx_sdl_error();
  PsxSdlTexture* texture = psx_sdl_create_streaming_texture(renderer, kW, kH);
  ASSERT_NE(texture, nullptr) << psx_sdl_error();
  psx_sdl_set_texture_scale_nearest(texture, true);
  ASSERT_TRUE(psx_sdl_update_texture(texture, nullptr, frame.data(), kW * 4));
  psx_sdl_render_clear_black(renderer);
  psx_sdl_render_texture(renderer, texture, nullptr, nullptr);
  host_osd_push("Saved slot 3", 60000);
  host_osd_draw_sdl(renderer);
  std::vector<uint32_t> shot;
  int w = 0, h = 0;
  ASSERT_TRUE(psx_sdl_render_read_pixels(renderer, &shot, &w, &h));
  psx_sdl_render_present(renderer);
  psx_sdl_destroy_texture(texture);
  psx_sdl_destroy_renderer(renderer);
  psx_sdl_destroy_window(window);
  psx_sdl_quit();
  ASSERT_EQ(w, kW);
  ASSERT_EQ(h, kH);

  // The shot is kept beside the build for check_menu_golden.py --update.
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < shot.size(); ++i) {
    rgb[3 * i] = static_cast<unsigned char>(shot[i] >> 16);
    rgb[3 * i + 1] = static_cast<unsigned char>(shot[i] >> 8);
    rgb[3 * i + 2] = static_cast<unsigned char>(shot[i]);
  }
  ASSERT_TRUE(stbi_write_png(MENU_PICTURE_SHOT, w, h, 3, rgb.data(), w * 3));

  int gw = 0, gh = 0, gn = 0;
  unsigned char* golden = stbi_load(MENU_PICTURE_GOLDEN, &gw, &gh, &gn, 3);
  ASSERT_NE(golden, nullptr) << MENU_PICTURE_GOLDEN;
  ASSERT_EQ(gw, w);
  ASSERT_EQ(gh, h);
  int differ = 0, first = -1;
  for (size_t i = 0; i < rgb.size(); ++i)
    if (rgb[i] != golden[i]) {
      if (first < 0) first = static_cast<int>(i / 3);
      ++differ;
    }
  stbi_image_free(golden);
  EXPECT_EQ(differ, 0) << "first differing pixel at (" << first % w << ", " << first / w
                       << "); the shot is " MENU_PICTURE_SHOT;
}

}  // namespace
