// Render passes on a real OpenGL context: a stereo eye draws, its picture
// becomes a view, and VRAM (the internal-scale picture, the 1x copy and the
// CPU copy) is exactly as before; writes outside the rectangle are journaled
// and undone; the view-set rules and the side-by-side present.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/psx_links.h"
#include "gpu/gpu_render.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_openxr.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_renderer.h"
#include "widescreen/render_pass.h"
#include "sdl/psx_sdl.h"

using namespace glr;

namespace {

std::vector<uint16_t> g_vram(1024 * 512, 0);

struct GlPassContext {
  PsxSdlWindow* window = nullptr;
  bool open(int scale, int width = 64) {
    // Read once by the back end (read again for this context): every pass
    // here is verified, every present probed.
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    setenv("PSX_GL_PRESENT_PROBE", "1", 1);
    s_pass_verify = probe_pixels = -1;
    if (!psx_sdl_init_video()) return false;
    psx_sdl_gl_set_core_attributes(3, 3, true, 8);
    window = psx_sdl_create_window("gl pass test", width, 64, PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIDDEN);
    if (!window) return false;
    // A clean VRAM, whatever earlier tests drew into it.
    std::fill(g_vram.begin(), g_vram.end(), 0);
    GL_BACKEND.init(g_vram.data());
    GL_BACKEND.set_scale(scale);
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_init_context(window);
    testing::internal::GetCapturedStdout();
    gl_renderer_stereo_reset();
    gl_renderer_pass_force_refuse(0);
    return ok != 0;
  }
  ~GlPassContext() {
    if (window) {
      gl_renderer_shutdown();
      psx_sdl_destroy_window(window);
    }
    unsetenv("PSX_RENDER_PASS_VERIFY");
    unsetenv("PSX_GL_PRESENT_PROBE");
    s_pass_verify = probe_pixels = -1;
  }
};

#define OPEN_GL(ctx, scale, ...)        \
  GlPassContext ctx;                    \
  if (ctx.open(scale, ##__VA_ARGS__)) { \
  } else                                \
    GTEST_SKIP() << "no X server or OpenGL"

// Everything a pass may touch: the internal-scale picture, its stencil, the
// 1x packed copy and the CPU copy.
struct VramImage {
  std::vector<uint8_t> hr, stencil;
  std::vector<uint16_t> raw, cpu;
  bool operator==(const VramImage& o) const {
    return hr == o.hr && stencil == o.stencil && raw == o.raw && cpu == o.cpu;
  }
};

VramImage snapshot() {
  gl_renderer_flush_cpu_uploads();
  const int S = s_hr_scale;
  VramImage v;
  v.hr.resize(static_cast<size_t>(1024) * S * 512 * S * 4);
  v.stencil.resize(static_cast<size_t>(1024) * S * 512 * S);
  v.raw.resize(1024 * 512);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  glReadPixels(0, 0, 1024 * S, 512 * S, GL_RGBA, GL_UNSIGNED_BYTE, v.hr.data());
  glReadPixels(0, 0, 1024 * S, 512 * S, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, v.stencil.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
  glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, v.raw.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  v.cpu.assign(s_vram, s_vram + 1024 * 512);
  return v;
}

// A VRAM background with a mask-bit band, so stencil restores show too.
void paint_background() {
  GL_BACKEND.fill_rect(0, 0, 1024, 512, 0x2108);
  for (int x = 0; x < 1024; x += 64) GL_BACKEND.vram_write(x, 60, 0x8421);
  gl_renderer_flush_cpu_uploads();
}

const char* begin_reason() {
  RenderPassGlDiag d{};
  gl_renderer_pass_begin_diag(&d);
  return d.reason ? d.reason : "";
}

// One committed eye or view: a fill inside the rectangle in `colour`, and a
// fill outside it that must be journaled and undone.
int draw_view(int view, int kind_pair, uint16_t colour, int reuse) {
  const int began = kind_pair ? gl_renderer_local_pair_begin(100, 50, 64, 32, reuse)
                              : gl_renderer_stereo_begin(100, 50, 64, 32, reuse);
  if (!began) return 0;
  GL_BACKEND.fill_rect(100, 50, 64, 32, colour);
  GL_BACKEND.fill_rect(500 + 16 * view, 300, 8, 8, 0x7FFF);
  return gl_renderer_stereo_end(static_cast<uint32_t>(view), 1);
}

}  // namespace

TEST(GlPass, StereoEyesBecomeViewsAndVramIsAsBefore) {
  for (const int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    OPEN_GL(gl, scale);
    paint_background();
    const VramImage before = snapshot();
    const uint64_t journaled = gl_renderer_pass_journaled(), reused = gl_renderer_pass_backups_reused();
    const uint32_t leaks = gl_renderer_pass_leaks();
    gl_renderer_stereo_stage_reset();
    ASSERT_EQ(draw_view(0, 0, 0x001F, 0), 1) << begin_reason();
    // The right eye starts from the same VRAM: the backup is reused.
    ASSERT_EQ(draw_view(1, 0, 0x7C00, 1), 1) << begin_reason();
    EXPECT_EQ(gl_renderer_pass_backups_reused(), reused + 1);
    EXPECT_EQ(gl_renderer_pass_journaled(), journaled + 2);
    EXPECT_EQ(gl_renderer_pass_leaks(), leaks);
    EXPECT_TRUE(snapshot() == before);

    // A discarded pass that drew nothing verifies.
    ASSERT_EQ(gl_renderer_stereo_begin(100, 50, 64, 32, 0), 1);
    EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);

    // The staged pair reads back as eye 0 (red) below eye 1 (blue).
    std::vector<uint8_t> pair(64 * 32 * 2 * 4);
    ASSERT_EQ(gl_renderer_stereo_stage_readback_pair(64, 32, pair.data()), 1);
    EXPECT_EQ(pair[0], 248);
    EXPECT_EQ(pair[2], 0);
    EXPECT_EQ(pair[64 * 32 * 4 + 0], 0);
    EXPECT_EQ(pair[64 * 32 * 4 + 2], 248);
    EXPECT_EQ(gl_renderer_stereo_stage_readback_pair(0, 32, pair.data()), 0);

    const int32_t params[2][3] = {{-10, 0, 0}, {10, 0, 0}};
    ASSERT_EQ(gl_renderer_stereo_publish(7, 1234, params), 1);
    GlStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.stamp_a, 7u);
    EXPECT_EQ(d.stamp_b, 1234u);
    EXPECT_EQ(d.valid, 1);
    EXPECT_EQ(d.view_w, 64 * scale);
    EXPECT_EQ(d.view_h, 32 * scale);

    // Stereo presentation: two 4:3 cells side by side in an 8:3 rectangle;
    // the window's centre column starts the right eye.
    ASSERT_EQ(gl_renderer_stereo_set_presentation(1), 1);
    const uint64_t n = gl_renderer_pres_total();
    gl_renderer_present_vram(100, 50, 64, 32, 0, 0);
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.presents, 1u);
    GlPresentRecord r{};
    ASSERT_EQ(gl_renderer_pres_get(n, &r), 1);
    EXPECT_EQ(r.kind, 5);
    EXPECT_EQ(r.r, 0);
    EXPECT_EQ(r.b, 248);
    // Another displayed size: the ordinary picture.
    gl_renderer_present_vram(100, 50, 320, 240, 0, 0);
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.presents, 1u);
  }
}

