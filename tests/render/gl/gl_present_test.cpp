// The OpenGL presentation: the window fit and overlay placement rules, and
// on a hidden window's real OpenGL context (Mesa llvmpipe under the tests'
// X server; skipped without one) the present paths, the skip test, the
// readback, screenshots, the swap's vsync fallback and the post effects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "assets/gpu_fmv_hd.h"
#include "base/atomic_write.h"
#include "base/env_switch.h"
#include "base/png_stored.h"
#include "gpu/gpu_render.h"
#include "render/gl/fg_capture.h"
#include "render/gl/gl_host_link.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_openxr.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_present_fit.h"
#include "render/gl/gl_renderer.h"
#include "widescreen/render_pass.h"
#include "sdl/psx_sdl.h"
#include "support/test_files.h"

using namespace glr;

namespace {

bool same(const GlViewport& a, const GlViewport& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

TEST(GlPresentFit, WindowFitAndPlacement) {
  EXPECT_TRUE(same(gl_fit_aspect(1920, 1080, 4, 3), {240, 0, 1440, 1080}));
  EXPECT_TRUE(same(gl_fit_aspect(1280, 1024, 4, 3), {0, 32, 1280, 960}));
  EXPECT_TRUE(same(gl_fit_4_3(1920, 1080), {240, 0, 1440, 1080}));
  EXPECT_TRUE(same(gl_fit_4_3(1280, 1024), {0, 32, 1280, 960}));
  EXPECT_TRUE(same(gl_fit_4_3(640, 480), {0, 0, 640, 480}));
  EXPECT_TRUE(same(gl_fit_aspect(1920, 1080, 16, 9), {0, 0, 1920, 1080}));
  // Overlays: scale and margin by the window's height.
  const struct {
    int h, scale, margin;
  } overlay[] = {{1079, 2, 16}, {479, 1, 8}, {480, 1, 8}, {5000, 8, 64}};
  for (const auto& o : overlay) {
    EXPECT_EQ(gl_overlay_scale(o.h), o.scale) << o.h;
    EXPECT_EQ(gl_overlay_margin(o.h), o.margin) << o.h;
  }
  // The rewind strip: 24 lines in a 1080-pixel window are drawn 54 high;
  // half slid in, its top is 27 above the bottom.
  int drawn = 0, top = 0;
  gl_rewind_strip(24, 1080, 0.5f, &drawn, &top);
  EXPECT_EQ(drawn, 54);
  EXPECT_EQ(top, 1080 - 27);
  // Host pictures keep their height relative to 240 lines.
  float u = 0;
  const GlViewport fit{160, 0, 1280, 960};
  GlViewport vp = gl_host_picture_viewport(fit, 320, 176, 0, &u);
  EXPECT_EQ(vp.h, 704);
  EXPECT_EQ(vp.y, (960 - 704) / 2);
  EXPECT_FLOAT_EQ(u, 1.0f);
  EXPECT_EQ(gl_host_picture_viewport(fit, 320, 192, 0, &u).h, 960) << "192 lines fill the fit";
  EXPECT_EQ(gl_host_picture_viewport(fit, 320, 240, 0, &u).h, 960);
  vp = gl_host_picture_viewport(fit, 320, 240, 256, &u);
  EXPECT_EQ(vp.x, 160);
  EXPECT_EQ(vp.w, 1024) << "80 percent of the width from the same left edge";
  EXPECT_FLOAT_EQ(u, 0.8f);
  // A window copy of 1920 x 1080 in a 1280 x 1024 window.
  EXPECT_TRUE(same(gl_window_copy_viewport(1280, 1024, 1920, 1080), {0, 152, 1280, 720}));
  // The widest aspect a texture limit allows.
  int num = 16, den = 9;
  EXPECT_EQ(gl_fit_wide_aspect_limit(320, 512, &num, &den), 0);
  EXPECT_EQ(gl_fit_wide_aspect_limit(320, 400, &num, &den), 1);
  EXPECT_EQ(num, 133);
  EXPECT_EQ(den, 80);
  // The scale report's largest usable scale.
  EXPECT_EQ(gl_largest_usable_scale(16384, 256ull << 20), 32) << "16384 div 512";
  EXPECT_EQ(gl_largest_usable_scale(0, 256ull << 20), 8);
  EXPECT_EQ(gl_largest_usable_scale(0, 0), 32);
}

// ---- On a real context ----

std::vector<uint16_t> g_vram(1024 * 512, 0);

// The host side a test plays: a folder, a pending screenshot and the
// writer of its file, the vsync fallback's flags.
struct TestHost {
  std::string data_dir;
  std::string shot;
  int shot_done = -1;
  int files_written = 0;
  int vsync_disabled = 0;
  uint32_t slow = 0;
};
TestHost* g_host = nullptr;

const GlHostLink kTestLink = {
    kGlAbsentHostLink.host_osd_image,
    kGlAbsentHostLink.host_osd_volume_image,
    kGlAbsentHostLink.host_osd_rec_image,
    kGlAbsentHostLink.psx_host_menu_overlay_image,
    kGlAbsentHostLink.psx_rewind_overlay_image,
    kGlAbsentHostLink.psx_rewind_slide,
    kGlAbsentHostLink.host_osd_needs_present,
    kGlAbsentHostLink.host_osd_present_done,
    kGlAbsentHostLink.psx_host_hud_draw,
    kGlAbsentHostLink.psx_host_overlay_draw,
    kGlAbsentHostLink.psx_host_clear_hud_draw,
    [](char* buffer, int size) {
      if (g_host->shot.empty()) return 0;
      std::snprintf(buffer, static_cast<size_t>(size), "%s", g_host->shot.c_str());
      g_host->shot.clear();
      return 1;
    },
    [](int ok) { g_host->shot_done = ok; },
    [](const char* path, const void* data, std::size_t size) {
      ++g_host->files_written;
      return psx::atomic_write_file(path, data, size, nullptr);
    },
    kGlAbsentHostLink.psx_video_telemetry_compose,
    kGlAbsentHostLink.psx_video_telemetry_present,
    kGlAbsentHostLink.psx_present_vsync_owns_cadence,
    nullptr,
    nullptr,
    kGlAbsentHostLink.gpu_timeline_note,
    kGlAbsentHostLink.latency_ring_mark,
};

struct GlWindow : testing::Test {
  PsxSdlWindow* window = nullptr;
  TestHost host;
  GlHostLink link = kTestLink;
  bool open(int scale, int w = 64, int h = 64) {
    host.data_dir = (std::filesystem::temp_directory_path() / ("gl_present_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(host.data_dir);
    g_host = &host;
    link.g_present_vsync_disabled = &host.vsync_disabled;
    link.g_present_slow_count = &host.slow;
    gl_host_link_install(&link);
    // The switches the back end reads once are read for this test.
    s_pass_verify = probe_pixels = -1;
    if (!psx_sdl_init_video()) return false;
    psx_sdl_gl_set_core_attributes(3, 3, true, 8);
    window = psx_sdl_create_window("gl present test", w, h, PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIDDEN);
    if (!window) return false;
    // A clean VRAM, whatever earlier tests drew into it.
    std::fill(g_vram.begin(), g_vram.end(), 0);
    GL_BACKEND.init(g_vram.data());
    GL_BACKEND.set_scale(scale);
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_init_context(window);
    testing::internal::GetCapturedStdout();
    return ok != 0;
  }
  void TearDown() override {
    if (window) {
      // Interpolation off again (a test that failed half-way, or one that
      // leaves it on, would otherwise blend the next test's pictures).
      gl_renderer_set_interpolation_source(0);
      gl_renderer_set_interpolation(0, 0, 120.0, 0, 60.0);
      gl_renderer_set_interpolation_suspended(0);
      gl_renderer_shutdown();
      psx_sdl_destroy_window(window);
    }
    gl_renderer_set_swap_hooks(nullptr);
    gl_host_link_install(nullptr);
    std::filesystem::remove_all(host.data_dir);
    unsetenv("PSX_RENDER_PASS_VERIFY");
    s_pass_verify = probe_pixels = -1;
  }
  // The picture the last present put in the window before its overlays and
  // swap (the held copy), RGB, bottom row first.
  std::vector<uint8_t> pixels(int* w, int* h) {
    *w = s_hold_image.w;
    *h = s_hold_image.h;
    std::vector<uint8_t> px(static_cast<size_t>(*w) * *h * 3);
    if (s_hold_kind != 1) return px;
    glBindTexture(GL_TEXTURE_2D, s_hold_image.tex);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return px;
  }
  // The composed window as a screenshot taken during `present`, RGB, top
  // row first (the writer's stored PNG, decoded here).
  template <class F>
  std::vector<uint8_t> shot(F&& present, int* w, int* h) {
    const std::string path = host.data_dir + "/shot.png";
    host.shot = path;
    host.shot_done = -1;
    present();
    std::ifstream in(path, std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto be32 = [&](size_t at) {
      return (static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24) |
             (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16) |
             (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8) | static_cast<uint8_t>(png[at + 3]);
    };
    if (host.shot_done != 1 || png.size() < 33) return {};
    *w = static_cast<int>(be32(16));
    *h = static_cast<int>(be32(20));
    const size_t idat = png.find("IDAT");
    const size_t len = be32(idat - 4);
    std::string raw;
    for (size_t at = idat + 4 + 2; at < idat + 4 + len - 4;) {
      const size_t n = static_cast<uint8_t>(png[at + 1]) | (static_cast<uint8_t>(png[at + 2]) << 8);
      raw += png.substr(at + 5, n);
      at += 5 + n;
    }
    std::vector<uint8_t> px;
    const size_t row = static_cast<size_t>(*w) * 3;
    for (int y = 0; y < *h; ++y) px.insert(px.end(), raw.begin() + y * (row + 1) + 1, raw.begin() + (y + 1) * (row + 1));
    return px;
  }
};

#define OPEN(scale, ...)                    \
  if (!open(scale, ##__VA_ARGS__)) {        \
    GTEST_SKIP() << "no X server or OpenGL"; \
  }

TEST_F(GlWindow, IdenticalPresentsSkipTheSecond) {
  OPEN(1);
  // Presents forced by an earlier invalidation are used up first.
  for (int i = 0; i < 8; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  GL_BACKEND.fill_rect(0, 0, 320, 240, 0x7C1F);
  gl_renderer_present_probe_reset();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  uint64_t skips = 0, swaps = 0;
  int forced = -1;
  gl_renderer_present_probe_take(&skips, &swaps, nullptr, &forced);
  EXPECT_EQ(skips, 1u);
  EXPECT_EQ(swaps, 1u);
  // A change inside the displayed area draws again; one outside it does not.
  GL_BACKEND.fill_rect(600, 0, 16, 16, 0x001F);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  GL_BACKEND.fill_rect(10, 10, 4, 4, 0x001F);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  gl_renderer_present_probe_take(&skips, &swaps, nullptr, &forced);
  EXPECT_EQ(skips, 1u);
  EXPECT_EQ(swaps, 1u);
  // After an invalidation the next eight presents are all drawn.
  gl_renderer_invalidate_present();
  for (int i = 0; i < 9; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  gl_renderer_present_probe_take(&skips, &swaps, nullptr, &forced);
  EXPECT_EQ(swaps, 8u);
  EXPECT_EQ(skips, 1u);
  EXPECT_EQ(forced, 0);
  // The headset's native surface takes every present: none is skipped.
  gl_renderer_openxr_native_surface_set(1, 1.0, 1.0, 100.0);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  gl_renderer_present_probe_take(&skips, &swaps, nullptr, &forced);
  gl_renderer_openxr_native_surface_set(0, 1.0, 1.0, 100.0);
  EXPECT_EQ(skips, 0u);
  EXPECT_EQ(swaps, 1u);
  GlPresentRecord r{};
  ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
  EXPECT_EQ(r.kind, 0);
  EXPECT_EQ(r.src_w, 320);
  EXPECT_EQ(r.r | r.g | r.b | r.gl_error | r.surf_sampled, 0) << "no probe without PSX_GL_PRESENT_PROBE";
  EXPECT_EQ(gl_renderer_pres_get(gl_renderer_pres_total(), &r), 0);
}

TEST_F(GlWindow, PresentsTheDisplayedAreaFittedAndHeld) {
  OPEN(1, 80, 60);
  GL_BACKEND.fill_rect(0, 0, 320, 240, 0x001F);     // red
  GL_BACKEND.fill_rect(160, 0, 160, 240, 0x03E0);   // green right half
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  int w = 0, h = 0;
  std::vector<uint8_t> px = pixels(&w, &h);
  ASSERT_EQ(w, 80);
  auto at = [&](int x, int y) { return &px[(static_cast<size_t>(h - 1 - y) * w + x) * 3]; };
  EXPECT_EQ(at(10, 30)[0], 248) << "5-bit 31 on the surface is 31 x 8";
  EXPECT_EQ(at(10, 30)[1], 0);
  EXPECT_EQ(at(70, 30)[1], 248);
  // The pause loop's held frame shows the same picture (top row first in a
  // screenshot).
  std::vector<uint8_t> held = shot([] { ASSERT_EQ(gl_renderer_present_hold_last(), 1); }, &w, &h);
  ASSERT_EQ(held.size(), px.size());
  for (int y = 0; y < h; ++y)
    EXPECT_EQ(0, std::memcmp(&held[static_cast<size_t>(y) * w * 3], &px[static_cast<size_t>(h - 1 - y) * w * 3],
                             static_cast<size_t>(w) * 3))
        << "row " << y;
  // A blank frame, then the held frame is the black copy.
  gl_renderer_present_blank();
  held = shot([] { ASSERT_EQ(gl_renderer_present_hold_last(), 1); }, &w, &h);
  size_t lit = 0;
  for (uint8_t v : held) lit += v != 0;
  EXPECT_EQ(lit, 0u);
  gl_renderer_invalidate_present();
  EXPECT_EQ(gl_renderer_present_hold_last(), 0) << "nothing held after an invalidation";
}

// A copy out of the window (the held frame, FXAA's source) keeps every
// channel of every pixel where it was, and reads back opaque: the texture is
// laid out in the window's byte order, and a layout that swapped red and
// blue or kept the window's unused byte as alpha would show here.
TEST_F(GlWindow, WindowCopiesKeepEveryChannel) {
  OPEN(1, 64, 32);
  GLfloat clear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, 64, 32);
  glEnable(GL_SCISSOR_TEST);
  const float colours[4][4] = {{0.2f, 0.6f, 0.9f, 0.0f}, {0.95f, 0.1f, 0.45f, 0.3f}, {0.0f, 1.0f, 0.5f, 1.0f},
                               {0.7f, 0.35f, 0.05f, 0.6f}};
  for (int i = 0; i < 4; ++i) {
    glScissor(i * 16, 0, 16, 32);
    glClearColor(colours[i][0], colours[i][1], colours[i][2], colours[i][3]);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
  std::vector<uint8_t> window(64 * 32 * 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadPixels(0, 0, 64, 32, GL_RGBA, GL_UNSIGNED_BYTE, window.data());
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  texture_nearest_clamp();
  define_window_copy_texture(64, 32);
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, 64, 32);
  std::vector<uint8_t> copy(64 * 32 * 4);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, copy.data());
  glDeleteTextures(1, &tex);
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
  for (int i = 0; i < 4; ++i) {
    const uint8_t* w = &window[(16 * 64 + i * 16 + 8) * 4];
    const uint8_t* c = &copy[(16 * 64 + i * 16 + 8) * 4];
    EXPECT_NEAR(c[0], colours[i][0] * 255.0f, 1.0f) << "band " << i;
    EXPECT_NEAR(c[1], colours[i][1] * 255.0f, 1.0f) << "band " << i;
    EXPECT_NEAR(c[2], colours[i][2] * 255.0f, 1.0f) << "band " << i;
    EXPECT_EQ(c[3], w[3]) << "band " << i << ": the window's alpha (255 without an alpha channel)";
  }
  for (size_t i = 0; i < copy.size(); i += 4)
    ASSERT_EQ(0, std::memcmp(&copy[i], &window[i], 4)) << "pixel " << i / 4;
}

// A native-wide surface is presented whole: its rows over the whole wide
// width fitted to the display aspect (the sides included), skipped when
// nothing changed, and refused (0, the caller presents another way) for a
// frame buffer without a surface.
TEST_F(GlWindow, PresentsTheNativeWideSurfaceWhole) {
  OPEN(1, 426, 240);
  gl_renderer_set_display_aspect(16, 9);
  GL_BACKEND.wide_configure(426, 53);
  GL_BACKEND.wide_set_target(0);
  ASSERT_NE(g_wide_cur, 0);
  GL_BACKEND.set_draw_area(0, 0, 319, 239);
  GL_BACKEND.draw_flat_rect(0, 0, 320, 240, 0x001F);  // red: a background fill, the wide surface's whole width
  GL_BACKEND.wide_clear_margins(0, 0, 240, 0x03E0, 1);  // green left side
  GL_BACKEND.wide_disable_target();
  EXPECT_EQ(gl_renderer_present_wide_fbo(320, 0, 240, 0), 0) << "no surface for that frame buffer";
  for (int i = 0; i < 8; ++i) ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
  int w = 0, h = 0;
  std::vector<uint8_t> px = pixels(&w, &h);
  ASSERT_EQ(w, 426);
  ASSERT_EQ(h, 240);
  auto at = [&](int x, int y) { return &px[(static_cast<size_t>(h - 1 - y) * w + x) * 3]; };
  EXPECT_EQ(at(10, 120)[1], 248) << "the left side";
  EXPECT_EQ(at(10, 120)[0], 0);
  EXPECT_EQ(at(53 + 160, 120)[0], 248) << "the frame buffer in the centre";
  EXPECT_EQ(at(53 + 160, 120)[1], 0);
  EXPECT_EQ(at(420, 120)[0], 248) << "the right side filled with the background";
  EXPECT_EQ(at(420, 120)[1], 0);
  GlPresentRecord r{};
  ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
  EXPECT_EQ(r.kind, 1);
  EXPECT_EQ(r.src_w, 426);
  // Nothing drawn since: skipped; a drawing in the rows: shown again.
  gl_renderer_present_probe_reset();
  gl_renderer_present_wide_fbo(0, 0, 240, 0);
  GL_BACKEND.fill_rect(10, 10, 4, 4, 0x001F);
  gl_renderer_present_wide_fbo(0, 0, 240, 0);
  uint64_t skips = 0, swaps = 0;
  int forced = -1;
  gl_renderer_present_probe_take(&skips, &swaps, nullptr, &forced);
  EXPECT_EQ(skips, 1u);
  EXPECT_EQ(swaps, 1u);
  GL_BACKEND.wide_configure(0, 0);
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0) << "native-wide drawing off";
  gl_renderer_set_display_aspect(4, 3);
}

// Two game pictures captured into the blend textures and drawn between:
// the linear blend mixes every pixel; the change-adaptive one snaps a pixel
// that changed a lot to the picture nearer in time and mixes small changes.
TEST_F(GlWindow, TemporalBlendMixesAndSnapsLargeChanges) {
  OPEN(1, 80, 60);
  interp_reset();
  // Left half: red 0 -> 8 (a change of 0.26); right half: red 16 -> 18 (0.06).
  const auto picture = [](uint16_t left, uint16_t right) {
    GL_BACKEND.fill_rect(0, 0, 40, 60, left);
    GL_BACKEND.fill_rect(40, 0, 40, 60, right);
    gl_renderer_present_vram(0, 0, 80, 60, 0, 1);  // draws what is pending
    return interp_capture(s_hr_fbo, 0, 0, 80, 60, 0, 1, 0, 0, 0, 1);
  };
  ASSERT_EQ(picture(0, 16), 2);
  ASSERT_EQ(picture(8, 18), 2);
  int w = 0, h = 0;
  const auto blended = [&](int mode, float alpha) {
    return shot([&] { ASSERT_EQ(interp_present_pair(s_interp_tex[0], s_interp_tex[1], mode, alpha), 1); }, &w, &h);
  };
  const std::vector<uint8_t> before = blended(0, 0.0f), after = blended(0, 1.0f);
  const std::vector<uint8_t> linear = blended(0, 0.3f), adaptive = blended(1, 0.3f), late = blended(1, 0.7f);
  ASSERT_EQ(w, 80);
  ASSERT_EQ(h, 60);
  ASSERT_EQ(adaptive.size(), before.size());
  const auto red = [&](const std::vector<uint8_t>& px, int x) { return static_cast<int>(px[(30 * w + x) * 3]); };
  const auto mix = [&](int x, double a) { return (1.0 - a) * red(before, x) + a * red(after, x); };
  ASSERT_LT(red(before, 10), red(after, 10));
  ASSERT_LT(red(before, 70), red(after, 70));
  EXPECT_NEAR(red(linear, 10), mix(10, 0.3), 1.0);
  EXPECT_NEAR(red(linear, 70), mix(70, 0.3), 1.0);
  EXPECT_EQ(red(adaptive, 10), red(before, 10));
  EXPECT_NEAR(red(adaptive, 70), mix(70, 0.3), 1.0);
  EXPECT_EQ(red(late, 10), red(after, 10));
  EXPECT_NEAR(red(late, 70), mix(70, 0.7), 1.0);
  interp_reset();
}

// Blending on: each present captures the picture and fills the source
// interval with presents on the display's grid (60 on 120: two each); the
// held frame is the current blend picture; an invalidation forgets both.
TEST_F(GlWindow, BlendingPresentsTheIntervalOnTheGrid) {
  OPEN(1, 80, 60);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(1, 0, 120.0, 0, 60.0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
  uint64_t swaps0 = 0, captures0 = 0;
  gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps0);
  gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures0, nullptr);
  GL_BACKEND.fill_rect(0, 0, 80, 60, 0x001F);
  gl_renderer_present_vram(0, 0, 80, 60, 0, 1);
  GL_BACKEND.fill_rect(0, 0, 80, 60, 0x7C00);
  gl_renderer_present_vram(0, 0, 80, 60, 0, 1);
  int valid = 0;
  uint64_t swaps = 0, captures = 0;
  gl_renderer_interpolation_diag(nullptr, nullptr, &valid, nullptr, nullptr, &swaps);
  gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures, nullptr);
  EXPECT_EQ(valid, 2);
  EXPECT_EQ(captures - captures0, 2u);
  EXPECT_GE(swaps - swaps0, 2u);
  EXPECT_LE(swaps - swaps0, 4u);
  EXPECT_EQ(s_hold_kind, 2);
  EXPECT_EQ(s_hold_image.tex, s_interp_tex[1]);
  gl_renderer_invalidate_present();
  gl_renderer_interpolation_diag(nullptr, nullptr, &valid, nullptr, nullptr, nullptr);
  EXPECT_EQ(valid, 0);
  // Suspended (a pause menu), presents go out directly again.
  gl_renderer_set_interpolation_suspended(1);
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
  gl_renderer_present_vram(0, 0, 80, 60, 0, 1);
  gl_renderer_interpolation_diag(nullptr, nullptr, &valid, nullptr, nullptr, nullptr);
  EXPECT_EQ(valid, 0);
  gl_renderer_set_interpolation_suspended(0);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(0, 0, 120.0, 0, 60.0);
  testing::internal::GetCapturedStdout();
}

TEST_F(GlWindow, HostPictureLinesAndFilter) {
  OPEN(1, 64, 48);
  std::vector<uint32_t> pic(32 * 12, 0xFF0000FFu);  // B, G, R, A bytes: blue
  gl_renderer_set_fmv_filter(3);
  gl_renderer_present(pic.data(), 32, 12, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  int w = 0, h = 0;
  std::vector<uint8_t> px = pixels(&w, &h);
  // 12 lines of 240 in a 48-pixel fit: 2 pixels high, centred.
  auto blue = [&](int y) { return px[(static_cast<size_t>(h - 1 - y) * w + 32) * 3 + 2]; };
  EXPECT_EQ(blue(23), 255);
  EXPECT_EQ(blue(24), 255);
  EXPECT_EQ(blue(22), 0);
  EXPECT_EQ(blue(25), 0);
  GlPresentRecord r{};
  ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
  EXPECT_EQ(r.kind, 2);
  EXPECT_EQ(r.vp_h, 2);
}

// The present program chooses its sampling by "u_sharp": a picture drawn at
// 4x into a window a quarter of its size is resolved over each pixel's area
// (mode 3, eight taps an axis), the same picture at 1x samples plainly, the
// host picture's filter setting picks sharp bilinear or bicubic, and the
// overlay images draw with the texture's own filter whatever came before.
TEST_F(GlWindow, PresentSamplingModeIsAUniform) {
  OPEN(4, 80, 60);
  ASSERT_GE(s_present_uSharp, 0);
  const auto get_iv = reinterpret_cast<PFNGLGETUNIFORMIVPROC>(psx_sdl_gl_get_proc_address("glGetUniformiv"));
  const auto get_fv = reinterpret_cast<PFNGLGETUNIFORMFVPROC>(psx_sdl_gl_get_proc_address("glGetUniformfv"));
  ASSERT_TRUE(get_iv && get_fv);
  auto sharp = [&] {
    GLint v = -1;
    get_iv(s_present_prog, s_present_uSharp, &v);
    return v;
  };
  // Native columns white, black, black, white, ...: four to an output pixel.
  std::vector<uint16_t> row(320);
  for (int x = 0; x < 320; ++x) row[x] = (x % 4 == 0 || x % 4 == 3) ? 0x7FFF : 0x0000;
  std::vector<uint16_t> words;
  for (int y = 0; y < 240; ++y) words.insert(words.end(), row.begin(), row.end());
  GL_BACKEND.vram_transfer_in(0, 0, 320, 240, words.data());
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  EXPECT_EQ(sharp(), 3);
  GLfloat scale[2] = {0.0f, 0.0f};
  get_fv(s_present_prog, s_present_uSharpScale, scale);
  EXPECT_FLOAT_EQ(scale[0], 0.0625f) << "80 pixels over 320 x 4 texels";
  EXPECT_FLOAT_EQ(scale[1], 0.0625f);
  int w = 0, h = 0;
  std::vector<uint8_t> px = pixels(&w, &h);
  ASSERT_EQ(w, 80);
  // The whole footprint (two white columns of four) against the two black
  // columns a single bilinear sample at the pixel's centre would see.
  const int g = px[(static_cast<size_t>(h / 2) * w + 40) * 3 + 1];
  EXPECT_NEAR(g, 124, 2);
  // A host picture under each filter setting.
  std::vector<uint32_t> pic(32 * 12, 0xFF808080u);
  for (const auto& [filter, mode] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{2, 1}, std::pair{3, 2}}) {
    gl_renderer_set_fmv_filter(filter);
    gl_renderer_present(pic.data(), 32, 12, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(sharp(), mode) << "filter " << filter;
  }
  gl_renderer_set_fmv_filter(0);
  // The overlay images after a bicubic draw.
  gl_renderer_set_fmv_filter(3);
  gl_renderer_present(pic.data(), 32, 12, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  const uint32_t image[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  gl_draw_osd_image(image, 2, 2, 2, 2, 0, 0, 80, 60);
  EXPECT_EQ(sharp(), 0);
  gl_renderer_set_fmv_filter(0);
}

// With GPU timing on, the native-wide calls of a frame are counted
// (configure, set-target and clear calls) and a timed present starts the
// next frame's counts from zero.
TEST_F(GlWindow, TimedPresentsRestartTheWideCounts) {
  setenv("PSX_FRAME_TRACE", "1", 1);  // read once, when the context is made
  psx::env_cache_reset_for_tests();
  const bool ok = open(1, 80, 60);
  unsetenv("PSX_FRAME_TRACE");
  psx::env_cache_reset_for_tests();
  if (!ok) GTEST_SKIP() << "no X server or OpenGL";
  if (!s_pf_on) GTEST_SKIP() << "no timer queries";
  // What earlier untimed tests counted is not this frame's.
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  GL_BACKEND.wide_configure(426, 53);
  GL_BACKEND.wide_configure(426, 53);
  GL_BACKEND.wide_set_target(0);
  GL_BACKEND.wide_clear(0, 0, 240, 0x0000);
  GL_BACKEND.wide_disable_target();
  EXPECT_EQ(s_cw_wide_cfgs, 2u);
  EXPECT_EQ(s_cw_wide_sets, 1u);
  EXPECT_EQ(s_cw_wide_clears, 1u);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  EXPECT_EQ(s_cw_wide_cfgs, 0u);
  EXPECT_EQ(s_cw_wide_sets, 0u);
  EXPECT_EQ(s_cw_wide_clears, 0u);
  GL_BACKEND.wide_configure(0, 0);
  EXPECT_EQ(s_cw_wide_cfgs, 1u);
}

TEST_F(GlWindow, ReadbackAtThreeTimes) {
  OPEN(3);
  GL_BACKEND.fill_rect(0, 0, 320, 240, 0x0421);
  std::vector<uint32_t> dst(960 * 720);
  int w = 0, h = 0;
  EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, dst.data(), 691199, &w, &h), 0)
      << "a limit one pixel short is refused";
  ASSERT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, dst.data(), 691200, &w, &h), 691200);
  EXPECT_EQ(w, 960);
  EXPECT_EQ(h, 720);
  size_t opaque = 0;
  for (uint32_t p : dst) opaque += (p >> 24) == 0xFF;
  EXPECT_EQ(opaque, dst.size());
  EXPECT_EQ(dst[0] & 0xFFFFFF, 0x080808u);
  EXPECT_EQ(gl_read_display_argb(0, 0, 10, 10, dst.data(), 3843, 1 << 20, nullptr, nullptr), 0)
      << "a stride that is not a multiple of 4";
  GlScaleInfo info{};
  ASSERT_EQ(gl_renderer_scale_info(&info), 1);
  EXPECT_EQ(info.output_scale, 3);
  EXPECT_EQ(info.surface_w, 1024 * 3);
  EXPECT_EQ(gl_renderer_scale_info(nullptr), 0);
}

TEST_F(GlWindow, ScreenshotsAreWrittenWhole) {
  OPEN(1, 32, 24);
  GL_BACKEND.fill_rect(0, 0, 320, 240, 0x7FFF);
  host.shot = host.data_dir + "/frame.png";
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  ASSERT_EQ(host.shot_done, 1);
  EXPECT_EQ(host.files_written, 1) << "one file, written by the host's writer";
  const std::string path = host.data_dir + "/frame.png";
  EXPECT_EQ(std::system(("pngcheck -q " + path + " >/dev/null").c_str()), 0);
  int w = 0, h = 0;
  std::ifstream in(path, std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(png.size(), 24u);
  w = (static_cast<uint8_t>(png[18]) << 8) | static_cast<uint8_t>(png[19]);
  h = (static_cast<uint8_t>(png[22]) << 8) | static_cast<uint8_t>(png[23]);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 24);
  // A refused write is reported as a failed shot.
  host.shot = host.data_dir + "/no/such/folder/frame.png";
  gl_renderer_invalidate_present();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  EXPECT_EQ(host.shot_done, 0);
  // The writer's smallest picture: one stored block of 4 bytes.
  const uint8_t one[3] = {1, 2, 3};
  std::string tiny;
  ASSERT_EQ(png_encode_rgb(one, 1, 1, &tiny), 1);
  const size_t idat = tiny.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  const auto* z = reinterpret_cast<const uint8_t*>(tiny.data() + idat + 4);
  EXPECT_EQ(z[2], 1) << "the last block";
  EXPECT_EQ(z[3] | (z[4] << 8), 4);
  EXPECT_EQ(z[5] | (z[6] << 8), 0xFFFB);
  const std::string small = host.data_dir + "/one.png";
  std::ofstream(small, std::ios::binary) << tiny;
  EXPECT_EQ(std::system(("pngcheck -q " + small + " >/dev/null").c_str()), 0);
}

// A burst: one request, a shot of each of the next N swaps, then N files
// named by frame, kind and flip count, and one outcome.
TEST_F(GlWindow, ScreenshotBursts) {
  OPEN(1, 16, 12);
  const struct {
    const char* value;
    int frames;
  } lengths[] = {{"1000", 240}, {"-5", 0}, {"abc", 0}, {"4", 4}};
  for (const auto& l : lengths) {
    setenv("PSX_PRESENT_SHOT_BURST", l.value, 1);
    burst = -1;
    gl_renderer_present_blank();
    EXPECT_EQ(burst, l.frames) << l.value;
  }
  unsetenv("PSX_PRESENT_SHOT_BURST");
  host.shot = host.data_dir + "/shot";
  for (int i = 0; i < 3; ++i) gl_renderer_present_blank();
  EXPECT_EQ(host.shot_done, -1) << "no outcome before the fourth frame";
  EXPECT_EQ(host.files_written, 0);
  gl_renderer_present_blank();
  EXPECT_EQ(host.shot_done, 1);
  EXPECT_EQ(host.files_written, 4);
  for (int i = 0; i < 4; ++i) {
    // Named by kind and the flips frame generation has counted so far.
    const std::string file =
        host.data_dir + "/shot_0" + std::to_string(i) + "_r_f" + std::to_string(s_fg_flips) + ".png";
    EXPECT_EQ(std::system(("pngcheck -q " + file + " >/dev/null").c_str()), 0) << file;
  }
  // A prefix that leaves no room for the frame's suffix would be cut into
  // another file's name: the burst is refused and nothing is written.
  host.shot = host.data_dir + "/" + std::string(508 - host.data_dir.size() - 1, 'n');
  host.shot_done = -1;
  for (int i = 0; i < 4; ++i) gl_renderer_present_blank();
  EXPECT_EQ(host.shot_done, 0);
  EXPECT_EQ(host.files_written, 4);
  burst = -1;
}

// Swaps that block: a fake counter makes each swap take 300 ms. The driver's
// interval setter is recorded (Xvfb's GLX offers SDL no swap control).
uint64_t g_fake_ticks = 0;
int g_driver_interval = -9;

TEST_F(GlWindow, BlockingSwapsTurnDriverVsyncOff) {
  OPEN(1);
  g_fake_ticks = 0;
  const GlSwapHooks hooks{[] { g_fake_ticks += 300; }, [] { return g_fake_ticks; }, [] { return uint64_t{1000}; },
                          [](int n) {
                            g_driver_interval = n;
                            return true;
                          }};
  gl_renderer_set_swap_hooks(&hooks);
  gl_renderer_set_swap_interval(1);
  testing::internal::CaptureStderr();
  GL_BACKEND.fill_rect(0, 0, 320, 240, 0x1234);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  gl_renderer_present_blank();
  EXPECT_EQ(host.vsync_disabled, 0) << "two slow swaps leave vsync on";
  EXPECT_EQ(host.slow, 2u);
  gl_renderer_present_blank();
  gl_renderer_present_blank();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "kestralon: OpenGL swap blocked repeatedly; disabled driver vsync\n") << "once";
  EXPECT_EQ(host.vsync_disabled, 1);
  EXPECT_EQ(gl_renderer_set_swap_interval(1), 1);
  EXPECT_EQ(s_swap_interval, 0) << "interval 1 is stored as 0";
  EXPECT_EQ(g_driver_interval, 0);
}

TEST_F(GlWindow, SwapIntervalWithoutAContext) {
  EXPECT_EQ(gl_renderer_get_swap_interval(), -2);
  char json[1024];
  gl_renderer_swap_timing_json(json, sizeof json);
  EXPECT_EQ(std::string(json).rfind("\"measured\":0,\"gap_ms\":[0,", 0), 0u) << json;
  EXPECT_EQ(json[std::strlen(json) - 1], ']');
  gl_renderer_swap_timing_json(json, 20);
  EXPECT_EQ(std::string(json), std::string("\"measured\":0,\"gap_ms\":[").substr(0, 19)) << "cut";
}

// ---- Render-pass generations ----

namespace {

// The dominant channel of a generation image's centre pixel: 0 red, 1
// green, 2 blue.
int image_colour(uint32_t tex, int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  const uint8_t* c = &px[(static_cast<size_t>(h / 2) * w + w / 2) * 4];
  return c[0] > 128 && c[1] < 64 && c[2] < 64 ? 0 : c[1] > 128 && c[0] < 64 && c[2] < 64 ? 1
         : c[2] > 128 && c[0] < 64 && c[1] < 64 ? 2 : -1;
}

const char* plain_begin_reason() {
  RenderPassGlDiag d{};
  gl_renderer_pass_begin_diag(&d);
  return d.reason ? d.reason : "";
}

}  // namespace

TEST(RenderPassGenerations, ImageCapAndBudgetSetting) {
  struct Cap {
    int w, h;
    uint32_t cap;
  };
  // 2^28 bytes for three generations of RGBA images, never more than 17.
  for (const Cap& c : {Cap{80, 60, 17}, Cap{2048, 1024, 10}, Cap{4096, 2048, 2}, Cap{4096, 4096, 1}, Cap{8192, 4096, 0}, Cap{0, 60, 0}})
    EXPECT_EQ(pass_gen_image_cap(c.w, c.h), c.cap) << c.w << "x" << c.h;
  struct Pct {
    const char* v;
    int pct;
  };
  for (const Pct& p : {Pct{nullptr, 80}, Pct{"", 80}, Pct{"4", 80}, Pct{"5", 5}, Pct{"100", 100}, Pct{"101", 80},
                       Pct{"50ms", 80}, Pct{"-50", 80}, Pct{"0050", 80}})
    EXPECT_EQ(pass_budget_percent(p.v), p.pct) << (p.v ? p.v : "(unset)");
}


// A generation holds at most 17 pictures of 80 x 60 (its image cap); passes
// past the cap capture nothing more and still leave VRAM exactly as it was.
TEST_F(GlWindow, PassesPastTheImageCapStillRestoreVram) {
  OPEN(1, 80, 60);
  setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  gl_renderer_pass_force_refuse(0);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(1, 0, 120.0, 0, 60.0);
  gl_renderer_set_interpolation_source(1);
  testing::internal::GetCapturedStdout();
  GL_BACKEND.fill_rect(0, 0, 80, 60, 0x7C00);
  gl_renderer_present_vram(0, 0, 80, 60, 0, 1);
  ASSERT_EQ(gl_renderer_pass_ready(), 1);
  gl_renderer_flush_cpu_uploads();
  const std::vector<uint16_t> vram(s_vram, s_vram + 1024 * 512);
  for (uint32_t i = 0; i < 20; ++i) {
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 80, 60, i == 0 ? 1 : 0, 1, 0), 1) << i << " " << plain_begin_reason();
    GL_BACKEND.fill_rect(0, 0, 80, 60, static_cast<uint16_t>(0x001F + i));
    GL_BACKEND.fill_rect(300, 200, 8, 8, 0x7FFF);  // outside: journaled, undone
    gl_renderer_pass_end(1000 + 3000 * i, 1);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1) << i;
  }
  GlPassGenerationInfo info{};
  ASSERT_EQ(gl_renderer_pass_generation_info(s_pgen_write, &info), 1);
  EXPECT_EQ(info.count, 17u);
  EXPECT_EQ(info.keys[16], 1000u + 3000u * 15);
  gl_renderer_flush_cpu_uploads();
  EXPECT_TRUE(std::equal(vram.begin(), vram.end(), s_vram));
}

