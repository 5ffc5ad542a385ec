// The game window and video output: window size, the window-open scale, the
// back-end lines, the SDL start refusal, and (under an X server) a window
// that shows a guest picture through the software presentation.
#include <ostream>
#include <gtest/gtest.h>

#include <stb_image.h>

#include <cstdlib>
#include <string>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/session/host_frame.h"
#include "host/present/host_present.h"
#include "host/host_test_util.h"
#include "host/present/present_ring.h"
#include "host/private_x_server.h"
#include "host/startup/start_choices.h"
#include "host/startup/start_refusals.h"
#include "host/startup/startup_state.h"
#include "host/present/sw_present.h"
#include "video/host_video_settings.h"
#include "host/present/video_output.h"
#include "host/video_test_util.h"
#include "menu/host_osd.h"
#include "render/gl/gl_gpu_link.h"
#include "render/vk/vk_gpu_link.h"
#include "sdl/psx_sdl.h"

namespace {

// Follows video output from the settings to the picture on screen. The first suites check the
// arithmetic of window size and scale and the lines printed while a back end, window mode or
// refusal is chosen. The WindowTest suite then opens a real window, presents a known picture and
// compares pixels, read back through a screenshot request or from the X server's root window.
// Settings, window and renderer are process-wide, so fixtures reset them, and open() has to come
// before a present.
struct SizeCase {
  int bw, bh, setting, num, den, w, h;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.bw << "x" << c.bh << " setting " << c.setting << " " << c.num << ":" << c.den;
}

class WindowSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WindowSize, FollowsTheUsableArea) {
  const SizeCase c = GetParam();
  int w = 0, h = 0;
  host_video_window_size(c.bw, c.bh, c.setting, c.num, c.den, &w, &h);
  EXPECT_EQ(w, c.w);
  EXPECT_EQ(h, c.h);
}

// With setting 0 the height is a whole multiple of 240 lines, 3 x 240 = 720 for instance, and the
// width follows from the aspect. A width setting is cut to the usable area in both directions: 500
// lines allow 500 x 4 / 3 = 666 pixels, and 666 x 3 / 4 gives 499 after rounding down. With
// unknown bounds there is nothing to cut to, so 1000 stays and gives 750.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowSize,
    ::testing::Values(SizeCase{1920, 1000, 0, 4, 3, 640, 480},   // k = 2
                      SizeCase{2560, 1400, 0, 4, 3, 960, 720},   // k = 3
                      SizeCase{1920, 1080, 500, 4, 3, 640, 480}, // a width of 500 still opens 640
                      SizeCase{800, 1400, 1000, 4, 3, 800, 600}, // narrower area
                      SizeCase{1920, 500, 1000, 4, 3, 666, 499}, // lower area
                      SizeCase{0, 0, 0, 4, 3, 640, 480},         // bounds unknown
                      SizeCase{0, 0, 1000, 4, 3, 1000, 750},
                      SizeCase{3840, 2160, 0, 16, 9, 2560, 1440}));

class WindowOpenScale : public ::testing::Test {
 protected:
  // Reset on both sides: these tests need the defaults, and later suites must not inherit a
  // changed scale.
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    // In thousandths: 1000 is no supersampling, 2500 is 2.5 times.
    g_video_ss_milli = 1000;
    g_video_ss_disable_at_lines = 0;
    g_video_match_max_lines = 0;
    g_video_ref_lines = 240;
    g_video_mod_supersample_chosen = 0;
  }
};

TEST_F(WindowOpenScale, MatchDisplay) {
  // -1 follows the display: 2160 lines / 240 reference lines = 9.
  EXPECT_EQ(host_video_window_open_scale(-1, 2160), 9);
  g_video_match_max_lines = 1080;
  EXPECT_EQ(host_video_window_open_scale(-1, 2160), 5);  // 4.5 taken upwards
}

TEST_F(WindowOpenScale, SupersamplingDroppedOnTallDisplays) {
  g_video_ss_milli = 4000;
  g_video_ss_disable_at_lines = 1440;
  EXPECT_EQ(host_video_window_open_scale(2160, 1080), 32);  // T = 8640, 36 cut to 32
  // A 2160-line display is past the 1440 limit, so the factor of 4 falls away: 2160 / 240 = 9.
  EXPECT_EQ(host_video_window_open_scale(2160, 2160), 9);
  // The display's own height decides, not the match cap: a 2160-line display
  // drops supersampling even where matching stops at 1080 lines.
  g_video_match_max_lines = 1080;
  EXPECT_EQ(host_video_window_open_scale(2160, 2160), 9);
}