// A pass that reuses the backup of an earlier one still restores the back
// end's bookkeeping as it was at its own begin: what the game drew between
// the two passes stays marked for the present. (Restoring the first begin's
// bookkeeping would forget those marks, and the next present of the
// displayed area would be skipped as unchanged, showing the old picture.)
TEST(GlPass, ReusedBackupRestoresTheBookkeepingOfItsOwnBegin) {
  OPEN_GL(gl, 2);
  paint_background();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  const uint64_t reused = gl_renderer_pass_backups_reused();
  gl_renderer_stereo_stage_reset();
  ASSERT_EQ(gl_renderer_stereo_begin(600, 300, 64, 32, 0), 1) << begin_reason();
  ASSERT_EQ(gl_renderer_stereo_end(0, 0), 1);
  GL_BACKEND.draw_flat_rect(10, 10, 16, 16, 0x03E0);  // in the displayed area
  ASSERT_EQ(gl_renderer_stereo_begin(600, 300, 64, 32, 1), 1) << begin_reason();
  ASSERT_EQ(gl_renderer_pass_backups_reused(), reused + 1);
  ASSERT_EQ(gl_renderer_stereo_end(0, 0), 1);
  gl_renderer_present_probe_reset();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  uint64_t skips = 9, swaps = 0;
  gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
  EXPECT_EQ(skips, 0u) << "the picture changed since the last present";
  EXPECT_EQ(swaps, 1u);
}

TEST(GlPass, BeginRefusals) {
  OPEN_GL(gl, 1);
  struct Case {
    int x, y, w, h;
    int ok;
    const char* reason;
  };
  const Case cases[] = {
      {960, 0, 64, 32, 1, ""},           {961, 0, 64, 32, 0, "rect_range"}, {0, 480, 32, 32, 1, ""},
      {0, 481, 32, 32, 0, "rect_range"}, {-1, 0, 8, 8, 0, "rect_range"},   {0, 0, 0, 8, 0, "rect_range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    EXPECT_EQ(gl_renderer_stereo_begin(c.x, c.y, c.w, c.h, 0), c.ok);
    if (c.ok) {
      EXPECT_EQ(gl_renderer_stereo_begin(0, 0, 8, 8, 0), 0);
      EXPECT_STREQ(begin_reason(), "gl_active");
      EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
    } else {
      EXPECT_STREQ(begin_reason(), c.reason);
    }
  }
  EXPECT_EQ(gl_renderer_stereo_end(0, 0), 0);  // nothing open
  // Plain passes need render-pass blending; local views need CPU authority.
  EXPECT_EQ(gl_renderer_pass_unavailable(), 1);
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 8, 8, 1, 1, 0), 0);
  EXPECT_EQ(gl_renderer_local_view_unavailable(), 2);
  EXPECT_EQ(gl_renderer_local_view_begin(0, 0, 8, 8), 0);
  EXPECT_STREQ(begin_reason(), "gl_status");
  gl_renderer_pass_force_refuse(1);
  EXPECT_EQ(gl_renderer_stereo_unavailable(), 2);
  EXPECT_EQ(gl_renderer_local_pair_unavailable(), 2);
  gl_renderer_pass_force_refuse(0);
  EXPECT_EQ(gl_renderer_stereo_unavailable(), 0);
  // Native-wide output refuses stereo eyes; local pairs run (the wide
  // target's rows are backed up with the rectangle).
  g_wide_w = 426;
  EXPECT_EQ(gl_renderer_stereo_unavailable(), 2);
  EXPECT_EQ(gl_renderer_stereo_begin(0, 0, 8, 8, 0), 0);
  EXPECT_STREQ(begin_reason(), "gl_status");
  EXPECT_EQ(gl_renderer_local_pair_unavailable(), 0);
  g_wide_w = 0;
  EXPECT_EQ(gl_renderer_stereo_unavailable(), 0);
}