// Blending that follows the guest's flips, 60 pictures a second on a 120 Hz
// display: plain passes open a generation (the picture they start from),
// add their pictures sorted by phase and leave VRAM as it was; the next new
// picture at the generation's place promotes it, and the interval presents
// its pictures instead of plain blending.
TEST_F(GlWindow, PlainPassesFeedTheBlendingInBetweenPictures) {
  OPEN(1, 80, 60);
  setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  gl_renderer_pass_force_refuse(0);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation_source(0);
  gl_renderer_set_interpolation(1, 0, 120.0, 0, 60.0);
  const int vblank_source = gl_renderer_pass_unavailable();
  gl_renderer_set_interpolation_source(1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(vblank_source, 1);
  EXPECT_EQ(gl_renderer_pass_unavailable(), 6);  // no picture yet
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 80, 60, 1, 1, 0), 0);
  EXPECT_STREQ(plain_begin_reason(), "gl_status");

  GL_BACKEND.fill_rect(0, 0, 80, 60, 0x7C00);  // blue
  gl_renderer_present_vram(0, 0, 80, 60, 0, 1);
  ASSERT_EQ(gl_renderer_pass_unavailable(), 0);
  // CPU-authority dual mode (netplay) refuses them unless netplay passes
  // are enabled.
  s_cpu_auth_dual = 1;
  EXPECT_EQ(gl_renderer_pass_unavailable(), 2);
  link.render_pass_netplay_enabled = [] { return 1; };
  EXPECT_EQ(gl_renderer_pass_unavailable(), 0);
  link.render_pass_netplay_enabled = nullptr;
  s_cpu_auth_dual = 0;
  ASSERT_EQ(gl_renderer_pass_ready(), 1);
  gl_renderer_flush_cpu_uploads();
  const std::vector<uint16_t> vram(s_vram, s_vram + 1024 * 512);

  // The rectangle must hold the picture the blending shows.
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 64, 60, 1, 1, 0), 0);
  EXPECT_STREQ(plain_begin_reason(), "present_crop");
  // A later pass needs an open generation.
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 80, 60, 0, 1, 0), 0);
  EXPECT_STREQ(plain_begin_reason(), "generation_state");

  const auto pass = [&](int open, uint16_t colour, uint32_t phase) {
    if (!gl_renderer_pass_begin(0, 0, 80, 60, open, 1, 0)) return 0;
    GL_BACKEND.fill_rect(0, 0, 80, 60, colour);
    GL_BACKEND.fill_rect(200, 200, 8, 8, 0x7FFF);  // outside: journaled, undone
    gl_renderer_pass_end(phase, 1);
    return 1;
  };
  ASSERT_EQ(pass(1, 0x001F, 32768), 1) << plain_begin_reason();  // red at one half
  ASSERT_EQ(pass(0, 0x03E0, 16384), 1) << plain_begin_reason();  // green at one quarter
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 80, 60, 0, 1, 0), 1);   // a zero phase captures nothing
  gl_renderer_pass_end(0, 1);
  EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
  gl_renderer_flush_cpu_uploads();
  EXPECT_TRUE(std::equal(vram.begin(), vram.end(), s_vram));

  const int gen = s_pgen_write;
  GlPassGenerationInfo info{};
  ASSERT_EQ(gl_renderer_pass_generation_info(gen, &info), 1);
  EXPECT_EQ(info.live, 1);
  EXPECT_EQ(info.promoted, 0);
  ASSERT_EQ(info.count, 3u);
  EXPECT_EQ(info.keys[0], 0u);
  EXPECT_EQ(info.keys[1], 16384u);
  EXPECT_EQ(info.keys[2], 32768u);
  EXPECT_EQ(image_colour(pass_gen_texture(gen, 0), 80, 60), 2);  // the picture it started from
  EXPECT_EQ(image_colour(pass_gen_texture(gen, 1), 80, 60), 1);
  EXPECT_EQ(image_colour(pass_gen_texture(gen, 2), 80, 60), 0);
  uint64_t bytes = 0;
  EXPECT_GE(gl_renderer_pass_image_textures(&bytes), 3);
  EXPECT_GE(bytes, 3u * 80 * 60 * 4);

  // Dumped at promotion: the baseline is captured again from the picture
  // then shown (flip not shown: the passes drew the buffer shown next).
  const std::string dump = host.data_dir + "/gens";
  std::filesystem::create_directories(dump);
  ASSERT_EQ(gl_renderer_pass_dump_arm(dump.c_str(), 1), 1);
  GlPassGenDiag d0{};
  gl_renderer_pass_diag(&d0);
  // Far behind the last interval (more than four source intervals), the
  // schedule starts the next one on the present, whatever this test's speed.
  usleep(80000);
  GL_BACKEND.fill_rect(0, 0, 80, 60, 0x03FF);  // the next real picture: yellow
  gl_renderer_present_vram(0, 0, 80, 60, 0, 1);
  GlPassGenDiag d1{};
  gl_renderer_pass_diag(&d1);
  EXPECT_EQ(d1.promotions - d0.promotions, 1u);
  EXPECT_GE(d1.presents - d0.presents, 1u);
  EXPECT_EQ(gl_renderer_pass_current_generation(), gen);
  ASSERT_EQ(gl_renderer_pass_generation_info(gen, &info), 1);
  EXPECT_EQ(info.promoted, 1);
  // "g<dump>_<image>_a<phase>.png"; the dump number runs on in the process.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dump)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u);
  const char* suffix[3] = {"_00_a00000.png", "_01_a16384.png", "_02_a32768.png"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(names[i].size(), 18u) << names[i];
    EXPECT_EQ(names[i][0], 'g');
    EXPECT_EQ(names[i].substr(4), suffix[i]);
  }

  // With nothing new captured for the following picture the generation is
  // dropped and plain blending takes over again.
  GL_BACKEND.fill_rect(0, 0, 80, 60, 0x001F);
  gl_renderer_present_vram(0, 0, 80, 60, 0, 1);
  GlPassGenDiag d2{};
  gl_renderer_pass_diag(&d2);
  EXPECT_EQ(d2.unmatched - d1.unmatched, 1u);
  ASSERT_EQ(gl_renderer_pass_generation_info(gen, &info), 1);
  EXPECT_EQ(info.live, 0);

  // Planning after whole intervals (how many presents the next window holds
  // depends on the clock; the phases are inside the window).
  int32_t phases[16] = {};
  uint32_t wanted = 0;
  const int planned = gl_renderer_pass_plan(1, 0, phases, 16, &wanted);
  GlPassPlanDiag plan{};
  gl_renderer_pass_plan_diag(&plan);
  EXPECT_GE(plan.calls, 1u);
  EXPECT_EQ(plan.candidates, static_cast<int32_t>(wanted));
  EXPECT_EQ(plan.result, planned);
  EXPECT_LE(planned, static_cast<int>(wanted));
  EXPECT_GT(plan.window_ms, 16.0);
  EXPECT_LT(plan.window_ms, 17.0);
  for (int i = 0; i < planned; ++i) {
    EXPECT_GT(phases[i], 0);
    EXPECT_LT(phases[i], 65536);
  }
  // No interval since: nothing to plan.
  EXPECT_EQ(gl_renderer_pass_plan(1, 0, phases, 16, &wanted), 0);

  gl_renderer_pass_dump_arm("", 0);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation_source(0);
  gl_renderer_set_interpolation(0, 0, 120.0, 0, 60.0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(gl_renderer_pass_unavailable(), 1);
}