TEST_F(WindowOpenScale, LineTargetsAndFixedScales) {
  g_video_ss_milli = 4000;
  EXPECT_EQ(host_video_window_open_scale(10000, 1080), 32);  // 34560 lines
  g_video_ss_milli = 2500;
  // -103 acts as a fixed scale of 3. The supersampling factor is left out until
  // g_video_mod_supersample_chosen is set; then it is 3 x 2.5 = 7.5.
  EXPECT_EQ(host_video_window_open_scale(-103, 1080), 3);
  g_video_mod_supersample_chosen = 1;
  EXPECT_EQ(host_video_window_open_scale(-103, 1080), 8);  // 7.5 taken upwards
  EXPECT_EQ(host_video_window_open_scale(1, 1080), 3);
}

std::string select_line(int renderer, int headless, int headless_gl) {
  g_video_renderer = renderer;
  g_headless = headless;
  g_headless_opengl = headless_gl;
  testing::internal::CaptureStdout();
  // stderr is captured only to keep it out of the test log; the result is stdout alone.
  testing::internal::CaptureStderr();
  host_video_select_backend(false);
  testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  // Only the headless flags go back; g_video_renderer keeps what the selection left, so a caller
  // passes its renderer anew.
  g_headless = g_headless_opengl = 0;
  return out;
}

TEST(SelectBackend, NamesTheBackEndAndWhy) {
  // The renderers reach the GPU through their links, as the session start
  // installs them.
  gl_gpu_link_install();
  vk_gpu_link_install();
  EXPECT_EQ(select_line(0, 0, 0), "kestralon: renderer backend requested: software\n");
  // OpenGL is asked for here, but headless without the hidden context means software.
  EXPECT_EQ(select_line(1, 1, 0), "kestralon: renderer backend requested: software (headless)\n");
  // The OpenGL back end is taken (it draws through software until its
  // context exists); a missing Vulkan one falls back first.
  const std::string gl = select_line(0, 1, 1);
  // The hidden context selects OpenGL although the renderer setting passed is 0, software.
  EXPECT_NE(gl.find("kestralon: renderer = opengl (opengl)\n"), std::string::npos) << gl;
  EXPECT_NE(gl.find("kestralon: renderer backend requested: opengl (hidden context)\n"), std::string::npos);
  EXPECT_EQ(gr_backend(), 1);
  EXPECT_NE(select_line(2, 0, 0).find("kestralon: renderer backend requested: vulkan\n"), std::string::npos);
  g_video_renderer = 2;
  testing::internal::CaptureStdout();
  host_video_select_backend(true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kestralon: netplay — Vulkan present not yet CPU-auth; using software window (was vulkan)\n"
            "kestralon: renderer backend requested: software (netplay sim)\n");
  // Netplay changes the setting itself, not just the back end of this call.
  EXPECT_EQ(g_video_renderer, 0);
  EXPECT_EQ(s_netplay_sim_native_scale, 1);
  host_video_teardown();
}

TEST(WindowModeLine, CommandLineOrSettings) {
  g_fullscreen = 2;
  testing::internal::CaptureStdout();
  // -1 means that the command line chose nothing, so the setting stands; 0 is a choice and is also
  // stored in g_fullscreen.
  host_video_window_mode_line(-1);
  host_video_window_mode_line(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kestralon: window mode = exclusive fullscreen (settings)\n"
            "kestralon: window mode = windowed (command line, this run only)\n");
  EXPECT_EQ(g_fullscreen, 0);
}

TEST(SdlStart, NoVideoDriverRefusesTheStart) {
  // No SDL driver has this name, so video initialisation fails whatever the machine offers.
  setenv("SDL_VIDEODRIVER", "none", 1);
  s_start_interactive = false;
  testing::internal::CaptureStderr();
  const int status = host_video_sdl_start();
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("SDL_VIDEODRIVER");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err.rfind("SDL_Init failed: ", 0), 0u) << err;
  EXPECT_NE(err.find("kestralon: start refused (video_init)"), std::string::npos) << err;
}

TEST(HeadlessFrontEnd, NeedsNoWindow) {
  g_headless = 1;
  testing::internal::CaptureStdout();
  // Title and executable path may be null here, since no window is created to use them.
  EXPECT_EQ(host_video_open(-1, nullptr, nullptr), kHostVideoContinue);
  const std::string out = testing::internal::GetCapturedStdout();
  g_headless = 0;
  EXPECT_NE(out.find("kestralon: headless frontend enabled\n"), std::string::npos);
  // The headless front end joins after the cadence log.
  EXPECT_EQ(out.find("kestralon: present cadence:"), std::string::npos) << out;
  EXPECT_EQ(sdl_window, nullptr);
  host_video_teardown();  // destroys nothing
  EXPECT_EQ(sdl_window, nullptr);
}