// The 63rd journaled write is widened to the whole VRAM, so the 64th entry
// covers everything and later writes need no journal; all of it is undone.
TEST(GlPass, JournalFillsThenCoversAllVram) {
  OPEN_GL(gl, 1);
  paint_background();
  const VramImage before = snapshot();
  const uint64_t journaled = gl_renderer_pass_journaled();
  const uint32_t leaks = gl_renderer_pass_leaks();
  ASSERT_EQ(gl_renderer_stereo_begin(100, 50, 64, 32, 0), 1);
  for (int i = 0; i < 70; ++i) GL_BACKEND.fill_rect((i % 60) * 16, 300 + 8 * (i / 60), 4, 4, 0x03E0);
  GL_BACKEND.vram_write(900, 500, 0x1234);
  EXPECT_EQ(gl_renderer_pass_journaled(), journaled + 64);
  EXPECT_EQ(gl_renderer_pass_leaks(), leaks);
  EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
  EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
  EXPECT_TRUE(snapshot() == before);
}

TEST(GlPass, PublishAndPresentationRules) {
  OPEN_GL(gl, 1);
  paint_background();
  const int32_t params[4][3] = {};
  gl_renderer_stereo_stage_reset();
  ASSERT_EQ(draw_view(0, 0, 0x001F, 0), 1);
  EXPECT_EQ(gl_renderer_stereo_publish(1, 1, params), 0);  // one eye only
  // A bad view index restores and fails.
  ASSERT_EQ(gl_renderer_stereo_begin(100, 50, 64, 32, 0), 1);
  EXPECT_EQ(gl_renderer_stereo_end(4, 1), 0);

  // Grids: three views need mask 7, four mask 15.
  ASSERT_EQ(gl_renderer_local_pair_set_presentation(1), 1);
  gl_renderer_stereo_stage_reset();
  for (int v = 0; v < 3; ++v) ASSERT_EQ(draw_view(v, 1, static_cast<uint16_t>(0x001F << (5 * v)), 0), 1);
  EXPECT_EQ(gl_renderer_local_grid_publish(1, 1, params, 4), 0);
  EXPECT_EQ(gl_renderer_local_grid_publish(1, 1, params, 2), 0);
  EXPECT_EQ(gl_renderer_local_grid_publish(1, 1, params, 3), 1);
  GlStereoDiag d{};
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.valid, 1);
  EXPECT_EQ(d.mode, 2);

  // The stereo setter only takes 0 or 1.
  EXPECT_EQ(gl_renderer_stereo_set_presentation(2), 0);
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.mode, 2);
  // The same local mode keeps the set; another one drops it.
  EXPECT_EQ(gl_renderer_local_pair_set_presentation(1), 1);
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.valid, 1);
  EXPECT_EQ(gl_renderer_local_grid_set_presentation(1), 1);
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.valid, 0);
  EXPECT_EQ(d.mode, 3);
  gl_renderer_stereo_reset();
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.mode, 0);
}

// The left eye of a published pair copied into a VR swapchain image (a
// linear RGBA8 one): right side up, the sRGB encoding removed, as the numpy
// model of the eye says within 1/255.
TEST(GlPass, OpenxrCopyEyeMatchesTheModel) {
  OPEN_GL(gl, 1);
  paint_background();
  EXPECT_EQ(openxr_copy_eye(0, 1, 64, 32), 0);  // nothing published
  gl_renderer_stereo_stage_reset();
  for (int eye = 0; eye < 2; ++eye) {
    ASSERT_EQ(gl_renderer_stereo_begin(100, 50, 64, 32, 0), 1);
    // Bands of colour down the eye, so that a picture upside down differs.
    for (int band = 0; band < 4; ++band)
      GL_BACKEND.fill_rect(100, 50 + 8 * band, 64, 8,
                           static_cast<uint16_t>((band * 9) | ((31 - band * 7) << 5) | ((eye * 20 + band) << 10)));
    GL_BACKEND.fill_rect(100 + 16 * eye, 50, 16, 32, 0x7FFF);
    ASSERT_EQ(gl_renderer_stereo_end(static_cast<uint32_t>(eye), 1), 1);
  }
  const int32_t params[2][3] = {};
  ASSERT_EQ(gl_renderer_stereo_publish(1, 1, params), 1);
  uint32_t fbo = 0, eye_tex = 0;
  int w = 0, h = 0;
  ASSERT_EQ(stereo_front_view(0, &fbo, &eye_tex, &w, &h), 1);
  ASSERT_EQ(w, 64);
  std::vector<uint8_t> src(64 * 32 * 4), out(64 * 32 * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glBindTexture(GL_TEXTURE_2D, eye_tex);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, src.data());

  GLuint target = 0;
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glEnable(GL_SCISSOR_TEST);
  ASSERT_EQ(openxr_copy_eye(0, target, 64, 32), 1);
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST)) << "the scissor state is put back";
  glDisable(GL_SCISSOR_TEST);
  glBindTexture(GL_TEXTURE_2D, target);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glDeleteTextures(1, &target);

  const std::string dir = ::testing::TempDir();
  const std::string src_path = dir + "/xr_eye_src.rgba", out_path = dir + "/xr_eye_out.rgba";
  std::ofstream(src_path, std::ios::binary).write(reinterpret_cast<const char*>(src.data()), src.size());
  std::ofstream(out_path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), out.size());
  const std::string cmd = std::string(KESTRALON_PYTHON) + " " + KESTRALON_XR_COLOR_CHECK + " " + src_path + " " +
                          out_path + " 64 32 1 1 " + std::to_string(s_present_gamma);
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // A right eye that is not published (a grid has no eye 5).
  EXPECT_EQ(openxr_copy_eye(5, target, 64, 32), 0);
}