// With native-wide output on, a pass backs up the wide target's rows too:
// what it draws there is undone. Stereo eyes stay refused; local views and
// plain passes run, and a plain pass under wide blending captures the whole
// wide rows.
TEST_F(GlWindow, PassesRestoreTheNativeWideRows) {
  OPEN(1, 426, 240);
  gl_renderer_pass_force_refuse(0);
  gl_renderer_set_display_aspect(16, 9);
  GL_BACKEND.wide_configure(426, 53);
  GL_BACKEND.wide_set_target(0);
  ASSERT_NE(g_wide_cur, 0);
  GL_BACKEND.set_draw_area(0, 0, 319, 239);
  GL_BACKEND.draw_flat_rect(0, 0, 320, 240, 0x001F);     // red, the whole wide width
  GL_BACKEND.wide_clear_margins(0, 0, 240, 0x03E0, 1);  // green left side
  gl_renderer_flush_cpu_uploads();
  const int slot = wide_slot_of(0);
  ASSERT_GE(slot, 0);
  const auto wide_rows = [&] {
    std::vector<uint8_t> px(static_cast<size_t>(426) * 240 * 5);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[slot]);
    glReadPixels(0, 0, 426, 240, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glReadPixels(0, 0, 426, 240, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, px.data() + 426 * 240 * 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return px;
  };
  const std::vector<uint8_t> before = wide_rows();
  EXPECT_EQ(gl_renderer_stereo_unavailable(), 2);
  ASSERT_EQ(gl_renderer_local_pair_unavailable(), 0);
  ASSERT_EQ(gl_renderer_local_pair_begin(0, 0, 320, 240, 0), 1) << plain_begin_reason();
  GL_BACKEND.draw_flat_rect(0, 0, 320, 240, 0x7C00);  // blue over the wide rows too
  GL_BACKEND.wide_clear_margins(0, 0, 240, 0x7FFF, 1);
  gl_renderer_flush_cpu_uploads();
  EXPECT_NE(wide_rows(), before) << "the pass drew into the wide target";
  EXPECT_EQ(gl_renderer_stereo_end(0, 1), 1);
  EXPECT_TRUE(wide_rows() == before);
  EXPECT_GE(s_wst_x1[slot], 426);

  // Blending that follows flips, fed by the wide present: a plain pass
  // captures the whole wide rows as its generation's baseline.
  GL_BACKEND.wide_disable_target();
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(1, 0, 120.0, 0, 60.0);
  gl_renderer_set_interpolation_source(1);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
  ASSERT_EQ(gl_renderer_pass_unavailable(), 0);
  ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1) << plain_begin_reason();
  RenderPassGlDiag d{};
  gl_renderer_pass_begin_diag(&d);
  EXPECT_EQ(d.wide, 1);
  EXPECT_EQ(d.capture_w, 426);
  EXPECT_EQ(d.capture_h, 240);
  gl_renderer_pass_end(0, 0);
  const uint32_t tex = pass_gen_texture(s_pgen_write, 0);
  std::vector<uint8_t> img(static_cast<size_t>(426) * 240 * 4);
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, img.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  const auto at = [&](int x) { return &img[(static_cast<size_t>(120) * 426 + x) * 4]; };
  EXPECT_GT(at(10)[1], 200) << "the green left side";
  EXPECT_GT(at(53 + 160)[0], 200) << "red in the centre";
  EXPECT_TRUE(wide_rows() == before);

  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation_source(0);
  gl_renderer_set_interpolation(0, 0, 120.0, 0, 60.0);
  testing::internal::GetCapturedStdout();
  GL_BACKEND.wide_configure(0, 0);
  gl_renderer_set_display_aspect(4, 3);
}