// The in-game menu gets the user data folder's keybinds.ini and config.ini
// (the program's folder without --data-dir) and the game configuration's
// pad-mode and device locks.
TEST(MenuAttachRecord, FoldersAndLocks) {
  const StartupGameValues kept = g_startup_game;
  g_startup_game.lock_mode = true;
  g_startup_game.lock_device = true;
  g_startup_game.pad_mode = {2, 3};
  const PsxMenuHostAttach a = host_video_menu_attach_record("/opt/game/kestralon", "/opt/game", "/opt/game");
  EXPECT_STREQ(a.user_dir, "/opt/game");
  EXPECT_STREQ(a.argv0, "/opt/game/kestralon");
  EXPECT_EQ(a.lock_mode, 1);
  EXPECT_EQ(a.lock_device, 1);
  EXPECT_EQ(a.locked_modes[0], 2);
  EXPECT_EQ(a.locked_modes[1], 3);
  // pad_mode still holds 2 and 3 here; without the lock the record must give 0 for the modes
  // instead.
  g_startup_game.lock_mode = g_startup_game.lock_device = false;
  const PsxMenuHostAttach b = host_video_menu_attach_record(nullptr, "", "");
  EXPECT_EQ(b.lock_mode, 0);
  EXPECT_EQ(b.locked_modes[0], 0);
  g_startup_game = kept;
}

// ---- Under an X server ----

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here ends the test before its body, but TearDown still runs, so the calls there have
    // to cope with no window.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (make test runs one)";
    unsetenv("SDL_VIDEODRIVER");
    g_headless = 0;
    g_hidden_window = 0;
    g_fullscreen = 0;
    g_video_renderer = 0;
    g_video_scale = 1;
    g_video_aa = 0;
    g_video_win_w = 0;
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    // The pictures are read whole: no message another test left is drawn
    // over them.
    if (const char* shown = host_osd_message()) host_osd_withdraw(shown);
    host_osd_set_status(nullptr);
  }
  void TearDown() override {
    // The window and its renderer go before SDL itself is shut down.
    host_video_teardown();
    psx_sdl_quit();
  }
  // Returns nothing because ASSERT macros need a void function; the captured text goes to log_
  // instead.
  void open() {
    testing::internal::CaptureStdout();
    ASSERT_EQ(host_video_open(-1, "kestralon test", KESTRALON_EXE), kHostVideoContinue);
    log_ = testing::internal::GetCapturedStdout();
    ASSERT_NE(sdl_window, nullptr);
    ASSERT_NE(sdl_renderer, nullptr);
  }
  // Presents the current frame with a screenshot request; returns the
  // picture read back from the renderer.
  std::vector<uint32_t> present_and_capture(int* w, int* h) {
    host_test::TempDir dir;
    const std::string path = (dir / "shot.png").string();
    const uint32_t seq = present_shot_seq();
    // The request has to come first: the present that follows takes it and writes the file.
    EXPECT_EQ(present_shot_request(path.c_str()), 1);
    host_present_frame();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    int n = 0;
    // The last argument forces three channels, whatever the file holds, so the loop below can step
    // by 3.
    unsigned char* rgb = stbi_load(path.c_str(), w, h, &n, 3);
    std::vector<uint32_t> out;
    if (!rgb) return out;
    out.resize(static_cast<size_t>(*w) * static_cast<size_t>(*h));
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = 0xFF000000u | (static_cast<uint32_t>(rgb[i * 3]) << 16) |
               (static_cast<uint32_t>(rgb[i * 3 + 1]) << 8) | rgb[i * 3 + 2];
    stbi_image_free(rgb);
    return out;
  }
  std::string log_;
};

TEST_F(WindowTest, OpensAWindowWithItsPresentationAndInstallsTheHostFrame) {
  open();
  int w = 0, h = 0;
  psx_sdl_window_size(sdl_window, &w, &h);
  // The size depends on the screen, so only the 4:3 shape and the minimum are checked.
  EXPECT_EQ(w * 3, h * 4);
  EXPECT_GE(w, 640);
  EXPECT_EQ(psx_sdl_window_title(sdl_window), "kestralon test");
  EXPECT_TRUE(psx_sdl_window_has_icon(sdl_window)) << "the icon shipped in assets/ beside the executable";
  EXPECT_GE(sdl_texture_width, 640);
  EXPECT_GE(sdl_texture_height, 576);
  EXPECT_GE(sdl_pixel_buf_capacity, 640u * 576u);
  EXPECT_EQ(g_logical_w, 640);
  EXPECT_NE(log_.find("kestralon: window mode = windowed (settings)\n"), std::string::npos) << log_;
  EXPECT_NE(log_.find("kestralon: present cadence: "), std::string::npos) << log_;
  // The GPU's vertical blank now runs the host frame.
  const uint64_t frames = s_frame_count;
  host_test::show_test_picture(240);
  gpu_set_vblank_callback(sdl_vblank_present);
  gpu_vblank_tick();
  EXPECT_GE(s_frame_count, frames + 1);
}