// The flat picture of a native-surface frame: the rectangle of the window
// last presented, copied right side up (rows as in the window) and converted
// without gamma, checked against the numpy model.
TEST(GlPass, OpenxrCopyNativeMatchesTheModel) {
  OPEN_GL(gl, 1);
  const int rx = 8, ry = 4, rw = 48, rh = 24;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDrawBuffer(GL_BACK);
  glEnable(GL_SCISSOR_TEST);
  for (int band = 0; band < 4; ++band) {
    glScissor(rx, ry + 6 * band, rw, 6);
    glClearColor(0.25f * band, 1.0f - 0.2f * band, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glScissor(rx, ry, 8, rh);  // a white column, so that a mirrored picture differs
  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  std::vector<uint8_t> src(static_cast<size_t>(rw) * rh * 4), out(src.size());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(rx, ry, rw, rh, GL_RGBA, GL_UNSIGNED_BYTE, src.data());

  GLuint target = 0;
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, rw, rh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  const int saved[4] = {s_native_surface_rect[0], s_native_surface_rect[1], s_native_surface_rect[2],
                        s_native_surface_rect[3]};
  s_native_surface_rect[0] = rx;
  s_native_surface_rect[1] = ry;
  s_native_surface_rect[2] = 0;
  EXPECT_EQ(openxr_copy_native(nullptr, target, rw, rh), 0) << "no picture presented";
  s_native_surface_rect[2] = rw;
  s_native_surface_rect[3] = rh;
  ASSERT_EQ(openxr_copy_native(nullptr, target, rw, rh), 1);
  glBindTexture(GL_TEXTURE_2D, target);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glDeleteTextures(1, &target);
  std::memcpy(s_native_surface_rect, saved, sizeof(saved));

  const std::string dir = ::testing::TempDir();
  const std::string src_path = dir + "/xr_native_src.rgba", out_path = dir + "/xr_native_out.rgba";
  std::ofstream(src_path, std::ios::binary).write(reinterpret_cast<const char*>(src.data()), src.size());
  std::ofstream(out_path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), out.size());
  const std::string cmd = std::string(KESTRALON_PYTHON) + " " + KESTRALON_XR_COLOR_CHECK + " " + src_path + " " +
                          out_path + " " + std::to_string(rw) + " " + std::to_string(rh) + " 0 1 1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Mod surfaces seen by an eye: a quad 1 m ahead is projected into the
// middle of the eye and blended over it; one behind the eye, one too close,
// one facing a viewer at its own place and an inverted field of view are
// left out.
TEST(GlPass, OpenxrSurfacesAreProjectedIntoTheEyes) {
  const float kPi4 = 0.78539816f;
  const float fov[2][4] = {{-kPi4, kPi4, kPi4, -kPi4}, {-kPi4, kPi4, kPi4, -kPi4}};
  PsxOpenxrEyePose eyes[2] = {};
  eyes[0].orientation_xyzw[3] = eyes[1].orientation_xyzw[3] = 1.0f;
  eyes[0].position_m[0] = -0.03f;
  eyes[1].position_m[0] = 0.03f;
  const uint8_t green[4 * 4] = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
  const auto surface = [&](float z, uint32_t flags) {
    PsxOpenxrSurface s{};
    s.size = sizeof(s);
    s.width = s.height = 2;
    s.flags = flags;
    s.position_m[0] = -0.03f;
    s.position_m[2] = z;
    s.orientation_xyzw[3] = 1.0f;
    s.width_m = s.height_m = 0.5f;
    s.pixels = green;
    return s;
  };
  float v[36];
  const PsxOpenxrSurface ahead = surface(-1.0f, 0);
  ASSERT_EQ(openxr_surface_vertices(ahead, eyes, fov, 0, v), 1);
  // Corner (1, 0) of the left eye's quad: x 0.25 / 1, y -0.25 / 1, w 1.
  EXPECT_NEAR(v[6], 0.25f, 1e-5f);
  EXPECT_NEAR(v[7], -0.25f, 1e-5f);
  EXPECT_NEAR(v[9], 1.0f, 1e-5f);
  EXPECT_EQ(v[10], 1.0f);
  EXPECT_EQ(v[11], 0.0f);
  // Seen by the right eye 6 cm to the right, it sits further left.
  float r[36];
  ASSERT_EQ(openxr_surface_vertices(ahead, eyes, fov, 1, r), 1);
  EXPECT_NEAR(r[6], 0.19f, 1e-5f);
  EXPECT_EQ(openxr_surface_vertices(surface(1.0f, 0), eyes, fov, 0, v), 0) << "behind the eye";
  EXPECT_EQ(openxr_surface_vertices(surface(-0.01f, 0), eyes, fov, 0, v), 0) << "closer than 2 cm";
  PsxOpenxrSurface at_viewer = surface(-0.01f, 1);
  at_viewer.position_m[0] = 0.0f;
  EXPECT_EQ(openxr_surface_vertices(at_viewer, eyes, fov, 0, v), 0) << "facing a viewer at its own place";
  PsxOpenxrSurface facing = surface(-1.0f, 1);
  facing.position_m[0] = 0.0f;  // straight ahead of the eyes' midpoint
  EXPECT_EQ(openxr_surface_vertices(facing, eyes, fov, 0, v), 1);
  EXPECT_NEAR(v[9], 1.0f, 1e-5f) << "a quad facing the viewer straight ahead is upright";
  EXPECT_NEAR(v[3], 1.0f, 1e-5f);
  facing.position_m[0] = 1.0f;  // off to the right: turned towards the viewer
  EXPECT_EQ(openxr_surface_vertices(facing, eyes, fov, 0, v), 1);
  EXPECT_GT(std::fabs(v[9] - v[3]), 0.1f) << "its corners at different depths";
  const float inverted[2][4] = {{kPi4, -kPi4, kPi4, -kPi4}, {kPi4, -kPi4, kPi4, -kPi4}};
  EXPECT_EQ(openxr_surface_vertices(ahead, eyes, inverted, 0, v), 0);

  OPEN_GL(gl, 1);
  paint_background();
  gl_renderer_stereo_stage_reset();
  for (int eye = 0; eye < 2; ++eye) {
    ASSERT_EQ(gl_renderer_stereo_begin(100, 50, 64, 32, 0), 1);
    GL_BACKEND.fill_rect(100, 50, 64, 32, 0x001F);  // red
    ASSERT_EQ(gl_renderer_stereo_end(static_cast<uint32_t>(eye), 1), 1);
  }
  const int32_t params[2][3] = {};
  ASSERT_EQ(gl_renderer_stereo_publish(1, 1, params), 1);
  const PsxOpenxrSurface* list[2] = {&ahead, nullptr};
  glEnable(GL_SCISSOR_TEST);
  EXPECT_EQ(openxr_surface_draw_list(0, list, 1, eyes, fov), 1);
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST)) << "the scissor state is put back";
  glDisable(GL_SCISSOR_TEST);
  uint32_t fbo = 0, tex = 0;
  int w = 0, h = 0;
  ASSERT_EQ(stereo_front_view(0, &fbo, &tex, &w, &h), 1);
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  const auto at = [&](int x, int y) { return &px[(static_cast<size_t>(y) * w + x) * 4]; };
  EXPECT_EQ(at(32, 16)[1], 255) << "the surface in the middle of the eye";
  EXPECT_EQ(at(32, 16)[0], 0);
  // NDC 0.25 of 64 x 32: x 24..40, y 12..20.
  EXPECT_GT(at(22, 16)[0], 200) << "the eye outside the quad";
  EXPECT_GT(at(32, 10)[0], 200);
  EXPECT_EQ(at(38, 18)[1], 255);
  // With no surface nothing is drawn and the call succeeds.
  EXPECT_EQ(openxr_surface_draw_list(1, list, 0, eyes, fov), 1);
  EXPECT_EQ(openxr_surface_draw(0), 1);
}

