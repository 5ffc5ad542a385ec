// Our colour-bars guest program drawn by the emulated GPU and shown through
// the host frame's software presentation in a real window: a screenshot of
// the presented picture matches the expected one, letterboxed as a 224-line
// picture is.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "headless_driver.h"
#include "host/session/host_frame.h"
#include "host/session/host_hooks.h"
#include "host/host_test_util.h"
#include "host/present/present_ring.h"
#include "host/startup/start_choices.h"
#include "host/present/sw_present.h"
#include "video/host_video_settings.h"
#include "host/present/video_output.h"
#include "host/video_test_util.h"
#include "sdl/psx_sdl.h"

namespace {

std::string s_shot_path;
uint64_t s_shot_frame = 0;

// Asks for a screenshot once the program has had time to draw.
void request_shot_hook() {
  if (s_shot_frame == 0 && s_frame_count >= 45) {
    s_shot_frame = s_frame_count;
    present_shot_request(s_shot_path.c_str());
  }
}

void install_host_frame(CPUState*, void*) { gpu_set_vblank_callback(sdl_vblank_present); }

TEST(GuestPicture, ColourBarsAndASpriteInAWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (make test runs one)";
  host_test::TempDir dir;
  s_shot_path = (dir / "shot.png").string();
  g_headless = 0;
  g_hidden_window = 0;
  g_video_aa = 0;
  g_video_renderer = 0;  // the software presentation
  testing::internal::CaptureStdout();
  ASSERT_EQ(host_video_open(-1, "colour bars", nullptr), kHostVideoContinue);
  testing::internal::GetCapturedStdout();
  mod_register_frame_hook(request_shot_hook);

  KtbRunOptions opt;
  opt.rom_path = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/colour_bars.rom";
  opt.max_cycles = 400'000'000;
  opt.after_init = install_host_frame;
  const KtbRunResult r = ktb_run_rom(opt);
  ASSERT_EQ(r.outcome, KtbOutcome::kBreak) << r.reason;
  ASSERT_EQ(r.break_code, 1);
  ASSERT_GE(s_frame_count, 90u);

  // The rasteriser drew what the program asked for?
  const uint16_t* vram = gpu_get_vram();
  const bool drawn = vram[10 * 1024 + 20] != 0 && vram[(80 + 4) * 1024 + 128 + 4] != vram[10 * 1024 + 140];
  if (!drawn) host_video_teardown();
  ASSERT_TRUE(drawn) << "the bars and the sprite did not reach VRAM";

  ASSERT_NE(s_shot_frame, 0u);
  ASSERT_EQ(present_shot_ok(), 1);
  // KESTRALON_KEEP_SHOT names a file to keep the screenshot in (for a look).
  if (const char* keep = std::getenv("KESTRALON_KEEP_SHOT"))
    host_test::write_file(keep, host_test::read_file(s_shot_path));
  int w = 0, h = 0, n = 0;
  unsigned char* rgb = stbi_load(s_shot_path.c_str(), &w, &h, &n, 3);
  ASSERT_NE(rgb, nullptr);
  const double k = static_cast<double>(h) / 480.0;
  auto at = [&](double lx, double ly) {
    const unsigned char* p = rgb + (static_cast<size_t>(ly * k) * static_cast<size_t>(w) +
                                    static_cast<size_t>(lx * k)) * 3;
    return 0xFF000000u | (p[0] << 16) | (p[1] << 8) | p[2];
  };
  EXPECT_EQ(at(100, 5), 0xFF000000u) << "letterbox above";
  EXPECT_EQ(at(100, 474), 0xFF000000u) << "letterbox below";
  int bad = 0;
  for (int py = 2; py < 224; py += 7)
    for (int px = 3; px < 320; px += 5) {
      const uint32_t got = at(px * 2 + 1, 16 + py * 2 + 1);
      if (host_test::argb_distance(got, host_test::expected_argb(px, py)) > 8) ++bad;
    }
  stbi_image_free(rgb);
  EXPECT_EQ(bad, 0);
  host_video_teardown();
  psx_sdl_quit();
}

}  // namespace