TEST_F(WindowTest, A224LinePictureIsLetterboxedInTheWindow) {
  open();
  host_test::show_test_picture(224);
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  ASSERT_EQ(info.width, 320);
  ASSERT_EQ(info.height, 224);
  int w = 0, h = 0;
  const std::vector<uint32_t> shot = present_and_capture(&w, &h);
  ASSERT_FALSE(shot.empty());
  int ow = 0, oh = 0;
  psx_sdl_render_output_size(sdl_renderer, &ow, &oh);
  ASSERT_EQ(w, ow);
  ASSERT_EQ(h, oh);
  // The logical canvas is 640 x 480; the picture fills 448 of its lines,
  // centred: 16 black lines above and below.
  const double k = static_cast<double>(h) / 480.0;
  auto at = [&](double lx, double ly) {
    return shot[static_cast<size_t>(ly * k) * static_cast<size_t>(w) + static_cast<size_t>(lx * k)];
  };
  EXPECT_EQ(at(100, 4), 0xFF000000u) << "top bar";
  EXPECT_EQ(at(100, 475), 0xFF000000u) << "bottom bar";
  int bad = 0;
  // Each guest pixel covers 2 x 2 canvas units and + 1 hits its middle: px 3, py 2 is read at (7,
  // 21). Mismatches are counted, so a bad picture gives one failure, not one for each of the 1150
  // samples.
  for (int py = 2; py < 224; py += 9)
    for (int px = 3; px < 320; px += 7) {
      const uint32_t got = at(px * 2 + 1, 16 + py * 2 + 1);
      if (host_test::argb_distance(got, host_test::expected_argb(px, py)) > 8) ++bad;
    }
  EXPECT_EQ(bad, 0);
  // The present is in the ring as a native 4:3 frame of 224 lines.
  PresentRingEntry e{};
  ASSERT_EQ(present_ring_get(present_ring_total() - 1, &e), 1);
  EXPECT_EQ(e.path, kPresentPathNative43);
  EXPECT_EQ(e.height, 224);
}

TEST_F(WindowTest, ADisplayThatStaysOffIsBlankedOnce) {
  open();
  host_test::show_test_picture(240);
  gpu_write_gp1(0x03000001);  // display off
  const uint64_t before = psx_video_telemetry_presents();
  host_present_frame();
  host_present_frame();
  host_present_frame();
  // The first present with the display off blanks the window; the two after it have nothing new to
  // show and are not counted.
  EXPECT_EQ(psx_video_telemetry_presents(), before + 1);
  host_present_force_after_load();
  host_present_frame();
  EXPECT_EQ(psx_video_telemetry_presents(), before + 2);
  gpu_write_gp1(0x03000000);
  host_present_frame();
  EXPECT_EQ(psx_video_telemetry_presents(), before + 3);
}

TEST_F(WindowTest, ScreenOfTheXServerShowsThePicture) {
  if (std::system("command -v import >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick missing";
  // The screen is read back: a server of its own keeps other tests' windows
  // off it.
  host_test::PrivateXServer server;
  // The server has to be up before open(), so that the window is created on it.
  ASSERT_TRUE(server.ok());
  open();
  host_test::show_test_picture(240);
  // Pumping events lets SDL handle the window's first X events between presents, before the screen
  // is read.
  for (int i = 0; i < 5; ++i) {
    host_present_frame();
    psx_sdl_pump_events();
  }
  host_test::TempDir dir;
  const std::string path = (dir / "root.png").string();
  ASSERT_EQ(std::system(("import -window root " + path).c_str()), 0);
  int sw = 0, sh = 0, n = 0;
  unsigned char* rgb = stbi_load(path.c_str(), &sw, &sh, &n, 3);
  ASSERT_NE(rgb, nullptr);
  int wx = 0, wy = 0, ww = 0, wh = 0;
  psx_sdl_window_position(sdl_window, &wx, &wy);
  psx_sdl_window_size(sdl_window, &ww, &wh);
  // A 240-line picture fills all 480 canvas lines, so the sample points need no bar offset, only
  // the window's place on the screen.
  const double k = static_cast<double>(wh) / 480.0;
  int bad = 0;
  for (int py = 5; py < 240; py += 23)
    for (int px = 5; px < 320; px += 13) {
      const int x = wx + static_cast<int>((px * 2 + 1) * k), y = wy + static_cast<int>((py * 2 + 1) * k);
      const unsigned char* p = rgb + (static_cast<size_t>(y) * sw + x) * 3;
      const uint32_t got = 0xFF000000u | (p[0] << 16) | (p[1] << 8) | p[2];
      if (host_test::argb_distance(got, host_test::expected_argb(px, py)) > 8) ++bad;
    }
  stbi_image_free(rgb);
  EXPECT_EQ(bad, 0);
  // Off the private server before it stops.
  host_video_teardown();
  psx_sdl_quit();
}

}  // namespace