// Dumps of published pairs go into a folder the arm creates; without a
// context there is nothing to dump with.
TEST(GlPass, StereoDumpWritesTheEyes) {
  // A folder of this process's own: the binary's single tests and its whole
  // run may run side by side.
  const std::string dir = ::testing::TempDir() + "/stereo_dump_test_" + std::to_string(getpid());
  EXPECT_EQ(gl_renderer_stereo_dump_arm(dir.c_str(), 1), 0);
  OPEN_GL(gl, 1);
  paint_background();
  ASSERT_EQ(gl_renderer_stereo_dump_arm(dir.c_str(), 1), 1);
  gl_renderer_stereo_stage_reset();
  ASSERT_EQ(draw_view(0, 0, 0x001F, 0), 1);
  ASSERT_EQ(draw_view(1, 0, 0x7C00, 0), 1);
  const int32_t params[2][3] = {{-12, 0, 0}, {12, 0, 0}};
  ASSERT_EQ(gl_renderer_stereo_publish(42, 1, params), 1);
  GlStereoCaptureRecord records[4];
  ASSERT_EQ(gl_renderer_stereo_capture_records(records, 4), 1);
  EXPECT_EQ(records[0].stamp_a, 42u);
  EXPECT_EQ(records[0].width, 64);
  EXPECT_EQ(records[0].view[1][0], 12);
  EXPECT_EQ(gl_renderer_stereo_capture_records(nullptr, 4), 0);
  // Armed for one: the next pair is not dumped.
  ASSERT_EQ(draw_view(0, 0, 0x001F, 0), 1);
  ASSERT_EQ(draw_view(1, 0, 0x7C00, 0), 1);
  ASSERT_EQ(gl_renderer_stereo_publish(43, 1, params), 1);
  EXPECT_EQ(gl_renderer_stereo_capture_records(records, 4), 1);
  EXPECT_FALSE(std::ifstream(dir + "/p000043_left.png").good());
  for (const char* name : {"left", "right", "sbs"}) {
    const std::string path = dir + "/p000042_" + name + ".png";
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f.good()) << path;
    std::remove(path.c_str());
  }
  rmdir(dir.c_str());
}