// ---- Post effects ----

struct PostEffects : GlWindow {
  void TearDown() override {
    gl_renderer_set_post_aa(0);
    gl_renderer_set_post_shader("");
    gl_renderer_set_bloom(0.0f);
    // The live overrides a test set (the table holds sixteen names for the
    // process): a later test's names would be refused or its preset overridden.
    gl_renderer_post_uniforms_reset_for_tests();
    GlWindow::TearDown();
  }
  std::string preset(const std::string& name, const std::string& text) {
    const std::string path = host.data_dir + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(PostEffects, FxaaLeavesAFlatPictureAlone) {
  OPEN(1, 96, 72);
  GL_BACKEND.fill_rect(0, 0, 320, 240, 0x2D6B);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  int w = 0, h = 0;
  const std::vector<uint8_t> plain = pixels(&w, &h);
  const uint64_t passes = gl_renderer_post_aa_passes();  // the process's count so far
  for (int mode : {1, 2}) {
    gl_renderer_set_post_aa(mode);
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(pixels(&w, &h), plain) << "mode " << mode;
  }
  EXPECT_EQ(gl_renderer_post_aa_passes() - passes, 2u);
}

// A straight edge is smoothed across, whichever way it runs: next to it the
// picture takes a colour between the two sides. (An edge taken for one at
// right angles to it is searched across and blended along itself, where the
// colour does not change, so the picture stays as it was.)
TEST_F(PostEffects, FxaaBlendsAcrossAStraightEdge) {
  OPEN(1, 320, 240);
  struct Edge {
    const char* what;
    int x, y, w, h;  // the white side
    size_t along;    // pixels along the edge
  };
  for (const Edge& e : {Edge{"vertical", 160, 0, 160, 240, 240}, Edge{"horizontal", 0, 120, 320, 120, 320}}) {
    GL_BACKEND.fill_rect(0, 0, 320, 240, 0x0000);
    GL_BACKEND.fill_rect(e.x, e.y, e.w, e.h, 0x7FFF);
    gl_renderer_set_post_aa(0);
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    int w = 0, h = 0;
    const std::vector<uint8_t> plain = pixels(&w, &h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    auto between = [](const std::vector<uint8_t>& px) {
      size_t n = 0;
      for (uint8_t v : px) n += v > 8 && v < 240;
      return n;
    };
    ASSERT_EQ(between(plain), 0u) << e.what << ": two colours only without antialiasing";
    for (int mode : {1, 2}) {
      testing::internal::CaptureStdout();
      gl_renderer_set_post_aa(mode);
      gl_renderer_invalidate_present();
      gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
      const std::vector<uint8_t> smoothed = pixels(&w, &h);
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(out.find("did not compile"), std::string::npos) << out;
      // Both rows (or columns) along the edge are blended, nothing else.
      EXPECT_EQ(between(smoothed), 2 * e.along * 3) << e.what << " edge, mode " << mode;
    }
  }
}

TEST_F(PostEffects, UserPresetLoadsAndABrokenPassTurnsItOff) {
  OPEN(1, 64, 64);
  preset("tint.glsl", "void main() { o = vec4(texture(u_tex, v_uv).rgb * 0.5, 1.0); }\n");
  const std::string good = preset("two.pfx",
                                  "pfx 1\npass half\n  shader tint.glsl\n  input u_tex source\n  scale 0.5\n"
                                  "pass out\n  shader tint.glsl\n  input u_tex previous\n");
  testing::internal::CaptureStdout();
  gl_renderer_set_post_shader(good.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestralon: post shader '" + good + "' (2 passes)\n");
  EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
  GL_BACKEND.fill_rect(0, 0, 320, 240, 0x7FFF);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  int w = 0, h = 0;
  std::vector<uint8_t> px = pixels(&w, &h);
  EXPECT_NEAR(px[(32 * w + 32) * 3], 62, 2) << "248 halved twice";

  preset("broken.glsl", "void main() { o = nonsense; }\n");
  const std::string bad = preset("bad.pfx", "pfx 1\npass x\n  shader broken.glsl\n  input u_tex source\n");
  gl_renderer_set_post_shader(bad.c_str());
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) {
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string line = "kestralon: post effect '" + bad.substr(0, 31) + "' pass 'x' did not compile; effect off\n";
  size_t count = 0;
  for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 1u) << out;
  EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
  px = pixels(&w, &h);
  EXPECT_EQ(px[(32 * w + 32) * 3], 248) << "the picture is shown without the effect";

  // The debug writer's members, wrapped in braces, are JSON.
  psx_host_set_post_uniform("u_gain", 0.5f, 1.0f, 2.0f, 4.0f);
  psx_host_set_post_uniform("u_gain", 0.25f, 1.0f, 2.0f, 4.0f);
  char members[1536];
  ASSERT_GT(gl_renderer_post_shader_debug(members, sizeof members), 0);
  const std::string json = host.data_dir + "/debug.json";
  std::ofstream(json) << "{" << members << "}";
  EXPECT_EQ(std::system(("jq -e '.status == \"pass '\"'\"'x'\"'\"' did not compile\" and .uniforms.u_gain[0] == 0.25' " +
                         json + " >/dev/null")
                            .c_str()),
            0)
      << members;
  EXPECT_EQ(gl_renderer_post_shader_debug(members, 8), 0);
  EXPECT_STREQ(members, "");
}

// The chain's rectangle and standard uniforms, preset uniforms and their
// live overrides, and the depth wish of a preset that reads depth.
TEST_F(PostEffects, RectangleUniformsAndOverrides) {
  OPEN(1, 64, 64);
  // The body declares its preset uniform itself: the preamble must not.
  preset("org.glsl",
         "uniform float u_k;\n"
         "void main() { o = vec4(float(u_org.x + 1) / 255.0, u_size.x / 255.0, u_k, 1.0); }\n");
  const std::string path = preset("org.pfx", "pfx 1\npass a\n  shader org.glsl\n  uniform u_k 0.2\n");
  testing::internal::CaptureStdout();
  gl_renderer_set_post_shader(path.c_str());
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(gl_renderer_post_shader_loaded(), 1);
  auto run = [](int x, int y, int w, int h) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, 64, 64);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    postfx_present(0, 1, x, y, w, h);
  };
  auto at = [](int x, int y) {
    uint8_t px[4] = {0, 0, 0, 0};
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return std::vector<int>{px[0], px[1], px[2]};
  };
  // Hanging 10 pixels off the left edge: the visible 30 columns, u_org at 0.
  run(-10, 4, 40, 20);
  EXPECT_EQ(at(5, 10), (std::vector<int>{1, 30, 51}));
  EXPECT_EQ(at(30, 10), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(at(5, 3), (std::vector<int>{0, 0, 0}));
  run(0, 0, 7, 100);
  EXPECT_EQ(at(3, 50), (std::vector<int>{0, 0, 0})) << "7 columns draw nothing";
  run(0, 0, 8, 8);
  EXPECT_EQ(at(3, 3), (std::vector<int>{1, 8, 51}));
  // Overrides: one entry per name, sixteen at most.
  psx_host_set_post_uniform("u_k", 0.5f, 0.0f, 0.0f, 0.0f);
  psx_host_set_post_uniform("u_k", 0.25f, 0.0f, 0.0f, 0.0f);
  psx_host_set_post_uniform("u_k", 1.0f, NAN, 0.0f, 0.0f);
  run(0, 0, 8, 8);
  EXPECT_EQ(at(3, 3)[2], 64) << "the last finite override";
  for (int i = 0; i < 16; ++i) psx_host_set_post_uniform(("n" + std::to_string(i)).c_str(), 1.0f, 0.0f, 0.0f, 0.0f);
  char members[2048];
  ASSERT_GT(gl_renderer_post_shader_debug(members, sizeof members), 0);
  const std::string json = members;
  size_t entries = 0;
  for (size_t p = json.find(":["); p != std::string::npos; p = json.find(":[", p + 1)) ++entries;
  EXPECT_EQ(entries, 16u) << json;
  EXPECT_NE(json.find("\"u_k\":[0.25,0,0,0]"), std::string::npos) << json;
  EXPECT_EQ(json.find("\"n15\""), std::string::npos) << "a seventeenth name is ignored: " << json;
  // A preset reading depth wishes for depth, not for the bloom-class mask;
  // a picture drawn without 3D has guest depth 0 everywhere.
  preset("depth.glsl", "void main() { o = vec4(texture(u_d, v_uv).r / 1024.0, 1.0, 0.0, 1.0); }\n");
  preset("depth.pfx", "pfx 1\npass d\n  shader depth.glsl\n  input u_d depth\n");
  testing::internal::CaptureStdout();
  gl_renderer_set_post_shader((host.data_dir + "/depth.pfx").c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(s_pfx_depth_on, 1);
  EXPECT_EQ(s_bcls_on, 0);
  GL_BACKEND.fill_rect(0, 0, 320, 240, 0x7FFF);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  int w = 0, h = 0;
  const std::vector<uint8_t> px = pixels(&w, &h);
  EXPECT_EQ(px[(32 * w + 32) * 3], 0);
  EXPECT_EQ(px[(32 * w + 32) * 3 + 1], 255) << "the depth pass ran";
  gl_renderer_set_post_shader("");
  EXPECT_EQ(s_pfx_depth_on, 0);
}

// Bloom glows on the pixels of 3D primitives only: the drawing marks them in
// the stencil (the bloom class), the chain builds the mask from the surface
// that was presented and brightens masked pixels with the blurred bright
// parts. A 2D rectangle of the same colour stays as it is.
TEST_F(PostEffects, BloomBrightensThreeDimensionalPrimitivesOnly) {
  OPEN(1, 128, 96);
  const uint16_t grey = 20 | (20 << 5) | (20 << 10);  // 160 of 255: above the threshold
  auto scene = [&] {
    GL_BACKEND.fill_rect(0, 0, 320, 240, 0);
    GL_BACKEND.draw_flat_rect(20, 60, 100, 120, grey);  // 2D
    GL_BACKEND.set_precise_triangle(1, 180 << 16, 40 << 16, 310 << 16, 40 << 16, 180 << 16, 200 << 16);
    GL_BACKEND.set_depth_triangle(1, 500.0f, 500.0f, 500.0f);
    GL_BACKEND.draw_flat_triangle(180, 40, 310, 40, 180, 200, grey);  // 3D (precise, with depth)
    GL_BACKEND.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    GL_BACKEND.set_depth_triangle(0, 0, 0, 0);
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  };
  int w = 0, h = 0;
  scene();
  const std::vector<uint8_t> plain = pixels(&w, &h);
  gl_renderer_set_bloom(1.0f);
  ASSERT_EQ(s_bcls_on, 1);
  scene();
  const std::vector<uint8_t> glow = pixels(&w, &h);
  // (x, y) from the window's top left, in a 128 x 96 window of the 320 x 240
  // picture: the rectangle around (24, 36), the triangle around (80, 28).
  auto at = [&](const std::vector<uint8_t>& px, int x, int y) { return px[(static_cast<size_t>(h - 1 - y) * w + x) * 3]; };
  EXPECT_EQ(at(glow, 24, 36), at(plain, 24, 36)) << "the 2D rectangle has no glow";
  EXPECT_GT(at(glow, 80, 28), at(plain, 80, 28)) << "the 3D triangle glows";
  EXPECT_EQ(at(glow, 120, 90), 0) << "unmasked black stays black";
  GlBloomDebug b{};
  gl_renderer_bloom_debug(0, &b, -1.0f, 0.0f);
  EXPECT_EQ(b.strength, 1.0f);
  EXPECT_FLOAT_EQ(b.threshold, 0.55f);
  EXPECT_GE(b.passes, 1u);
}

TEST_F(PostEffects, SettingsClampAndForceRedraws) {
  gl_renderer_set_post_gamma(1.004f);
  EXPECT_EQ(gl_renderer_get_post_gamma(), 1.0f);
  gl_renderer_set_post_gamma(0.2f);
  EXPECT_EQ(gl_renderer_get_post_gamma(), 0.5f);
  s_force_present_remaining = 0;
  gl_renderer_set_post_gamma(0.5f);
  EXPECT_EQ(s_force_present_remaining, 0) << "the same gamma again forces nothing";
  gl_renderer_set_post_gamma(1.0f);
  EXPECT_EQ(s_force_present_remaining, 2);
  gl_renderer_set_post_aa(5);
  EXPECT_EQ(gl_renderer_post_aa(), 0);
  setenv("PSX_BLOOM", "3", 1);
  gl_renderer_set_bloom(0.1f);
  EXPECT_EQ(gl_renderer_get_bloom(), 2.0f);
  EXPECT_EQ(s_bcls_on, 1) << "bloom collects the bloom-class mask";
  setenv("PSX_BLOOM", "inf", 1);  // above 2
  gl_renderer_set_bloom(0.5f);
  EXPECT_EQ(gl_renderer_get_bloom(), 2.0f);
  for (const char* refused : {"-1", "nan", "-inf", "x"}) {
    setenv("PSX_BLOOM", refused, 1);
    gl_renderer_set_bloom(0.5f);
    EXPECT_EQ(gl_renderer_get_bloom(), 0.0f) << refused;
  }
  unsetenv("PSX_BLOOM");
  EXPECT_EQ(s_bcls_on, 0);
  gl_renderer_set_scanlines(1, 1.7);
  float strength = 0;
  EXPECT_EQ(gl_renderer_get_scanlines(&strength), 1);
  EXPECT_EQ(strength, 1.0f);
  gl_renderer_set_scanlines(0, -0.3);
  gl_renderer_get_scanlines(&strength);
  EXPECT_EQ(strength, 0.0f);
}

// ---- HD movie frames ----

// A 24-bit picture that a replacement folder knows is shown as its HD frame,
// fitted at the frame's own aspect; other pictures, and any picture while
// the display is not 24-bit, as they are.
TEST_F(GlWindow, HdMovieFramesReplaceTheMoviesPictures) {
  OPEN(1, 64, 48);
  test_files::TempDir dir("fmv");
  std::string index("FMVHD003", 8);
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) index.push_back(static_cast<char>(v >> (8 * i)));
  };
  // Two frames, one signature cell each (grey 100 and 200), the picture
  // fills the frame; frame 0 is on screen from sector 50, frame 1 from 60.
  for (uint32_t v : {2u, 1u, 1u, 1u, 0u, 1u, 0u, 0u, 0u, 0u, 0xFFFFFFFFu, 0xFFFFFFFFu, 40u, 40u}) put32(v);
  index += std::string{static_cast<char>(100), static_cast<char>(200)};
  put32(50);
  put32(60);
  test_files::write_file(dir / "liste.txt", "MOV\n");
  test_files::write_file(dir / "MOV" / "index.bin", index);
  auto solid = [](int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = r, rgb[i + 1] = g, rgb[i + 2] = b;
    std::string png;
    png_encode_rgb(rgb.data(), w, h, &png);
    return png;
  };
  test_files::write_file(dir / "MOV" / "frames" / "000000.png", solid(64, 48, 250, 10, 20));
  test_files::write_file(dir / "MOV" / "frames" / "000001.png", solid(16, 24, 10, 240, 30));
  setenv("PSX_FMV_HD_DIR", dir.path().c_str(), 1);
  psx::env_cache_reset_for_tests();
  gpu_fmv_hd_shutdown();

  auto grey = [](uint32_t v) { return std::vector<uint32_t>(32 * 24, 0xFF000000u | v << 16 | v << 8 | v); };
  uint64_t cycle = 1000;
  int w = 0, h = 0;
  auto at = [&](const std::vector<uint8_t>& px, int x, int y) {
    const uint8_t* p = &px[(static_cast<size_t>(h - 1 - y) * w + x) * 3];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  };
  // Presents a movie picture until the HD frame is decoded; the window.
  auto present_until = [&](uint32_t v, int32_t delivered, int want) {
    std::vector<uint8_t> px;
    for (int i = 0; i < 3000; ++i) {
      gl_renderer_note_present_depth24(1);
      gl_renderer_present(grey(v).data(), 32, 24, 0, 1, 0, cycle += 1000, 1, 0, 1, 40, delivered, 1);
      px = pixels(&w, &h);
      if (at(px, 32, 24) == want) break;
      usleep(1000);
    }
    return px;
  };
  std::vector<uint8_t> px = present_until(100, 55, 0xFA0A14);
  ASSERT_EQ(at(px, 32, 24), 0xFA0A14) << "HD frame 0";
  EXPECT_EQ(at(px, 0, 0), 0xFA0A14) << "64 x 48 fills the window";
  GlPresentRecord r{};
  ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
  EXPECT_EQ(r.kind, 2);
  EXPECT_EQ(r.src_w, 64);
  // Frame 1 (16 x 24) at its own aspect: 32 x 48, centred.
  px = present_until(200, 61, 0x0AF01E);
  ASSERT_EQ(at(px, 32, 24), 0x0AF01E) << "HD frame 1";
  EXPECT_EQ(at(px, 17, 24), 0x0AF01E);
  EXPECT_EQ(at(px, 14, 24), 0) << "black beside a narrower frame";
  char json[512];
  gl_renderer_fmv_hd_debug_json(json, sizeof json);
  EXPECT_NE(std::strstr(json, "\"cur_src\":1,"), nullptr) << json;
  // Not a 24-bit display: the picture itself, and the match is forgotten.
  gl_renderer_note_present_depth24(0);
  gl_renderer_present(grey(200).data(), 32, 24, 0, 1, 0, cycle += 1000, 2, 0, 1, 40, 61, 1);
  px = pixels(&w, &h);
  EXPECT_EQ(at(px, 32, 24), 0xC8C8C8);
  gl_renderer_fmv_hd_debug_json(json, sizeof json);
  EXPECT_NE(std::strstr(json, "\"cur_src\":-1,"), nullptr) << json;
  // A native-wide picture after the movie forgets the match as well.
  px = present_until(200, 61, 0x0AF01E);
  ASSERT_EQ(at(px, 32, 24), 0x0AF01E);
  gl_renderer_fmv_hd_debug_json(json, sizeof json);
  ASSERT_NE(std::strstr(json, "\"cur_src\":1,"), nullptr) << json;
  gl_renderer_note_present_depth24(0);
  GL_BACKEND.wide_configure(426, 53);
  GL_BACKEND.wide_set_target(0);
  GL_BACKEND.wide_clear(0, 0, 240, 0x001F);
  GL_BACKEND.wide_disable_target();
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
  gl_renderer_fmv_hd_debug_json(json, sizeof json);
  EXPECT_NE(std::strstr(json, "\"cur_src\":-1,"), nullptr) << json;
  GL_BACKEND.wide_configure(0, 0);
  unsetenv("PSX_FMV_HD_DIR");
  psx::env_cache_reset_for_tests();
}

}  // namespace