// A local layout without a fresh set shows the ordinary picture in every
// cell: here two 4:3 cells in an 8:3 rectangle across the 64 x 64 window.
TEST(GlPass, LocalLayoutRepeatsTheOrdinaryPicture) {
  OPEN_GL(gl, 1);
  GL_BACKEND.fill_rect(0, 0, 1024, 512, 0x001F);
  gl_renderer_flush_cpu_uploads();
  struct Case {
    int (*set)(int);
    int vp_y, vp_h;
  };
  const Case cases[] = {
      {gl_renderer_local_pair_set_presentation, 20, 24},
      {gl_renderer_local_grid_set_presentation, 8, 48},
      {gl_renderer_local_triple_set_presentation, 8, 48},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.set(1), 1);
    invalidate_present();
    const uint64_t n = gl_renderer_pres_total();
    gl_renderer_present_vram(100, 50, 64, 32, 0, 0);
    GlPresentRecord r{};
    ASSERT_EQ(gl_renderer_pres_get(n, &r), 1);
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.vp_x, 0);
    EXPECT_EQ(r.vp_y, c.vp_y);
    EXPECT_EQ(r.vp_w, 64);
    EXPECT_EQ(r.vp_h, c.vp_h);
    // The layout's centre lies in a cell showing the red picture (for the
    // triple, the lower view's cell).
    EXPECT_EQ(r.r, 248);
    EXPECT_EQ(r.b, 0);
    ASSERT_EQ(c.set(0), 1);
  }
  // Layouts off: the ordinary 4:3 viewport.
  const uint64_t n = gl_renderer_pres_total();
  invalidate_present();
  gl_renderer_present_vram(100, 50, 64, 32, 0, 0);
  GlPresentRecord r{};
  ASSERT_EQ(gl_renderer_pres_get(n, &r), 1);
  EXPECT_EQ(r.vp_y, 8);
  EXPECT_EQ(r.vp_h, 48);
}

namespace {

// A VR back end standing in for a runtime: it reports a compiled session
// with a linear swapchain and records the frame calls the buffer swap makes;
// a submitted frame has its copy filled into an image of its own.
struct FakeSession {
  int begin_ok = 1, quad_ok = 1;
  int begins = 0, quads = 0, ends = 0, submits = 0, copied = 0, stray_copies = 0;
  uint32_t begin_w = 0, begin_h = 0;
  double units = 0, quad[3] = {0, 0, 0};
  uint64_t metadata = ~0ull;
  uint8_t centre[4] = {0, 0, 0, 0};
  int image_w = 0, image_h = 0;
};
FakeSession g_xr;

const PsxOpenxrBackend kFakeSession = {
    [](PsxOpenxrStats* st) {
      st->compiled = 1;
      st->swapchain_format = GL_RGBA8;
    },
    [](uint32_t w, uint32_t h, double units) {
      ++g_xr.begins;
      g_xr.begin_w = w;
      g_xr.begin_h = h;
      g_xr.units = units;
      return g_xr.begin_ok;
    },
    [](double d, double w, double h) {
      ++g_xr.quads;
      g_xr.quad[0] = d;
      g_xr.quad[1] = w;
      g_xr.quad[2] = h;
      return g_xr.quad_ok;
    },
    [](int submit, PsxOpenxrCopyFn copy) {
      ++g_xr.ends;
      if (!submit) {
        if (copy) ++g_xr.stray_copies;
        return 0;
      }
      ++g_xr.submits;
      if (!copy) return 0;
      GLuint image = 0;
      glGenTextures(1, &image);
      glBindTexture(GL_TEXTURE_2D, image);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 48, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      glBindTexture(GL_TEXTURE_2D, 0);
      g_xr.copied = copy(0, image, 64, 48);
      std::vector<uint8_t> px(64 * 48 * 4);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glBindTexture(GL_TEXTURE_2D, image);
      glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
      glBindTexture(GL_TEXTURE_2D, 0);
      glPixelStorei(GL_PACK_ALIGNMENT, 4);
      std::memcpy(g_xr.centre, &px[(24 * 64 + 32) * 4], 4);
      glDeleteTextures(1, &image);
      return 1;
    },
    [](uint64_t frame) { g_xr.metadata = frame; },
    [](const void*) {},
};

}  // namespace

// Native-surface mode: each game picture presented is handed to the VR
// session by the buffer swap as a quad frame whose copy is the window
// picture; nothing goes while a render pass is open, for a picture outside
// the window, or when the session refuses the frame or the quad.
TEST(GlPass, NativeSurfaceFramesReachTheSession) {
  OPEN_GL(gl, 1);
  psx_openxr_backend_install(&kFakeSession);
  GL_BACKEND.fill_rect(0, 0, 1024, 512, 0x001F);
  gl_renderer_flush_cpu_uploads();
  const auto present = [] {
    invalidate_present();
    gl_renderer_present_vram(100, 50, 64, 32, 0, 0);
  };
  // Off: presents leave nothing pending and the session sees nothing.
  g_xr = FakeSession{};
  present();
  EXPECT_EQ(s_native_surface_pending, 0);
  EXPECT_EQ(g_xr.begins, 0);

  // On: the 64 x 48 picture (4:3 in the 64 x 64 window) becomes a 1.6 m
  // wide quad 2 m away, 1.2 m high; the copy is the red picture, linear.
  gl_renderer_openxr_native_surface_set(1, 2.0, 1.6, 1000.0);
  EXPECT_EQ(gl_renderer_openxr_native_surface_enabled(), 1);
  present();
  EXPECT_EQ(g_xr.begins, 1);
  EXPECT_EQ(g_xr.begin_w, 512u);
  EXPECT_EQ(g_xr.begin_h, 240u);
  EXPECT_EQ(g_xr.units, 1000.0);
  EXPECT_EQ(g_xr.quad[0], 2.0);
  EXPECT_EQ(g_xr.quad[1], 1.6);
  EXPECT_DOUBLE_EQ(g_xr.quad[2], 1.2);
  const uint64_t* frame = g_psx_links.host->s_frame_count;
  EXPECT_EQ(g_xr.metadata, frame ? *frame : 0);
  EXPECT_EQ(g_xr.submits, 1);
  EXPECT_EQ(g_xr.copied, 1);
  // 248/255 red, sRGB-decoded for the linear swapchain: about 0.94.
  EXPECT_NEAR(g_xr.centre[0], 239, 2);
  EXPECT_EQ(g_xr.centre[1], 0);
  EXPECT_EQ(g_xr.centre[2], 0);
  EXPECT_EQ(s_native_surface_pending, 0) << "one frame per picture";

  const struct {
    const char* what;
    int begin_ok, quad_ok, pass, rect_x;
    int begins, quads, ends, submits, pending_after;
  } cases[] = {
      {"a quad refused ends the frame unsubmitted", 1, 0, 0, 0, 1, 1, 1, 0, 0},
      {"no frame opened: nothing to end", 0, 1, 0, 0, 1, 0, 0, 0, 0},
      {"inside a render pass: kept for later", 1, 1, 1, 0, 0, 0, 0, 0, 1},
      {"a picture outside the window is dropped", 1, 1, 0, 40, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    g_xr = FakeSession{};
    g_xr.begin_ok = c.begin_ok;
    g_xr.quad_ok = c.quad_ok;
    s_native_surface_pending = 1;
    s_native_surface_rect[0] = c.rect_x;
    s_native_surface_rect[1] = 8;
    s_native_surface_rect[2] = 64;
    s_native_surface_rect[3] = 48;
    s_pass_active = c.pass;
    openxr_native_surface_frame(64, 64);
    s_pass_active = 0;
    EXPECT_EQ(g_xr.begins, c.begins) << c.what;
    EXPECT_EQ(g_xr.quads, c.quads) << c.what;
    EXPECT_EQ(g_xr.ends, c.ends) << c.what;
    EXPECT_EQ(g_xr.submits, c.submits) << c.what;
    EXPECT_EQ(s_native_surface_pending, c.pending_after) << c.what;
    EXPECT_EQ(g_xr.stray_copies, 0) << c.what;
  }
  // A stereo present is no native picture; new settings drop a pending one.
  pres_record(5, 0, 0, 64, 32, 0, 0, 64, 64);
  EXPECT_EQ(s_native_surface_pending, 0);
  pres_record(0, 0, 0, 64, 32, 0, 8, 64, 48);
  EXPECT_EQ(s_native_surface_pending, 1);
  gl_renderer_openxr_native_surface_set(1, 3.0, 1.0, 500.0);
  EXPECT_EQ(s_native_surface_pending, 0);
  gl_renderer_openxr_native_surface_set(0, 0, 0, 0);
  present();
  EXPECT_EQ(s_native_surface_pending, 0);
  psx_openxr_backend_install(nullptr);
}

namespace {

// The window as the last present left it (the held copy), RGB, bottom row
// first.
std::vector<uint8_t> window_pixels() {
  std::vector<uint8_t> px(static_cast<size_t>(s_hold_image.w) * s_hold_image.h * 3);
  glBindTexture(GL_TEXTURE_2D, s_hold_image.tex);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, px.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  return px;
}

}  // namespace

// Where the views land in the 64 x 64 window: a stereo pair under a 16:9
// display aspect fills a 32:9 rectangle (rows 23..40), not 8:3; a triple
// shows its third view centred in the lower row with black quarters beside
// it.
TEST(GlPass, PairAndTripleLayoutsInTheWindow) {
  OPEN_GL(gl, 1);
  paint_background();
  const auto at = [](const std::vector<uint8_t>& px, int x, int y) {
    const uint8_t* p = &px[(static_cast<size_t>(y) * s_hold_image.w + x) * 3];
    return (p[0] > 128 ? 1 : 0) | (p[1] > 128 ? 2 : 0) | (p[2] > 128 ? 4 : 0);  // 1 red, 2 green, 4 blue
  };
  const int32_t params[4][3] = {};

  gl_renderer_set_display_aspect(16, 9);
  gl_renderer_stereo_stage_reset();
  ASSERT_EQ(draw_view(0, 0, 0x001F, 0), 1);
  ASSERT_EQ(draw_view(1, 0, 0x7C00, 0), 1);
  ASSERT_EQ(gl_renderer_stereo_publish(1, 1, params), 1);
  ASSERT_EQ(gl_renderer_stereo_set_presentation(1), 1);
  invalidate_present();
  gl_renderer_present_vram(100, 50, 64, 32, 0, 0);
  std::vector<uint8_t> px = window_pixels();
  ASSERT_EQ(s_hold_image.w, 64);
  ASSERT_EQ(s_hold_image.h, 64);
  const struct {
    int x, y, colour;
  } pair_cells[] = {{16, 23, 1}, {16, 40, 1}, {48, 32, 4}, {16, 22, 0}, {16, 41, 0}, {48, 41, 0}};
  for (const auto& c : pair_cells) EXPECT_EQ(at(px, c.x, c.y), c.colour) << "pair at " << c.x << "," << c.y;
  gl_renderer_set_display_aspect(4, 3);
  gl_renderer_stereo_reset();

  // Triple: rectangle 64 x 48 from row 8; views 0 and 1 above, view 2 in
  // columns 16..47 of rows 8..31.
  ASSERT_EQ(gl_renderer_local_triple_set_presentation(1), 1);
  gl_renderer_stereo_stage_reset();
  for (int v = 0; v < 3; ++v) ASSERT_EQ(draw_view(v, 1, static_cast<uint16_t>(0x001F << (5 * v)), 0), 1);
  ASSERT_EQ(gl_renderer_local_grid_publish(2, 1, params, 3), 1);
  invalidate_present();
  gl_renderer_present_vram(100, 50, 64, 32, 0, 0);
  px = window_pixels();
  const struct {
    int x, y, colour;
  } triple_cells[] = {{8, 44, 1}, {56, 44, 2}, {32, 20, 4}, {16, 8, 4}, {47, 31, 4},
                      {8, 20, 0}, {56, 20, 0}, {15, 20, 0}, {48, 20, 0}, {32, 7, 0}};
  for (const auto& c : triple_cells) EXPECT_EQ(at(px, c.x, c.y), c.colour) << "triple at " << c.x << "," << c.y;
  gl_renderer_stereo_reset();
}

// Dumps stop after 100 sets even when more were armed.
TEST(GlPass, StereoDumpsStopAfterAHundredSets) {
  OPEN_GL(gl, 1);
  paint_background();
  const std::string dir = ::testing::TempDir() + "/stereo_dump_cap_" + std::to_string(getpid());
  ASSERT_EQ(gl_renderer_stereo_dump_arm(dir.c_str(), 150), 1);
  const int32_t params[2][3] = {{-12, 0, 0}, {12, 0, 0}};
  for (int i = 1; i <= 101; ++i) {
    gl_renderer_stereo_stage_reset();
    ASSERT_EQ(draw_view(0, 0, 0x001F, 1), 1);
    ASSERT_EQ(draw_view(1, 0, 0x7C00, 1), 1);
    ASSERT_EQ(gl_renderer_stereo_publish(static_cast<uint64_t>(i), 1, params), 1);
  }
  GlStereoCaptureRecord records[128];
  EXPECT_EQ(gl_renderer_stereo_capture_records(records, 128), 100);
  EXPECT_EQ(records[99].stamp_a, 100u);
  int files = 0;
  for (int i = 1; i <= 101; ++i)
    for (const char* name : {"left", "right", "sbs"}) {
      char path[64];
      std::snprintf(path, sizeof(path), "/p%06d_%s.png", i, name);
      const std::string p = dir + path;
      if (std::ifstream(p).good()) ++files;
      std::remove(p.c_str());
    }
  EXPECT_EQ(files, 300) << "set 101 is not dumped";
  rmdir(dir.c_str());
}

// An odd rectangle width: in a 65-pixel-wide window the pair's left cell
// gets the smaller half (columns 0..31), the right one the larger (32..64).
TEST(GlPass, AnOddPairWidthGivesTheRightCellTheLargerHalf) {
  OPEN_GL(gl, 1, 65);
  paint_background();
  const int32_t params[2][3] = {};
  gl_renderer_stereo_stage_reset();
  ASSERT_EQ(draw_view(0, 0, 0x001F, 0), 1);
  ASSERT_EQ(draw_view(1, 0, 0x7C00, 0), 1);
  ASSERT_EQ(gl_renderer_stereo_publish(1, 1, params), 1);
  ASSERT_EQ(gl_renderer_stereo_set_presentation(1), 1);
  invalidate_present();
  gl_renderer_present_vram(100, 50, 64, 32, 0, 0);
  const std::vector<uint8_t> px = window_pixels();
  ASSERT_EQ(s_hold_image.w, 65);
  const int row = 32;
  const auto red = [&](int x) { return px[(static_cast<size_t>(row) * 65 + x) * 3 + 0]; };
  const auto blue = [&](int x) { return px[(static_cast<size_t>(row) * 65 + x) * 3 + 2]; };
  EXPECT_GT(red(31), 128);
  EXPECT_LT(blue(31), 64);
  EXPECT_GT(blue(32), 128);
  EXPECT_LT(red(32), 64);
  EXPECT_GT(blue(64), 128);
  gl_renderer_stereo_reset();
}