namespace {

// A 32 x 16 RGBA8 texture whose channels sweep every 8-bit value.
GLuint sweep_texture(std::vector<uint8_t>* bytes) {
  bytes->resize(32 * 16 * 4);
  for (int i = 0; i < 32 * 16; ++i) {
    (*bytes)[i * 4 + 0] = static_cast<uint8_t>(i & 255);
    (*bytes)[i * 4 + 1] = static_cast<uint8_t>(255 - (i & 255));
    (*bytes)[i * 4 + 2] = static_cast<uint8_t>((i * 7) & 255);
    (*bytes)[i * 4 + 3] = 255;
  }
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 32, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes->data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  return tex;
}

}  // namespace

// The conversion a VR swapchain copy draws with, on llvmpipe, against the
// numpy model of the curve: flipped into a linear image, and with a present
// gamma into an sRGB one.
TEST_F(GlWindow, OpenxrColorConversionMatchesTheModel) {
  OPEN(1);
  std::vector<uint8_t> src;
  const GLuint tex = sweep_texture(&src);
  GLuint target = 0, fbo = 0;
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 32, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  p_glGenFramebuffers(1, &fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  ASSERT_EQ(p_glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  const std::string dir = host.data_dir;
  const std::string src_path = dir + "/xr_src.raw", out_path = dir + "/xr_out.raw";
  std::ofstream(src_path, std::ios::binary).write(reinterpret_cast<const char*>(src.data()), src.size());
  const struct {
    int flip, linear;
    float gamma;
  } cases[] = {{1, 1, 1.0f}, {0, 0, 1.2f}, {1, 1, 2.2f}};
  for (const auto& c : cases) {
    glEnable(GL_BLEND);
    ASSERT_EQ(openxr_color_draw(tex, 32, 16, c.flip, c.linear, c.gamma), 1);
    EXPECT_TRUE(glIsEnabled(GL_BLEND)) << "the blend state is put back";
    glFinish();
    std::vector<uint8_t> out(32 * 16 * 4);
    glBindTexture(GL_TEXTURE_2D, target);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    std::ofstream(out_path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), out.size());
    const std::string cmd = std::string(KESTRALON_PYTHON) + " " + KESTRALON_XR_COLOR_CHECK + " " + src_path + " " +
                            out_path + " 32 16 " + std::to_string(c.flip) + " " + std::to_string(c.linear) + " " +
                            std::to_string(c.gamma);
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  glDisable(GL_BLEND);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  p_glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &target);
  glDeleteTextures(1, &tex);
}

// In fast wide mode the 4:3 centre of a native-wide picture is a copy of
// the internal-scale surface, so the bloom-class marks of what was drawn
// there live in that surface's stencil: the mask takes the centre columns
// from it, and a 3D primitive drawn only into the centre is masked.
TEST_F(PostEffects, WideMaskTakesTheFastCentreFromTheVramSurface) {
  OPEN(1, 426, 240);
  preset("mask.glsl", "void main() { o = vec4(texture(u_m, v_uv).r, 0.0, 0.0, 1.0); }\n");
  testing::internal::CaptureStdout();
  gl_renderer_set_post_shader(preset("mask.pfx", "pfx 1\npass m\n  shader mask.glsl\n  input u_m mask\n").c_str());
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(s_bcls_on, 1);
  gl_renderer_set_display_aspect(16, 9);
  int out[4];
  gl_renderer_backdrop_stretch(0, -1, -1, -1, out, nullptr);  // centre batches go to the centre copy
  ASSERT_EQ(gl_renderer_get_wide_fast(), 1);
  GL_BACKEND.wide_configure(426, 53);
  GL_BACKEND.wide_set_target(0);
  ASSERT_NE(g_wide_cur, 0);
  GL_BACKEND.set_draw_area(0, 0, 319, 239);
  GL_BACKEND.wide_clear(0, 0, 240, 0);
  GL_BACKEND.fill_rect(0, 0, 320, 240, 0);
  const uint16_t grey = 20 | (20 << 5) | (20 << 10);
  GL_BACKEND.set_precise_triangle(1, 100 << 16, 40 << 16, 300 << 16, 40 << 16, 100 << 16, 200 << 16);
  GL_BACKEND.set_depth_triangle(1, 500.0f, 500.0f, 500.0f);
  GL_BACKEND.draw_flat_triangle(100, 40, 300, 40, 100, 200, grey);
  GL_BACKEND.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
  GL_BACKEND.set_depth_triangle(0, 0, 0, 0);
  gl_renderer_invalidate_present();
  ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
  int w = 0, h = 0;
  const std::vector<uint8_t> px = pixels(&w, &h);
  ASSERT_GT(w, 200);
  // VRAM (150, 100) is wide column 203 of 426, row 100 of 240 from the top.
  const int x = 203 * w / 426, y = 100 * h / 240;
  EXPECT_EQ(px[(static_cast<size_t>(h - 1 - y) * w + x) * 3], 255) << "the 3D triangle is in the mask";
  EXPECT_EQ(px[(static_cast<size_t>(h - 1 - 220 * h / 240) * w + x) * 3], 0) << "below it nothing is";
  gl_renderer_backdrop_stretch(1, 0, -1, -1, out, nullptr);
  GL_BACKEND.wide_configure(0, 0);
  gl_renderer_set_display_aspect(4, 3);
}
