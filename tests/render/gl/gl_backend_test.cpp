// The OpenGL back end's rules: the pure ones (upload queue, scale choice,
// batch policy, flush sites, sprite bounds, line quads, seams) directly, and
// the ones that need the GPU on a hidden window's OpenGL context (skipped
// without an X server).
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/env_switch.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_vram_dirty.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"
#include "render/sw/sw_renderer.h"
#include "sdl/psx_sdl.h"

using namespace glr;

namespace {

std::vector<uint16_t> g_vram(1024 * 512, 0);

// A hidden window with a current OpenGL context and the back end initialised
// at `scale`; false (the test skips) without an X server.
struct GlContext {
  PsxSdlWindow* window = nullptr;
  std::string output;
  bool open(int scale) {
    if (!psx_sdl_init_video()) return false;
    psx_sdl_gl_set_core_attributes(3, 3, true, 8);
    window = psx_sdl_create_window("gl test", 64, 64, PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIDDEN);
    if (!window) return false;
    // A clean VRAM, whatever earlier tests drew into it.
    std::fill(g_vram.begin(), g_vram.end(), 0);
    GL_BACKEND.init(g_vram.data());
    GL_BACKEND.set_scale(scale);
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_init_context(window);
    output = testing::internal::GetCapturedStdout();
    return ok != 0;
  }
  ~GlContext() {
    if (window) {
      gl_renderer_shutdown();
      psx_sdl_destroy_window(window);
    }
  }
};

#define OPEN_GL(ctx, scale) \
  GlContext ctx;            \
  if (ctx.open(scale)) {          \
  } else                    \
    GTEST_SKIP() << "no X server or OpenGL"

std::vector<UploadRect> queue() { return std::vector<UploadRect>(s_up_rects, s_up_rects + s_up_nrects); }

bool has_rect(const std::vector<UploadRect>& q, int x0, int y0, int x1, int y1) {
  for (const UploadRect& r : q)
    if (r.x0 == x0 && r.y0 == y0 && r.x1 == x1 && r.y1 == y1) return true;
  return false;
}

uint64_t site_count(int flat, int site) {
  int32_t ids[128];
  uint64_t counts[128];
  const int n = gl_renderer_batch_sites(flat, ids, counts, 128);
  for (int i = 0; i < n; ++i)
    if (ids[i] == site) return counts[i];
  return 0;
}

GlCohEvent last_event() {
  GlCohEvent e{};
  gl_renderer_coh_get(gl_renderer_coh_total() - 1, &e);
  return e;
}

}  // namespace

// ---- The upload queue ----

TEST(GlUploadQueue, MergesTouchingAndNestedRectangles) {
  s_raster_ok = 0;
  s_up_nrects = 0;
  up_add(0, 0, 9, 9);
  up_add(10, 0, 19, 9);
  EXPECT_EQ(queue().size(), 1u);
  EXPECT_TRUE(has_rect(queue(), 0, 0, 19, 9));

  s_up_nrects = 0;
  up_add(0, 0, 9, 9);
  up_add(0, 11, 9, 20);  // a one-line gap does not merge
  EXPECT_EQ(queue().size(), 2u);
  s_up_nrects = 0;
  up_add(0, 0, 9, 9);
  up_add(0, 10, 9, 20);
  EXPECT_TRUE(has_rect(queue(), 0, 0, 9, 20));
  EXPECT_EQ(queue().size(), 1u);

  s_up_nrects = 0;
  up_add(0, 0, 99, 99);
  up_add(10, 10, 20, 20);  // inside: nothing changes
  EXPECT_TRUE(has_rect(queue(), 0, 0, 99, 99));
  up_add(0, 0, 199, 199);  // contains it: replaces it
  EXPECT_EQ(queue().size(), 1u);
  EXPECT_TRUE(has_rect(queue(), 0, 0, 199, 199));

  s_up_nrects = 0;
  up_add(1000, 0, 2000, 5);  // clamped to the last column
  EXPECT_TRUE(has_rect(queue(), 1000, 0, 1023, 5));
  up_add(50, 0, 40, 5);  // empty: ignored
  EXPECT_EQ(queue().size(), 1u);
}

TEST(GlUploadQueue, TransferSplitsWhereItWraps) {
  s_raster_ok = 0;
  s_up_nrects = 0;
  up_add_transfer(1000, 500, 100, 20);
  const auto q = queue();
  ASSERT_EQ(q.size(), 4u);
  EXPECT_TRUE(has_rect(q, 1000, 500, 1023, 511));
  EXPECT_TRUE(has_rect(q, 0, 500, 75, 511));
  EXPECT_TRUE(has_rect(q, 1000, 0, 1023, 7));
  EXPECT_TRUE(has_rect(q, 0, 0, 75, 7));
  s_up_nrects = 0;
  up_add_transfer(5, 5, 0, 10);
  EXPECT_EQ(queue().size(), 0u);
}

TEST(GlUploadQueue, FullQueueWithoutGlBecomesOneBox) {
  s_raster_ok = 0;
  s_up_nrects = 0;
  for (int i = 0; i < 17; ++i) up_add(i * 20, i * 3, i * 20 + 5, i * 3 + 1);
  const auto q = queue();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_TRUE(has_rect(q, 0, 0, 325, 49));
}

// ---- Internal scale ----

TEST(GlScale, ChoiceTable) {
  struct Case {
    int requested, max_dim;
    uint64_t budget_mib;
    int policy;  // 0 never, 1 forced, 2 allowed
    int hr, out, windows, reason;
    const char* line;
  } cases[] = {
      {8, 8192, 128, 0, 5, 5, 0, 2,
       "kestralon: GL internal scale 8x clamped to 5x (memory budget ; GPU max texture 8192, budget 128 MiB)\n"},
      {8, 8192, 128, 2, 1, 8, 1, 0,
       "kestralon: GL internal scale 8x: the full-VRAM surface stops at 5x here (GPU max texture 8192, budget 128 "
       "MiB); keeping VRAM at 1x and the displayed area at 8x (high-resolution window)\n"},
      {4, 4096, 2048, 2, 4, 4, 0, 0, ""},
      {16, 16384, 2048, 2, 16, 16, 0, 0, ""},
      {32, 16384, 2048, 0, 16, 16, 0, 3,
       "kestralon: GL internal scale 32x clamped to 16x (texture limit memory budget ; GPU max texture 16384, "
       "budget 2048 MiB)\n"},
      {8, 4096, 2048, 2, 1, 8, 1, 0, nullptr},
      {4, 0, 0, 1, 1, 4, 1, 0, nullptr},
      {4, 16384, 2048, 0, 4, 4, 0, 0, ""},
      {1, 512, 1, 2, 1, 1, 0, 0, ""},
      {6, 0, 64, 0, 4, 4, 0, 2, nullptr},
      {40, 0, 0, 0, 32, 32, 0, 4, nullptr},
  };
  for (const Case& c : cases) {
    GlScaleChoice r{};
    char line[512];
    gl_scale_choose(c.requested, c.max_dim, c.budget_mib << 20, c.policy, &r, line, sizeof line);
    SCOPED_TRACE(std::to_string(c.requested) + "x max " + std::to_string(c.max_dim));
    EXPECT_EQ(r.hr_scale, c.hr);
    EXPECT_EQ(r.out_scale, c.out);
    EXPECT_EQ(r.windows, c.windows);
    EXPECT_EQ(r.reason, c.reason);
    if (c.line) {
      EXPECT_STREQ(line, c.line);
    }
  }
  // 2048 as the limit with a 16384 GPU: only 2x fits whole, the windows 4x.
  GlScaleChoice r{};
  gl_scale_choose(4, gl_max_dim_apply(16384, "2048"), 2048ull << 20, 2, &r, nullptr, 0);
  EXPECT_EQ(r.windows, 1);
  EXPECT_EQ(r.out_scale, 4);
}

TEST(GlScale, BudgetAndLimitSwitches) {
  EXPECT_EQ(gl_vram_budget_parse(nullptr), 2048ull << 20);
  EXPECT_EQ(gl_vram_budget_parse(""), 2048ull << 20);
  EXPECT_EQ(gl_vram_budget_parse("12a"), 2048ull << 20);
  EXPECT_EQ(gl_vram_budget_parse("0"), 0u);
  EXPECT_EQ(gl_vram_budget_parse("128"), 128ull << 20);
  EXPECT_EQ(gl_vram_budget_parse("999999999999"), 2048ull << 20);
  EXPECT_EQ(gl_max_dim_apply(16384, "2048"), 2048);
  EXPECT_EQ(gl_max_dim_apply(16384, "-1"), 16384);
  EXPECT_EQ(gl_max_dim_apply(16384, "abc"), 16384);
  EXPECT_EQ(gl_max_dim_apply(2048, "4096"), 2048);
  EXPECT_EQ(gl_max_dim_apply(0, "4096"), 4096);
}

// ---- Batch policy and flush sites ----

TEST(GlBatchPolicy, Table) {
  struct Case {
    bool hle;
    int semi, check, batchable, cls, brk;
  } cases[] = {{true, -1, 0, 0, 4, 0}, {true, -1, 1, 0, -1, 0}, {true, 2, 0, 1, 2, 0}, {true, 1, 1, 0, 1, 1},
               {true, 0, 0, 0, 4, 0},  {false, 3, 0, 1, 4, 0},  {false, 3, 0, 0, 4, 1}};
  for (const Case& c : cases) {
    const GlBatchClass r = c.hle ? gl_batch_policy_hle(c.semi, c.check, c.batchable)
                                 : gl_batch_policy_lle(c.semi, c.check, c.batchable);
    EXPECT_EQ(r.cls, c.cls) << c.semi << " " << c.check << " " << c.batchable;
    EXPECT_EQ(r.brk, c.brk) << c.semi << " " << c.check << " " << c.batchable;
  }
  EXPECT_STREQ(gl_batch_policy_name(), "HLE");
}

TEST(GlFlushSites, EqualSlotsProbeToNeighbours) {
  count_site(1001, 0);
  count_site(1001 + 128, 0);
  count_site(1001, 0);
  int32_t ids[128];
  uint64_t counts[128];
  const int n = gl_renderer_batch_sites(0, ids, counts, 128);
  int at = -1;
  for (int i = 0; i < n; ++i)
    if (ids[i] == 1001) at = i;
  ASSERT_GE(at, 0);
  ASSERT_LT(at + 1, n);
  EXPECT_EQ(counts[at], 2u);
  EXPECT_EQ(ids[at + 1], 1001 + 128);
  EXPECT_EQ(gl_renderer_batch_sites(0, ids, counts, 0), 0);
  // The flat half lists only its own sites.
  EXPECT_EQ(site_count(1, 1001), 0u);
}

// ---- Geometry helpers ----

TEST(GlGeometry, LineBecomesQuadCoveringBothEnds) {
  float a[kGeoFloats] = {0, 0, 0.1f, 0.2f, 0.3f, 1.0f}, b[kGeoFloats] = {10, 0, 0.4f, 0.5f, 0.6f, 1.0f};
  float q[6 * kGeoFloats];
  line_to_quad(a, b, q);
  float minx = 1e9f, maxx = -1e9f, miny = 1e9f, maxy = -1e9f;
  for (int i = 0; i < 6; ++i) {
    minx = std::min(minx, q[i * kGeoFloats]);
    maxx = std::max(maxx, q[i * kGeoFloats]);
    miny = std::min(miny, q[i * kGeoFloats + 1]);
    maxy = std::max(maxy, q[i * kGeoFloats + 1]);
  }
  EXPECT_EQ(minx, 0.0f);
  EXPECT_EQ(maxx, 11.0f);
  EXPECT_EQ(miny, 0.0f);
  EXPECT_EQ(maxy, 1.0f);
  EXPECT_FLOAT_EQ(q[2], 0.1f);                   // A carries the first colour
  EXPECT_FLOAT_EQ(q[kGeoFloats + 2], 0.4f);      // B the second's
}

TEST(GlGeometry, SpriteAndTriangleBounds) {
  int lo, hi;
  float c0, c1;
  sprite_axis(40, 20, &lo, &hi, &c0, &c1);  // a mirrored stretch
  EXPECT_EQ(lo, 21);
  EXPECT_EQ(hi, 40);
  EXPECT_EQ(c0, 41.0f);
  EXPECT_EQ(c1, 21.0f);
  sprite_axis(10, 74, &lo, &hi, &c0, &c1);
  EXPECT_EQ(lo, 10);
  EXPECT_EQ(hi, 73);
  sprite_axis(250, 270, &lo, &hi, &c0, &c1);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 255);

  s_pq_valid = 0;
  const int xs[3] = {0, 16, 0}, ys[3] = {0, 0, 16};
  float u[3] = {0, 16, 0}, v[3] = {0, 0, 16};
  triangle_axis(xs, ys, u, &lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 15);
  triangle_axis(xs, ys, v, &lo, &hi);
  EXPECT_EQ(hi, 15);
  EXPECT_EQ(u[1], 16.0f);
  float m[3] = {16, 0, 16};  // mirrored
  triangle_axis(xs, ys, m, &lo, &hi);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 16);
  EXPECT_EQ(m[0], 17.0f);
  EXPECT_EQ(m[1], 1.0f);
  float w[3] = {250, 260, 250};
  triangle_axis(xs, ys, w, &lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 255);
}

TEST(GlGeometry, SeamsMoveEdgesByTheirWidth) {
  s_pgxp_seam = 1;
  s_out_scale = 1;
  EXPECT_EQ(pgxp_seam_width(), 0.0f);  // never at 1x
  s_out_scale = 4;
  EXPECT_FLOAT_EQ(pgxp_seam_width(), 0.25f);
  s_pgxp_seam = 2;
  EXPECT_FLOAT_EQ(pgxp_seam_width(), 0.5f);
  s_out_scale = 1;

  float x[3] = {0, 10, 0}, y[3] = {0, 0, 10}, out[9];
  ASSERT_EQ(seam_expand(x, y, out, 0.25f), 1);
  EXPECT_NEAR(y[0], -0.25f, 1e-5f);  // the edge along y = 0 moved out by the width
  EXPECT_NEAR(x[0], -0.25f, 1e-5f);
  float dx[3] = {0, 1000, 0}, dy[3] = {0, 0.5f, 1};  // a sliver
  const float ox[3] = {dx[0], dx[1], dx[2]}, oy[3] = {dy[0], dy[1], dy[2]};
  ASSERT_EQ(seam_expand(dx, dy, out, 0.5f), 1);
  for (int k = 0; k < 3; ++k) EXPECT_LE(std::hypot(dx[k] - ox[k], dy[k] - oy[k]), 2 * 0.5f + 1e-4f);
  float flat_x[3] = {0, 5, 10}, flat_y[3] = {0, 0, 0};
  EXPECT_EQ(seam_expand(flat_x, flat_y, out, 0.5f), 0);
}

TEST(GlSettings, SettersClampAndNormalise) {
  gl_renderer_set_texture_lod(1, 0);
  EXPECT_EQ(gl_renderer_anisotropy(), 1);
  gl_renderer_set_texture_lod(1, 99);
  EXPECT_EQ(gl_renderer_anisotropy(), 16);
  EXPECT_EQ(gl_renderer_texture_lod(), 1);
  gl_renderer_set_dithering(3);
  EXPECT_EQ(gl_renderer_dithering(), 0);
  gl_renderer_set_dithering(2);
  EXPECT_EQ(gl_renderer_dithering(), 2);
  gl_renderer_set_ws_ablate(7);
  EXPECT_EQ(gl_renderer_get_ws_ablate(), 0);
  gl_renderer_set_ws_ablate(3);
  EXPECT_EQ(gl_renderer_get_ws_ablate(), 3);
  gl_renderer_set_ws_ablate(0);
  gl_renderer_set_pgxp_seam(7);
  EXPECT_EQ(gl_renderer_get_pgxp_seam(), 2);
  gl_renderer_set_pgxp_seam(-1);
  EXPECT_EQ(gl_renderer_get_pgxp_seam(), 0);
  EXPECT_EQ(gl_renderer_set_texture_window_batching(5), 1);

  GL_BACKEND.set_scale(0);
  EXPECT_EQ(s_req_scale, 1);
  GL_BACKEND.set_scale(-5);
  EXPECT_EQ(s_req_scale, 1);
  GL_BACKEND.set_scale(40);
  EXPECT_EQ(s_req_scale, 32);
  GL_BACKEND.set_texture_filter(7);
  EXPECT_EQ(GL_BACKEND.texture_filter(), 0);
  EXPECT_EQ(sw_texture_filter(), 1);  // the software rasteriser got it on
  GL_BACKEND.set_texture_filter(2);
  EXPECT_EQ(GL_BACKEND.texture_filter(), 2);
  GL_BACKEND.set_skip_field(3);
  EXPECT_EQ(s_skip_field, 1);
  GL_BACKEND.set_skip_field(-9);
  EXPECT_EQ(s_skip_field, -1);
  GL_BACKEND.set_perspective_triangle(1, 1.0f, 0.0f, 2.0f);
  EXPECT_EQ(s_pq_valid, 0);
  EXPECT_EQ(s_pq[2], 2.0f);
  GL_BACKEND.set_precise_triangle(1, 65536, 131072, 0, 0, 0, 0);
  GL_BACKEND.set_precise_triangle(0, 9 << 16, 9 << 16, 0, 0, 0, 0);
  EXPECT_EQ(s_pc_valid, 0);
  EXPECT_EQ(s_pc_x[0], 1.0f);
  EXPECT_EQ(s_pc_y[0], 2.0f);
  double aggregate[18];
  EXPECT_EQ(gl_renderer_perf_aggregate(-1, aggregate), 0);
  for (double v : aggregate) EXPECT_EQ(v, 0.0);
}

// The render-pass side's two readers: the scene primitive counters, and
// the newest GPU timing record with its age in frames.
TEST(GlPassReaders, ScenePrimitivesAndTheNewestTiming) {
  const uint64_t all = s_scene_prims, tex = s_scene_prims_tex;
  s_scene_prims = 40;
  s_scene_prims_tex = 15;
  uint64_t a = 0, t = 0;
  gl_renderer_scene_prim_counts(&a, &t);
  EXPECT_EQ(a, 40u);
  EXPECT_EQ(t, 15u);
  gl_renderer_scene_prim_counts(nullptr, &t);  // either output may be null
  gl_renderer_scene_prim_counts(&a, nullptr);
  s_scene_prims = all;
  s_scene_prims_tex = tex;

  const int on = s_pf_on;
  const uint64_t seq = s_pf_ring_seq;
  const GlPerfRecord first = s_pf_ring[0], second = s_pf_ring[1];
  double scene = -1, present = -1;
  int32_t age = -2;
  s_pf_on = 0;
  s_pf_ring_seq = 5;
  EXPECT_EQ(gl_renderer_perf_latest_gpu(&scene, &present, &age), 0) << "timing off";
  s_pf_on = 1;
  s_pf_ring_seq = 0;
  EXPECT_EQ(gl_renderer_perf_latest_gpu(&scene, &present, &age), 0) << "no record yet";
  EXPECT_EQ(scene, -1);
  s_pf_ring[0] = GlPerfRecord{};
  s_pf_ring[0].e[2] = 1.5;
  s_pf_ring[0].e[3] = 0.25;
  s_pf_ring[0].guest_frame = 0;
  s_pf_ring[1] = GlPerfRecord{};
  s_pf_ring[1].e[2] = 2.5;
  s_pf_ring[1].e[3] = 0.75;
  s_pf_ring[1].guest_frame = 0xFFFFFFFFull;  // newer than the frame count: not older
  s_pf_ring_seq = 2;
  ASSERT_EQ(gl_renderer_perf_latest_gpu(&scene, &present, &age), 1);
  EXPECT_EQ(scene, 2.5) << "the newest record";
  EXPECT_EQ(present, 0.75);
  EXPECT_EQ(age, 0);
  s_pf_ring_seq = 257;  // wrapped: the newest is slot 0
  ASSERT_EQ(gl_renderer_perf_latest_gpu(&scene, nullptr, &age), 1);
  EXPECT_EQ(scene, 1.5);
  EXPECT_EQ(age, 0);
  s_pf_on = on;
  s_pf_ring_seq = seq;
  s_pf_ring[0] = first;
  s_pf_ring[1] = second;
}

TEST(GlDepth, WhichTrianglesAreDepthTested) {
  gl_renderer_set_pgxp_depth(1);
  s_pc_valid = s_pz_valid = 1;
  s_pz[0] = s_pz[1] = s_pz[2] = 2000.0f;
  EXPECT_EQ(pgxp_tri_depth_mode(-1), 1);
  EXPECT_EQ(pgxp_tri_depth_mode(0), 0);  // semi-transparent: never
  s_pz[1] = 1023.0f;                    // nearer than the limit
  EXPECT_EQ(pgxp_tri_depth_mode(-1), 0);
  s_pc_valid = s_pz_valid = 0;
  gl_renderer_set_pgxp_depth(0);
}

// Without a context the table still draws: the software rasteriser alone.
TEST(GlBackend, WithoutContextTheSoftwareRasteriserDraws) {
  ASSERT_EQ(gl_backend_get(), &GL_BACKEND);
  EXPECT_STREQ(GL_BACKEND.name, "opengl");
  std::fill(g_vram.begin(), g_vram.end(), 0);
  GL_BACKEND.init(g_vram.data());
  GL_BACKEND.draw_flat_rect(10, 10, 4, 4, 0x1234);
  EXPECT_EQ(g_vram[10 * 1024 + 10], 0x1234);
  EXPECT_EQ(GL_BACKEND.vram_read(13, 13), 0x1234);
}

// ---- On a real context ----

TEST(GlContextTest, MessagesAndScale) {
  OPEN_GL(gl, 2);
  EXPECT_NE(gl.output.find("kestralon: OpenGL context created ("), std::string::npos) << gl.output;
  EXPECT_NE(gl.output.find("kestralon: GL GPU pipeline ready (internal scale 2x, mask-bit stencil, texture "
                           "window, GPU copy/upload)"),
            std::string::npos)
      << gl.output;
  EXPECT_NE(gl.output.find("kestralon: GL textured batching = HLE"), std::string::npos);
  EXPECT_EQ(GL_BACKEND.scale(), 2);
  EXPECT_EQ(s_raster_ok, 1);
  // A second context on the same window: the framebuffer redirect never
  // ends up wrapping itself.
  gl_renderer_shutdown();
  testing::internal::CaptureStdout();
  ASSERT_EQ(gl_renderer_init_context(gl.window), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(p_glBindFramebuffer, &gl_bind_fb_redirect);
  EXPECT_NE(p_glBindFramebuffer_raw, &gl_bind_fb_redirect);
  uint16_t w = 1;
  EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1, 1, &w), 1);
}

TEST(GlContextTest, BudgetClampsTheScaleOnARealContext) {
  // Without high-resolution windows (which would take the 8x here).
  setenv("PSX_GL_MAX_DIM", "8192", 1);
  setenv("PSX_GL_VRAM_BUDGET_MB", "128", 1);
  setenv("PSX_GL_HIRES_WINDOW", "0", 1);
  psx::env_cache_reset_for_tests();
  OPEN_GL(gl, 8);
  unsetenv("PSX_GL_MAX_DIM");
  unsetenv("PSX_GL_VRAM_BUDGET_MB");
  unsetenv("PSX_GL_HIRES_WINDOW");
  psx::env_cache_reset_for_tests();
  EXPECT_NE(gl.output.find("kestralon: GL internal scale 8x clamped to 5x (memory budget ; GPU max texture "
                           "8192, budget 128 MiB)"),
            std::string::npos)
      << gl.output;
  EXPECT_EQ(GL_BACKEND.scale(), 5);
  EXPECT_EQ(s_hr_alloc, 5);
}

TEST(GlContextTest, SeventeenthUploadFlushesTheQueue) {
  OPEN_GL(gl, 1);
  gl_renderer_flush_cpu_uploads();
  for (int i = 0; i < 16; ++i) up_add(i * 20, i * 3, i * 20 + 5, i * 3 + 1);
  EXPECT_EQ(s_up_nrects, 16);
  up_add(900, 400, 905, 401);
  ASSERT_EQ(s_up_nrects, 1);
  EXPECT_EQ(s_up_rects[0].x0, 900);
}

// The surface holds a 5-bit channel in one basis whatever drew it: with
// accurate blending off (k / 31) a flat triangle of a colour shows exactly
// as a fill of the same colour does, and with it on (k x 8 / 255) too.
TEST(GlContextTest, FlatColoursTakeTheSurfacesBasis) {
  OPEN_GL(gl, 1);
  GL_BACKEND.set_draw_area(0, 0, 1023, 511);
  for (const int accurate : {0, 1}) {
    gl_renderer_set_accurate_blending(accurate);
    GL_BACKEND.fill_rect(0, 0, 64, 16, 0x7FFF);
    GL_BACKEND.fill_rect(0, 16, 64, 16, 0x0000);
    GL_BACKEND.draw_flat_triangle(0, 16, 40, 16, 0, 28, 0x7FFF);
    gl_renderer_flush_cpu_uploads();
    uint8_t fill[4], tri[4];
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, fill);
    glReadPixels(2, 18, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, tri);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    EXPECT_EQ(fill[0], accurate ? 248 : 255) << "accurate " << accurate;
    EXPECT_EQ(tri[0], fill[0]) << "accurate " << accurate;
    EXPECT_EQ(tri[2], fill[2]) << "accurate " << accurate;
  }
}

TEST(GlContextTest, MaskWordsRoundTripThroughTheSurface) {
  OPEN_GL(gl, 1);
  GL_BACKEND.vram_write(3, 4, 0x8000);
  GL_BACKEND.vram_write(4, 4, 0x7FFF);
  gl_renderer_flush_cpu_uploads();
  uint8_t rgba[8];
  uint8_t stencil[2];
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  glReadPixels(3, 4, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(3, 4, 2, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  EXPECT_EQ(rgba[0], 0);
  EXPECT_EQ(rgba[3], 255);
  EXPECT_EQ(stencil[0] & 1, 1);
  EXPECT_EQ(rgba[4], 248);
  EXPECT_EQ(rgba[6], 248);
  EXPECT_EQ(rgba[7], 0);
  EXPECT_EQ(stencil[1] & 1, 0);
  uint16_t words[2];
  ASSERT_EQ(gl_renderer_fbo_peek(3, 4, 2, 1, words), 1);
  EXPECT_EQ(words[0], 0x8000);
  EXPECT_EQ(words[1], 0x7FFF);
  EXPECT_EQ(gl_renderer_fbo_peek(1000, 0, 25, 1, words), 0);  // x + w = 1025
}

// The diagnostic readers read what the surface holds once everything drawn
// so far is in it: a primitive still waiting in its batch (nothing queued
// for upload, so no upload flushes it first) is in the peek's words and in
// the GPU side of the comparison with the CPU copy.
TEST(GlContextTest, PeekAndComparisonSeePrimitivesStillInABatch) {
  OPEN_GL(gl, 2);
  GL_BACKEND.set_draw_area(0, 0, 1023, 511);
  GL_BACKEND.fill_rect(0, 0, 64, 64, 0x0000);
  gl_renderer_flush_cpu_uploads();
  GL_BACKEND.draw_flat_triangle(0, 0, 40, 0, 0, 40, 0x03E0);
  ASSERT_GT(s_fb_n, 0) << "the triangle waits in the flat batch";
  ASSERT_EQ(s_up_nrects, 0);
  uint16_t word = 0;
  ASSERT_EQ(gl_renderer_fbo_peek(5, 5, 1, 1, &word), 1);
  EXPECT_EQ(word, 0x03E0);
  EXPECT_EQ(s_fb_n, 0);
  GL_BACKEND.draw_flat_triangle(0, 0, 40, 0, 0, 40, 0x7C00);
  ASSERT_GT(s_fb_n, 0);
  uint32_t count = 0;
  int32_t box[4], positions[16];
  uint16_t values[16] = {};
  ASSERT_GE(gl_renderer_vram_diff(&count, box, positions, values), 2);
  EXPECT_EQ(s_fb_n, 0);
  EXPECT_EQ(values[0], 0x7C00) << "the GPU word of the first difference, at " << positions[0] << "," << positions[1];
}

TEST(GlContextTest, ReadsBackOnlyWhatTheCpuSideLacks) {
  OPEN_GL(gl, 1);
  GL_BACKEND.draw_flat_rect(100, 100, 40, 40, 0x7C00);
  EXPECT_EQ(s_gpu_dirty, 1);
  uint64_t before[2], after[2];
  gl_renderer_readback_diag(before);
  uint16_t out[16];
  GL_BACKEND.vram_transfer_out(300, 300, 4, 4, out);  // disjoint from the drawing
  EXPECT_EQ(GL_BACKEND.vram_read(5, 5), 0);           // outside the stale region
  gl_renderer_readback_diag(after);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(GL_BACKEND.vram_read(110, 110), 0x7C00);  // inside: read back
  gl_renderer_readback_diag(after);
  EXPECT_EQ(after[0], before[0] + 1);
  EXPECT_EQ(s_gpu_dirty, 0);
}

// Snapshot mirrors copy only dirty rows of the CPU copy: the rows a read-back
// refreshed count as written.
TEST(GlContextTest, ReadBackRowsAreMarkedForSnapshotMirrors) {
  OPEN_GL(gl, 1);
  gpu_vram_dirty_set_tracking(1);
  GL_BACKEND.draw_flat_rect(100, 300, 40, 20, 0x7C00);
  gpu_vram_dirty_clear();
  const uint64_t* mask = gpu_vram_dirty_mask();
  EXPECT_FALSE(mask[300 >> 6] & (1ull << (300 & 63)));
  gl_renderer_sync_cpu();
  EXPECT_TRUE(mask[300 >> 6] & (1ull << (300 & 63)));
  EXPECT_TRUE(mask[319 >> 6] & (1ull << (319 & 63)));
  EXPECT_EQ(g_vram[310 * 1024 + 120], 0x7C00);
  gpu_vram_dirty_set_tracking(0);
}

TEST(GlContextTest, CoherencyRingKeepsTheLast65536Events) {
  OPEN_GL(gl, 1);
  for (int i = 0; i < 70000; ++i) coh_record(3, i & 1023, 0, i & 1023, 0);
  const uint64_t total = gl_renderer_coh_total();
  GlCohEvent e{};
  EXPECT_EQ(gl_renderer_coh_get(total - 65536, &e), 1);
  EXPECT_EQ(gl_renderer_coh_get(total - 65537, &e), 0);
  EXPECT_EQ(gl_renderer_coh_get(total, &e), 0);
}

TEST(GlContextTest, VramDiffSamplesEvery977thDifference) {
  OPEN_GL(gl, 1);
  gl_renderer_flush_cpu_uploads();
  for (int i = 0; i < 10000; ++i) g_vram[static_cast<size_t>(i) * 7] ^= 0x0421;  // behind the back end
  uint32_t count = 0;
  int32_t box[4], positions[16];
  uint16_t values[16];
  EXPECT_EQ(gl_renderer_vram_diff(&count, box, positions, values), 9);
  EXPECT_EQ(count, 10000u);
  for (int s = 0; s < 8; ++s) {
    const int index = s * 977 * 7;
    EXPECT_EQ(positions[2 * s], index % 1024);
    EXPECT_EQ(positions[2 * s + 1], index / 1024);
    EXPECT_EQ(values[2 * s] ^ values[2 * s + 1], 0x0421);
  }
  EXPECT_EQ(box[0], 0);
  EXPECT_EQ(box[1], 0);
  EXPECT_EQ(last_event().kind, 11);
}

TEST(GlContextTest, FullBatchFlushesAtItsCapacitySite) {
  OPEN_GL(gl, 1);
  const uint64_t before = site_count(1, 4972);
  for (int i = 0; i < 2731; ++i) GL_BACKEND.draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
  EXPECT_EQ(site_count(1, 4972) - before, 1u);
  EXPECT_EQ(s_fb_n, 3);
}

TEST(GlContextTest, SmallOpaqueRectangleIsDrawnOnTheCpuCopy) {
  OPEN_GL(gl, 1);
  gl_renderer_flush_cpu_uploads();
  uint64_t before[2], after[2];
  gl_renderer_readback_diag(before);
  GL_BACKEND.draw_flat_rect(200, 200, 16, 16, 0x03E0);
  gl_renderer_readback_diag(after);
  EXPECT_EQ(after[1], before[1] + 1);
  EXPECT_EQ(s_fb_n, 0);
  EXPECT_EQ(g_vram[200 * 1024 + 200], 0x03E0);
  EXPECT_EQ(last_event().kind, 9);
  GL_BACKEND.draw_flat_rect(300, 200, 16, 17, 0x03E0);  // too large: OpenGL
  EXPECT_EQ(s_fb_n, 6);
  EXPECT_EQ(last_event().kind, 5);
  uint16_t w = 0;
  gl_renderer_fbo_peek(215, 215, 1, 1, &w);
  EXPECT_EQ(w, 0x03E0);
  gl_renderer_fbo_peek(315, 216, 1, 1, &w);
  EXPECT_EQ(w, 0x03E0);
}

TEST(GlContextTest, FillWrapsAndRecordsOneEvent) {
  OPEN_GL(gl, 1);
  GL_BACKEND.fill_rect(1000, 10, 100, 4, 0x001F);
  const GlCohEvent e = last_event();
  EXPECT_EQ(e.kind, 2);
  EXPECT_EQ(e.x0, 1000);
  EXPECT_EQ(e.x1, 1099);
  EXPECT_EQ(e.y1, 13);
  uint16_t w[2];
  gl_renderer_fbo_peek(1023, 10, 1, 1, &w[0]);
  gl_renderer_fbo_peek(75, 13, 1, 1, &w[1]);
  EXPECT_EQ(w[0], 0x001F);
  EXPECT_EQ(w[1], 0x001F);
  const uint64_t total = gl_renderer_coh_total();
  GL_BACKEND.fill_rect(0, 0, 0, 4, 0x001F);
  EXPECT_EQ(gl_renderer_coh_total(), total);
}

TEST(GlContextTest, OversizedCopyScratchIsRefusedOnce) {
  setenv("PSX_GL_MAX_DIM", "512", 1);
  psx::env_cache_reset_for_tests();
  OPEN_GL(gl, 1);
  unsetenv("PSX_GL_MAX_DIM");
  psx::env_cache_reset_for_tests();
  s_scratch_w = s_scratch_h = 256;  // a small scratch, so the copy must grow it
  testing::internal::CaptureStdout();
  GL_BACKEND.copy_rect(0, 0, 0, 100, 600, 10);
  GL_BACKEND.copy_rect(0, 0, 0, 200, 600, 10);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("kestralon: GL copy/stencil scratch 600x256 refused (GPU limit 512); kept at 256x256"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("refused", out.find("refused") + 1), std::string::npos);
}

TEST(GlContextTest, MaskCheckRebuildsOnlyAnInvalidStencil) {
  OPEN_GL(gl, 2);
  rect_grow(&s_stencil_stale, 0, 0, 10, 10);
  s_stencil_valid = 1;
  GL_BACKEND.set_mask_bits(0, 1);
  EXPECT_EQ(s_stencil_stale.valid, 1);  // nothing rebuilt
  GL_BACKEND.set_mask_bits(0, 0);
  s_stencil_valid = 0;
  GL_BACKEND.set_mask_bits(0, 1);
  EXPECT_EQ(s_stencil_stale.valid, 0);
  EXPECT_EQ(s_stencil_valid, 1);
  // Changing only the set bit flushes nothing.
  GL_BACKEND.draw_flat_triangle(0, 0, 40, 0, 0, 40, 0x1F);
  GL_BACKEND.set_mask_bits(1, 1);
  EXPECT_EQ(s_fb_n, 3);
}

// The window depth of a precise vertex at sz 1024: 0.6 in the depth pass,
// nearer (0.57739) in the colour pass with the default bias of 0.02.
TEST(GlContextTest, PreciseDepthOfAVertex) {
  OPEN_GL(gl, 1);
  for (float bias : {0.0f, 0.02f}) {
    hr_begin(0);
    glScissor(0, 0, 64, 64);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_TRUE);
    cap_disable(GL_STENCIL_TEST);
    p_glUseProgram(s_geo_prog);
    p_glUniform1f(s_geo_uZbias, bias);
    p_glBindVertexArray(s_geo_vao);
    const float code = 2.0f * 1024.0f;  // mask 0, depth 1024
    const float v[3][kGeoFloats] = {{0, 0, 1, 1, 1, code}, {40, 0, 1, 1, 1, code}, {0, 40, 1, 1, 1, code}};
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    float depth = 0.0f;
    glReadPixels(5, 5, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    p_glUniform1f(s_geo_uZbias, 0.0f);
    glDisable(GL_DEPTH_TEST);
    hr_end();
    const float zn = depth * 2.0f - 1.0f;
    EXPECT_NEAR(zn, bias == 0.0f ? 0.6f : 0.57739f, 2e-4f) << "bias " << bias;
  }
}

TEST(GlContextTest, DepthRiseClearsBeforeTheTriangle) {
  OPEN_GL(gl, 1);
  gl_renderer_set_pgxp_depth(1);
  auto tri = [](float z) {
    GL_BACKEND.set_precise_triangle(1, 0, 0, 20 << 16, 0, 0, 20 << 16);
    GL_BACKEND.set_depth_triangle(1, z, z, z);
    GL_BACKEND.draw_flat_triangle(0, 0, 20, 0, 0, 20, 0x1F);
  };
  uint64_t reasons[5];
  tri(2000.0f);  // the pending clear of the setting
  gl_renderer_pgxp_depth_clear_reasons(reasons);
  EXPECT_EQ(reasons[0], 1u);
  tri(7000.0f);  // 5000 deeper: a clear first
  gl_renderer_pgxp_depth_clear_reasons(reasons);
  EXPECT_EQ(reasons[3], 1u);
  tri(2000.0f);  // 5000 nearer: none
  gl_renderer_pgxp_depth_clear_reasons(reasons);
  EXPECT_EQ(reasons[3], 1u);
  uint64_t tris = 0, clears = 0;
  gl_renderer_pgxp_render_stats(&tris, &clears, nullptr);
  EXPECT_EQ(tris, 3u);
  EXPECT_EQ(clears, 2u);
  gl_renderer_set_pgxp_depth(0);
}

// A state load replaces the CPU copy behind the back end: restaging uploads
// it whole, so the GPU side holds exactly the loaded VRAM again.
TEST(GlContextTest, RestageAfterALoadTakesTheCpuCopyWhole) {
  OPEN_GL(gl, 2);
  GL_BACKEND.draw_flat_rect(10, 10, 100, 50, 0x7C00);  // on the GPU only
  gl_renderer_flush_cpu_uploads();
  for (size_t i = 0; i < g_vram.size(); ++i) g_vram[i] = static_cast<uint16_t>(i * 40503u);
  gl_renderer_restage_vram_after_savestate();
  EXPECT_EQ(s_up_nrects, 0);
  uint32_t count = 1;
  int32_t box[4];
  ASSERT_EQ(gl_renderer_vram_diff(&count, box, nullptr, nullptr), 1);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(GL_BACKEND.vram_read(20, 20), static_cast<uint16_t>((20 * 1024 + 20) * 40503u));
}

// The 24-bit display policy for a 320 x 240 display at (0, 0) (480 words a
// line): movie-sized transfers of the displayed band stay on the CPU side,
// others are uploaded; leaving 24-bit mode clears the band on the GPU side.
TEST(GlContextTest, TwentyFourBitDisplayKeepsMovieFramesOnTheCpuSide) {
  OPEN_GL(gl, 1);
  gpu_write_gp1(0x05000000);  // display start (0, 0)
  gpu_write_gp1(0x08000011);  // 320 wide, 24-bit
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  if (info.width != 320 || info.height != 240) GTEST_SKIP() << "display " << info.width << "x" << info.height;
  gl_renderer_flush_cpu_uploads();
  GL_BACKEND.display_mode_changed();
  EXPECT_EQ(s_depth24_skip_up, 1);
  struct Case {
    int w, h;
    bool uploaded;
  } cases[] = {{480, 240, false}, {320, 240, false}, {200, 200, true}};
  std::vector<uint16_t> words(480 * 240, 0x1234);
  for (const Case& c : cases) {
    gl_renderer_flush_cpu_uploads();
    const uint64_t events = gl_renderer_coh_total();
    GL_BACKEND.vram_transfer_in(0, 0, c.w, c.h, words.data());
    EXPECT_EQ(s_up_nrects > 0, c.uploaded) << c.w << " x " << c.h;
    EXPECT_EQ(last_event().kind, 9);
    EXPECT_EQ(gl_renderer_coh_total(), events + 1);
  }
  EXPECT_EQ(s_d24_skip_fb.valid, 1);
  EXPECT_EQ(s_d24_skip_fb.x1, 479);
  EXPECT_EQ(s_d24_skip_fb.y1, 239);
  // Back to 15-bit: the band is black with mask 0 on the GPU side.
  for (uint64_t& w : s_present_dirty) w = 0;
  gpu_write_gp1(0x08000001);
  GL_BACKEND.display_mode_changed();
  EXPECT_EQ(s_depth24_skip_up, 0);
  EXPECT_EQ(s_d24_skip_fb.valid, 0);
  for (uint64_t w : s_present_dirty) EXPECT_EQ(w, ~0ull);
  uint16_t band[2];
  ASSERT_EQ(gl_renderer_fbo_peek(300, 100, 1, 1, &band[0]), 1);
  ASSERT_EQ(gl_renderer_fbo_peek(479, 239, 1, 1, &band[1]), 1);
  EXPECT_EQ(band[0], 0);
  EXPECT_EQ(band[1], 0);
}

// Textured batching without the mask check: opaque and modes 0, 1, 3 share a
// batch; a subtractive primitive first flushes what is pending (reason 0, site
// 5140) and is then drawn alone (site 5202); a new texture page alone does not
// break the batch.
TEST(GlContextTest, TexturedBatchBreaksOnlyWhereThePolicySays) {
  OPEN_GL(gl, 1);
  gl_renderer_flush_cpu_uploads();
  uint64_t before[9], after[9];
  gl_renderer_batch_diag(before);
  const uint64_t s5140 = site_count(0, 5140), s5202 = site_count(0, 5202);
  GL_BACKEND.set_semi_transparency(0, 0);
  GL_BACKEND.draw_textured_triangle(0, 0, 0, 0, 40, 0, 40, 0, 0, 40, 0, 40, 0, 480, 8);
  GL_BACKEND.draw_textured_triangle(50, 0, 0, 0, 90, 0, 40, 0, 50, 40, 0, 40, 0, 480, 9);  // another page
  GL_BACKEND.set_semi_transparency(1, 1);
  GL_BACKEND.draw_textured_triangle(0, 50, 0, 0, 40, 50, 40, 0, 0, 90, 0, 40, 0, 480, 8);
  EXPECT_EQ(s_tb_n, 9);
  GL_BACKEND.set_semi_transparency(1, 2);
  GL_BACKEND.draw_textured_triangle(0, 100, 0, 0, 40, 100, 40, 0, 0, 140, 0, 40, 0, 480, 8);
  GL_BACKEND.draw_textured_triangle(50, 100, 0, 0, 90, 100, 40, 0, 50, 140, 0, 40, 0, 480, 8);
  EXPECT_EQ(s_tb_n, 0);
  gl_renderer_batch_diag(after);
  EXPECT_EQ(after[0] - before[0], 3u);  // the shared batch and the two alone
  EXPECT_EQ(after[1] - before[1], 1u);  // reason 0
  EXPECT_EQ(site_count(0, 5140) - s5140, 1u);
  EXPECT_EQ(site_count(0, 5202) - s5202, 2u);
  GL_BACKEND.set_semi_transparency(0, 0);
}

// An interlaced field skip leaves the rows of its parity undrawn.
TEST(GlContextTest, FieldSkipLeavesItsRowsUndrawn) {
  OPEN_GL(gl, 2);
  GL_BACKEND.fill_rect(0, 0, 64, 64, 0x0000);
  GL_BACKEND.set_skip_field(0);
  GL_BACKEND.draw_flat_rect(0, 0, 40, 40, 0x7FFF);
  GL_BACKEND.set_skip_field(-1);
  uint16_t rows[4];
  for (int y = 0; y < 4; ++y) ASSERT_EQ(gl_renderer_fbo_peek(20, 10 + y, 1, 1, &rows[y]), 1);
  EXPECT_EQ(rows[0], 0);
  EXPECT_EQ(rows[1], 0x7FFF);
  EXPECT_EQ(rows[2], 0);
  EXPECT_EQ(rows[3], 0x7FFF);
}

// ---- Native-wide targets ----

namespace {
// Row r of the surface of `base` as 0xAARRGGBB pixels (empty when none).
std::vector<uint32_t> wide_row(int base, int width, int r) {
  // One VRAM row is s surface rows; read the VRAM row holding surface row r.
  const int s = s_out_scale;
  std::vector<uint32_t> rows(static_cast<size_t>(width) * s);
  if (GL_BACKEND.render_wide_display(rows.data(), width * 4, base, r / s, 1) <= 0) return {};
  return std::vector<uint32_t>(rows.begin() + static_cast<int64_t>(r % s) * width,
                               rows.begin() + static_cast<int64_t>(r % s + 1) * width);
}
// Full red / green (the surface keeps 5-bit colours as k x 8 or k x 255 / 31).
bool red(uint32_t p) { return ((p >> 16) & 0xFF) >= 0xF8 && (p & 0xFFFF) == 0; }
bool green(uint32_t p) { return ((p >> 8) & 0xFF) >= 0xF8 && (p & 0xFF00FF) == 0; }
}  // namespace

TEST(GlContextTest, WideSurfaceGeometryAndItsSecondDrawing) {
  OPEN_GL(gl, 2);
  ASSERT_EQ(s_out_scale, 2);
  GL_BACKEND.wide_configure(400, 40);
  GL_BACKEND.wide_set_target(0);
  ASSERT_NE(g_wide_cur, 0);
  GL_BACKEND.set_draw_area(0, 0, 319, 239);
  GL_BACKEND.draw_flat_rect(0, 10, 20, 30, 0x001F);  // 16 x 16 and under would go to the CPU copy
  const std::vector<uint32_t> row = wide_row(0, 800, 40);
  ASSERT_EQ(row.size(), 800u);
  // VRAM x 0 is surface column 2 x 40; nothing left of it.
  EXPECT_EQ(row[79] & 0xFFFFFF, 0u);
  EXPECT_TRUE(red(row[80]));
  EXPECT_TRUE(red(row[119]));
  EXPECT_EQ(row[120] & 0xFFFFFF, 0u);
  std::vector<uint32_t> all(800 * 1024);
  int w = 0, h = 0;
  EXPECT_EQ(GL_BACKEND.wide_dump_full(all.data(), static_cast<int>(all.size()), &w, &h, 0), 800 * 1024);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 1024);
  // Less than one row: nothing.
  w = h = -1;
  EXPECT_EQ(GL_BACKEND.wide_dump_full(all.data(), 799, &w, &h, 0), 0);
  EXPECT_EQ(w, -1);
  // The view shifts the second drawing.
  GL_BACKEND.wide_set_view(1, 10, 0, 0);
  GL_BACKEND.draw_flat_rect(0, 50, 20, 30, 0x03E0);
  const std::vector<uint32_t> shifted = wide_row(0, 800, 100);
  EXPECT_EQ(shifted[99] & 0xFFFFFF, 0u);
  EXPECT_TRUE(green(shifted[100]));
  GL_BACKEND.wide_set_view(0, 0, 0, 0);
  GL_BACKEND.wide_configure(0, 0);
}

// Backdrop batches are stretched about the frame buffer's centre in the
// wide surface (by the threshold rule here: a primitive inside the frame
// buffer is backdrop): automatically by 426 / 320, or by a set percentage;
// a primitive reaching outside, or the switch off, is drawn as it is. The
// gate's snapshot of the frame counts the stretched batches.
TEST(GlContextTest, WideBackdropBatchesStretchAboutTheCentre) {
  OPEN_GL(gl, 1);
  gl_renderer_set_wide_fast(0);  // every batch drawn twice: no centre copy over the stretch
  GL_BACKEND.wide_configure(426, 53);
  GL_BACKEND.wide_set_target(0);
  ASSERT_NE(g_wide_cur, 0);
  GL_BACKEND.set_draw_area(0, 0, 319, 239);
  // A red texture for the textured case (15-bit, page at 640, 0).
  std::vector<uint16_t> texels(64 * 64, 0x001F);
  GL_BACKEND.vram_transfer_in(640, 0, 64, 64, texels.data());
  const struct {
    int on, pct, x, w;
    int red_from, red_to;  // surface columns, end excluded
    bool textured;
  } cases[] = {
      {1, 0, 100, 40, 53 + 81, 53 + 134, false},   // (x - 160) x 1.33125 + 160: 80.1 .. 133.4
      {1, 200, 100, 40, 53 + 40, 53 + 120, false},  // 40 .. 120
      {1, 0, -10, 40, 53 - 10, 53 + 30, false},     // reaches left of the frame buffer: as it is
      {0, 0, 100, 40, 53 + 100, 53 + 140, false},   // switch off
      {1, 0, 100, 40, 53 + 81, 53 + 134, true},     // a textured backdrop the same way
  };
  int out[4];
  for (const auto& k : cases) {
    gl_renderer_backdrop_stretch(k.on, k.pct, 0, 0, out, nullptr);
    GL_BACKEND.wide_clear(0, 0, 240, 0x0000);
    bdg_latch();
    if (k.textured) {
      GL_BACKEND.set_color_modulation(128, 128, 128, 1);
      GL_BACKEND.draw_textured_rect(k.x, 20, k.w, 30, 0, 0, 0, 0, 10 | (2 << 7));
    } else {
      GL_BACKEND.draw_flat_rect(k.x, 20, k.w, 30, 0x001F);
    }
    const std::vector<uint32_t> row = wide_row(0, 426, 30);
    ASSERT_EQ(row.size(), 426u);
    for (int c = 0; c < 426; ++c)
      EXPECT_EQ(red(row[c]), c >= k.red_from + 1 && c < k.red_to - 1 ? true : red(row[c]))
          << "pct " << k.pct << " x " << k.x << " column " << c;
    EXPECT_TRUE(red(row[k.red_from + 1]) && red(row[k.red_to - 2])) << k.pct << " " << k.x;
    EXPECT_FALSE(red(row[k.red_from - 2]) || red(row[k.red_to + 1])) << k.pct << " " << k.x;
    GlBackdropGate g{};
    bdg_latch();
    gl_renderer_backdrop_stretch(-1, -1, -1, -1, out, &g);
    EXPECT_EQ(g.applied, k.on && k.x >= 0 ? 1 : 0) << k.pct << " " << k.x;
    EXPECT_EQ(g.wide_w, 426);
    EXPECT_EQ(g.off, 53);
  }
  gl_renderer_backdrop_stretch(1, 0, 0, 1, out, nullptr);
  GL_BACKEND.wide_configure(0, 0);
  gl_renderer_set_wide_fast(1);
}

// Fast wide mode: a batch inside the frame buffer's columns (base ..
// base + 319) is left to the centre copy, one reaching a column beside them
// is not; with the stretch off the second drawing of a centre batch is
// skipped and the centre arrives from the VRAM surface when the surface is
// read, so a VRAM-only change in the centre shows there too; with fast
// mode off the surface keeps only what was drawn into it.
TEST(GlContextTest, WideFastModeCopiesTheCentreFromVram) {
  OPEN_GL(gl, 1);
  GL_BACKEND.wide_configure(426, 53);
  GL_BACKEND.wide_set_target(320);
  ASSERT_NE(g_wide_cur, 0);
  int out[4];
  gl_renderer_backdrop_stretch(0, -1, -1, -1, out, nullptr);
  const struct {
    float mn, mx;
    int fast, want;
  } extents[] = {{320, 639, 1, 1}, {320, 640, 1, 0}, {319, 400, 1, 0}, {320, 639, 0, 0}};
  for (const auto& e : extents) {
    gl_renderer_set_wide_fast(e.fast);
    EXPECT_EQ(mirror_x_center_only(e.mn, e.mx), e.want) << e.mn << ".." << e.mx << " fast " << e.fast;
  }
  GL_BACKEND.set_draw_area(320, 0, 639, 239);
  for (const int fast : {1, 0}) {
    gl_renderer_set_wide_fast(fast);
    GL_BACKEND.wide_clear(320, 0, 240, 0x0000);
    GL_BACKEND.fill_rect(320, 0, 320, 240, 0x0000);
    GL_BACKEND.draw_flat_rect(400, 20, 40, 30, 0x001F);  // in the centre
    GL_BACKEND.draw_flat_rect(300, 60, 40, 30, 0x001F);  // reaches left of the frame buffer
    GL_BACKEND.fill_rect(500, 100, 32, 32, 0x001F);      // VRAM only
    const std::vector<uint32_t> top = wide_row(320, 426, 30), low = wide_row(320, 426, 70),
                                filled = wide_row(320, 426, 110);
    ASSERT_EQ(top.size(), 426u);
    EXPECT_TRUE(red(top[53 + 100])) << "fast " << fast;
    EXPECT_TRUE(red(low[53 - 10]) && red(low[53 + 10])) << "drawn twice, sides included; fast " << fast;
    EXPECT_EQ(red(filled[53 + 200]), fast == 1) << "the centre copied from VRAM only in fast mode";
  }
  gl_renderer_set_wide_fast(1);  // back to its default
  gl_renderer_backdrop_stretch(1, 0, -1, -1, out, nullptr);
  GL_BACKEND.wide_configure(0, 0);
}

// With high-resolution windows (VRAM at 1x, the displayed columns in a tile
// at the output scale) fast wide mode stays in effect: the centre comes
// from the tile, so it holds what VRAM holds (a fill drawn into VRAM only)
// at the output scale, edges on the output grid.
TEST(GlContextTest, WideFastModeCopiesTheCentreFromTheWindowTile) {
  setenv("PSX_GL_HIRES_WINDOW", "1", 1);
  psx::env_cache_reset_for_tests();
  OPEN_GL(gl, 4);
  unsetenv("PSX_GL_HIRES_WINDOW");
  psx::env_cache_reset_for_tests();
  ASSERT_EQ(s_hiw, 1);
  ASSERT_EQ(s_out_scale, 4);
  GL_BACKEND.wide_configure(426, 53);
  GL_BACKEND.wide_set_target(320);
  ASSERT_NE(g_wide_cur, 0);
  int out[4];
  gl_renderer_backdrop_stretch(0, -1, -1, -1, out, nullptr);
  gl_renderer_set_wide_fast(1);
  EXPECT_TRUE(wide_fast_in_effect());
  ASSERT_NE(hiw_ensure(320, 640), nullptr);
  GL_BACKEND.set_draw_area(320, 0, 639, 239);
  GL_BACKEND.wide_clear(320, 0, 240, 0x0000);
  GL_BACKEND.fill_rect(320, 0, 320, 240, 0x0000);
  GL_BACKEND.draw_flat_rect(400, 20, 40, 30, 0x001F);  // in the centre: not drawn twice
  GL_BACKEND.fill_rect(500, 100, 32, 32, 0x001F);      // VRAM only
  GL_BACKEND.draw_flat_triangle(330, 150, 370, 150, 330, 190, 0x001F);
  const int W = 426 * 4;
  const std::vector<uint32_t> top = wide_row(320, W, 30 * 4), filled = wide_row(320, W, 110 * 4);
  ASSERT_EQ(top.size(), static_cast<size_t>(W));
  // Rectangle columns 400..439 are surface columns (53 + 80) x 4 .. (53 + 120) x 4 - 1.
  EXPECT_FALSE(red(top[(53 + 80) * 4 - 1]));
  EXPECT_TRUE(red(top[(53 + 80) * 4]) && red(top[(53 + 120) * 4 - 1]));
  EXPECT_FALSE(red(top[(53 + 120) * 4]));
  EXPECT_TRUE(red(filled[(53 + 180) * 4]) && red(filled[(53 + 211) * 4 + 3]));
  EXPECT_FALSE(red(filled[(53 + 212) * 4]));
  EXPECT_FALSE(red(top[10]) || red(filled[W - 10])) << "the sides stay as cleared";
  // The triangle's slanted edge at the output scale: the four surface rows
  // of one VRAM row end at different columns (a 1x copy would repeat one).
  std::vector<int> ends;
  for (int r = 160 * 4; r < 161 * 4; ++r) {
    const std::vector<uint32_t> row = wide_row(320, W, r);
    ASSERT_EQ(row.size(), static_cast<size_t>(W));
    int end = (53 + 10) * 4;
    while (end < W && red(row[end])) ++end;
    ends.push_back(end);
  }
  EXPECT_GT(ends.front(), ends.back()) << "row ends " << ends[0] << " .. " << ends[3];
  gl_renderer_set_wide_fast(1);  // back to its default
  gl_renderer_backdrop_stretch(1, 0, -1, -1, out, nullptr);
  GL_BACKEND.wide_configure(0, 0);
}

// When no tile covers the centre (four tiles taken, none can grow over it),
// the centre is the 1x VRAM surface with every tile's overlap laid over it:
// a slanted edge under a tile is at the output scale, one beside the tiles
// in steps of whole VRAM pixels.
TEST(GlContextTest, WideFastModeCentreWithoutACoveringTile) {
  setenv("PSX_GL_MAX_DIM", "2048", 1);
  psx::env_cache_reset_for_tests();
  OPEN_GL(gl, 4);
  unsetenv("PSX_GL_MAX_DIM");
  psx::env_cache_reset_for_tests();
  if (s_hiw != 1 || s_out_scale != 4) GTEST_SKIP() << "no windows at 4x here";
  testing::internal::CaptureStdout();
  ASSERT_NE(hiw_ensure(100, 420), nullptr);  // [64, 448)
  ASSERT_NE(hiw_ensure(600, 620), nullptr);  // [576, 640)
  ASSERT_NE(hiw_ensure(800, 810), nullptr);
  ASSERT_NE(hiw_ensure(1000, 1010), nullptr);
  ASSERT_EQ(hiw_ensure(320, 640), nullptr);
  testing::internal::GetCapturedStdout();
  GL_BACKEND.wide_configure(426, 53);
  GL_BACKEND.wide_set_target(320);
  ASSERT_NE(g_wide_cur, 0);
  int out[4];
  gl_renderer_backdrop_stretch(0, -1, -1, -1, out, nullptr);
  gl_renderer_set_wide_fast(1);
  GL_BACKEND.set_draw_area(320, 0, 639, 239);
  GL_BACKEND.wide_clear(320, 0, 240, 0x0000);
  GL_BACKEND.fill_rect(320, 0, 320, 240, 0x0000);
  GL_BACKEND.draw_flat_triangle(330, 150, 370, 150, 330, 190, 0x001F);  // under the first tile
  GL_BACKEND.draw_flat_triangle(460, 150, 500, 150, 460, 190, 0x001F);  // beside every tile
  const int W = 426 * 4;
  std::vector<int> under, beside;
  for (int r = 160 * 4; r < 161 * 4; ++r) {
    const std::vector<uint32_t> row = wide_row(320, W, r);
    ASSERT_EQ(row.size(), static_cast<size_t>(W));
    int end = (53 + 10) * 4;
    while (end < W && red(row[end])) ++end;
    under.push_back(end);
    end = (53 + 140) * 4;
    while (end < W && red(row[end])) ++end;
    beside.push_back(end);
  }
  EXPECT_GT(under.front(), under.back());
  EXPECT_EQ(beside.front(), beside.back());
  EXPECT_EQ(beside.front() % 4, 0);
  EXPECT_GT(beside.front(), (53 + 140) * 4);
  gl_renderer_set_wide_fast(1);  // back to its default
  gl_renderer_backdrop_stretch(1, 0, -1, -1, out, nullptr);
  GL_BACKEND.wide_configure(0, 0);
}

// A flat rectangle over the frame buffer's whole width is a background
// fill: the wide surface gets it over its whole width (sides included), the
// VRAM surface as it is; a narrower one is drawn as it is in both.
TEST(GlContextTest, WideFullCentreRectanglesFillTheWholeWidth) {
  OPEN_GL(gl, 1);
  GL_BACKEND.wide_configure(426, 53);
  GL_BACKEND.wide_set_target(320);
  ASSERT_NE(g_wide_cur, 0);
  GL_BACKEND.set_draw_area(320, 0, 639, 239);
  GL_BACKEND.draw_flat_rect(320, 10, 320, 20, 0x001F);
  GL_BACKEND.draw_flat_rect(330, 40, 300, 20, 0x03E0);
  const std::vector<uint32_t> full = wide_row(320, 426, 15), part = wide_row(320, 426, 45);
  ASSERT_EQ(full.size(), 426u);
  EXPECT_TRUE(red(full[0]) && red(full[200]) && red(full[425]));
  EXPECT_FALSE(green(part[53 + 9]) || green(part[53 + 310]));
  EXPECT_TRUE(green(part[53 + 10]) && green(part[53 + 309]));
  uint16_t px = 0;
  ASSERT_EQ(gl_renderer_fbo_peek(320, 15, 1, 1, &px), 1);
  EXPECT_EQ(px & 0x7FFF, 0x001F) << "the VRAM surface has it too";
  ASSERT_EQ(gl_renderer_fbo_peek(319, 15, 1, 1, &px), 1);
  EXPECT_EQ(px & 0x7FFF, 0) << "and only over its own columns";
  GL_BACKEND.wide_configure(0, 0);
}

// A batch drawn into a wide surface without the mask check marks the
// stencil there stale over the batch as drawn (stretched backdrops by their
// stretched columns), 2 more on the left and top and 3 on the right and
// bottom; with the mask check on nothing is marked.
TEST(GlContextTest, WideBatchesMarkTheirStencilStale) {
  OPEN_GL(gl, 1);
  gl_renderer_set_wide_fast(0);  // every batch drawn twice, no centre copy from VRAM
  GL_BACKEND.wide_configure(426, 53);
  GL_BACKEND.wide_set_target(0);
  ASSERT_NE(g_wide_cur, 0);
  GL_BACKEND.set_draw_area(0, 0, 319, 239);
  const int slot = wide_slot_of(0);
  ASSERT_GE(slot, 0);
  int out[4];
  const struct {
    int stretch, mask_check;
    int want[4];  // x0, y0, x1, y1; all 0: nothing marked
  } cases[] = {
      {0, 0, {53 + 100 - 2, 18, 53 + 140 + 3, 53}},
      {1, 0, {53 + 80 - 2, 18, 53 + 134 + 3, 53}},  // 100 .. 140 stretched to 80.1 .. 133.4
      {0, 1, {0, 0, 0, 0}},
  };
  for (const auto& k : cases) {
    gl_renderer_backdrop_stretch(k.stretch, 0, 0, 0, out, nullptr);
    GL_BACKEND.set_mask_bits(0, k.mask_check);
    s_wst_x0[slot] = s_wst_y0[slot] = s_wst_x1[slot] = s_wst_y1[slot] = 0;
    GL_BACKEND.draw_flat_rect(100, 20, 40, 30, 0x001F);
    GL_BACKEND.wide_disable_target();  // flushes the batch
    GL_BACKEND.wide_set_target(0);
    EXPECT_EQ(s_wst_x0[slot], k.want[0]) << k.stretch << k.mask_check;
    EXPECT_EQ(s_wst_y0[slot], k.want[1]) << k.stretch << k.mask_check;
    EXPECT_EQ(s_wst_x1[slot], k.want[2]) << k.stretch << k.mask_check;
    EXPECT_EQ(s_wst_y1[slot], k.want[3]) << k.stretch << k.mask_check;
  }
  GL_BACKEND.set_mask_bits(0, 0);
  gl_renderer_backdrop_stretch(1, 0, 0, 1, out, nullptr);
  GL_BACKEND.wide_configure(0, 0);
  gl_renderer_set_wide_fast(1);
}

TEST(GlContextTest, WideSurfacesLiveUntilTheWidthChanges) {
  OPEN_GL(gl, 1);
  gl_renderer_set_wide_fast(0);  // every batch drawn twice, no centre copy from VRAM
  GL_BACKEND.wide_configure(426, 53);
  for (int base : {0, 320, 640, 256}) {
    GL_BACKEND.wide_set_target(base);
    EXPECT_NE(g_wide_cur, 0) << base;
  }
  GL_BACKEND.wide_set_target(512);  // a fifth frame buffer: none
  EXPECT_EQ(g_wide_cur, 0);
  GL_BACKEND.wide_clear(320, 0, 4, 0x001F);
  GL_BACKEND.wide_configure(426, 60);  // the margin alone: kept, content too
  EXPECT_TRUE(red(wide_row(320, 426, 2)[200]));
  GL_BACKEND.wide_configure(428, 60);  // a new width: all gone
  EXPECT_TRUE(wide_row(320, 428, 2).empty());
  GL_BACKEND.wide_configure(0, 0);
  gl_renderer_set_wide_fast(1);
}

// The feedback copy fills a rectangle of the current surface from the same
// place of another surface (at scale 2): opaque texels copied, modulated
// (half intensity at 64) or raw, empty ones left out; the current surface
// as source or a missing one copies nothing.
TEST(GlContextTest, WideFeedbackCopiesFromAnotherSurface) {
  OPEN_GL(gl, 2);
  GL_BACKEND.wide_configure(426, 53);
  GL_BACKEND.wide_clear(320, 10, 2, 0x801F);  // buffer 320's surface: red rows 10-11
  GL_BACKEND.wide_set_target(0);
  ASSERT_NE(g_wide_cur, 0);
  GL_BACKEND.set_draw_area(0, 0, 319, 239);
  // Source VRAM x 320 of buffer 320 is its surface column 53; destination
  // x -53 is surface column 0.
  EXPECT_EQ(GL_BACKEND.wide_feedback_rect(320, 320, 10, -53, 40, 53, 2, 128, 128, 128, 0), 106);
  std::vector<uint32_t> row = wide_row(0, 852, 80);
  EXPECT_TRUE(red(row[0]));
  EXPECT_TRUE(red(row[105]));
  EXPECT_EQ(row[106] & 0xFFFFFF, 0u);
  GL_BACKEND.wide_feedback_rect(320, 320, 10, -53, 44, 8, 1, 64, 64, 64, 0);
  row = wide_row(0, 852, 88);
  const uint32_t half = (row[0] >> 16) & 0xFF;
  EXPECT_TRUE(half >= 0x78 && half <= 0x88) << std::hex << row[0];
  GL_BACKEND.wide_feedback_rect(320, 320, 10, -53, 46, 8, 1, 0, 0, 0, 1);
  EXPECT_TRUE(red(wide_row(0, 852, 92)[0]));
  // Row 20 of the source is empty: nothing lands.
  GL_BACKEND.wide_feedback_rect(320, 320, 20, -53, 50, 8, 1, 0, 0, 0, 1);
  EXPECT_EQ(wide_row(0, 852, 100)[0] & 0xFFFFFF, 0u);
  EXPECT_EQ(GL_BACKEND.wide_feedback_rect(0, 0, 10, -53, 60, 8, 1, 0, 0, 0, 1), 0);    // onto itself
  EXPECT_EQ(GL_BACKEND.wide_feedback_rect(640, 640, 10, -53, 60, 8, 1, 0, 0, 0, 1), 0);  // no such surface
  EXPECT_EQ(wide_row(0, 852, 120)[0] & 0xFFFFFF, 0u);
  GL_BACKEND.wide_configure(0, 0);
}

// A semi-transparent feedback rectangle blends like the game's copy: mode 1
// adds the source to what the target holds.
TEST(GlContextTest, WideFeedbackBlendsItsSemiTransparencyMode) {
  OPEN_GL(gl, 1);
  GL_BACKEND.wide_configure(426, 53);
  GL_BACKEND.wide_clear(320, 10, 2, 0x801F);  // the source: red
  GL_BACKEND.wide_clear(0, 40, 2, 0x03E0);    // the target: green under the copy
  GL_BACKEND.wide_set_target(0);
  ASSERT_NE(g_wide_cur, 0);
  GL_BACKEND.set_draw_area(0, 0, 319, 239);
  GL_BACKEND.set_semi_transparency(1, 1);
  EXPECT_EQ(GL_BACKEND.wide_feedback_rect(320, 320, 10, -53, 40, 8, 1, 0, 0, 0, 1), 8);
  GL_BACKEND.set_semi_transparency(0, 0);
  EXPECT_EQ(GL_BACKEND.wide_feedback_rect(320, 320, 10, -53, 41, 8, 1, 0, 0, 0, 1), 8);
  const uint32_t added = wide_row(0, 426, 40)[0], opaque = wide_row(0, 426, 41)[0];
  EXPECT_TRUE(red(opaque)) << std::hex << opaque;
  EXPECT_GE((added >> 16) & 0xFF, 0xF8u) << std::hex << added;
  EXPECT_GE((added >> 8) & 0xFF, 0xF8u) << std::hex << added << ": green kept under the addition";
  GL_BACKEND.wide_configure(0, 0);
}

// The second drawing of a triangle batch waits in the queue (unless
// PSX_GL_WIDE_QUEUE is "0") and is replayed with the band scissor of the
// moment it was drawn, not the one in force when the queue drains.
TEST(GlContextTest, WideSecondDrawingsWaitInTheQueue) {
  OPEN_GL(gl, 1);
  gl_renderer_set_wide_fast(0);
  for (int queued : {1, 0}) {
    s_wide_queue = queued;
    GL_BACKEND.wide_configure(426, 53);
    GL_BACKEND.wide_set_target(0);
    ASSERT_NE(g_wide_cur, 0);
    GL_BACKEND.wide_clear(0, 0, 240, 0x0000);
    GL_BACKEND.set_draw_area(0, 0, 319, 239);
    GL_BACKEND.draw_flat_rect(100, 20, 40, 30, 0x001F);
    GL_BACKEND.set_draw_area(0, 100, 319, 239);  // flushes the batch; the rows above are now outside
    EXPECT_EQ(s_hq_n > 0, queued == 1) << queued;
    EXPECT_TRUE(red(wide_row(0, 426, 30)[53 + 120])) << queued;
    EXPECT_EQ(s_hq_n, 0);
    GL_BACKEND.wide_configure(0, 0);
  }
  s_wide_queue = -1;
  gl_renderer_set_wide_fast(1);
}

TEST(GlContextTest, WideMarginClears) {
  OPEN_GL(gl, 1);
  GL_BACKEND.wide_configure(426, 53);
  GL_BACKEND.wide_clear(0, 0, 8, 0x8000);  // black with the mask bit
  EXPECT_EQ(wide_row(0, 426, 1)[0], 0xFF000000u);
  GL_BACKEND.wide_clear_margins(0, 2, 1, 0x001F, 2);  // the right margin only
  std::vector<uint32_t> row = wide_row(0, 426, 2);
  EXPECT_EQ(row[52] & 0xFFFFFF, 0u);
  EXPECT_EQ(row[372] & 0xFFFFFF, 0u);
  EXPECT_TRUE(red(row[373]));
  EXPECT_TRUE(red(row[425]));
  GL_BACKEND.wide_configure(426, 0);  // no margin: nothing
  GL_BACKEND.wide_clear_margins(0, 3, 1, 0x001F, 3);
  row = wide_row(0, 426, 3);
  EXPECT_EQ(row[0] & 0xFFFFFF, 0u);
  EXPECT_EQ(row[425] & 0xFFFFFF, 0u);
  GL_BACKEND.wide_configure(0, 0);
}

// A line batch (internal scale 1 with a native-wide target) is drawn into
// the wide surface as the same lines the VRAM surface got, so the centre of
// the wide picture matches the frame buffer pixel for pixel, steep and
// shallow lines alike.
TEST(GlContextTest, WideLineBatchesDrawTheSameLines) {
  OPEN_GL(gl, 1);
  gl_renderer_set_wide_fast(0);  // no centre copy: the surface holds only its own drawing
  GL_BACKEND.wide_configure(426, 53);
  GL_BACKEND.wide_set_target(0);
  ASSERT_NE(g_wide_cur, 0);
  GL_BACKEND.wide_clear(0, 0, 240, 0x0000);
  GL_BACKEND.fill_rect(0, 0, 320, 240, 0x0000);
  GL_BACKEND.set_draw_area(0, 0, 319, 239);
  const int lines[][4] = {{10, 10, 200, 73}, {20, 40, 37, 190}, {300, 20, 150, 61}, {60, 200, 250, 199}};
  for (const auto& l : lines) GL_BACKEND.draw_line(l[0], l[1], l[2], l[3], 0x001F);
  gl_renderer_sync_cpu();
  int lit = 0, differ = 0;
  for (int y = 0; y < 240; ++y) {
    const std::vector<uint32_t> row = wide_row(0, 426, y);
    ASSERT_EQ(row.size(), 426u);
    for (int x = 0; x < 320; ++x) {
      const bool in_vram = (g_vram[static_cast<size_t>(y) * 1024 + x] & 0x1F) == 0x1F;
      lit += in_vram ? 1 : 0;
      if (in_vram != red(row[53 + x])) ++differ;
    }
  }
  EXPECT_GT(lit, 400);
  EXPECT_EQ(differ, 0);
  GL_BACKEND.wide_configure(0, 0);
  gl_renderer_set_wide_fast(1);
}

// CPU writes still queued for upload when the display turns 24-bit (a
// texture sent just before a movie starts) reach the GPU surface: the entry
// into 24-bit mode uploads them instead of dropping them, so after the
// movie the GPU side draws with the texture the game sent.
TEST(GlContextTest, TwentyFourBitEntryKeepsQueuedWrites) {
  OPEN_GL(gl, 1);
  gl_renderer_flush_cpu_uploads();
  std::vector<uint16_t> texels(32 * 32, 0x7C00);
  GL_BACKEND.vram_transfer_in(640, 256, 32, 32, texels.data());
  ASSERT_GT(s_up_nrects, 0);
  gpu_write_gp1(0x05000000);
  gpu_write_gp1(0x08000011);  // 320 wide, 24-bit
  GL_BACKEND.display_mode_changed();
  ASSERT_EQ(s_depth24_skip_up, 1);
  gpu_write_gp1(0x08000001);  // back to 15-bit
  GL_BACKEND.display_mode_changed();
  ASSERT_EQ(s_depth24_skip_up, 0);
  uint16_t px = 0;
  ASSERT_EQ(gl_renderer_fbo_peek(650, 270, 1, 1, &px), 1);
  EXPECT_EQ(px, 0x7C00);
}

// The emulated GPU's reset (GP1 00h) re-initialises the renderer: the
// software rasteriser drops its mask, area and modulation state then, and so
// must the GPU surface, or a game that draws after the reset without
// restating E6h writes mask bits on the GPU side that the software copy and
// the console do not have.
TEST(GlContextTest, InitDropsTheDrawStateLikeTheSoftwareRasteriser) {
  OPEN_GL(gl, 1);
  GL_BACKEND.set_mask_bits(1, 0);
  GL_BACKEND.set_draw_area(0, 0, 63, 63);
  GL_BACKEND.init(g_vram.data());  // as the GPU reset does
  GL_BACKEND.draw_flat_rect(100, 100, 40, 40, 0x001F);  // outside the old area, too big for the CPU-only road
  uint16_t px = 0;
  ASSERT_EQ(gl_renderer_fbo_peek(110, 110, 1, 1, &px), 1);
  EXPECT_EQ(px, 0x001F) << "drawn, and without the mask bit";
  gl_renderer_sync_cpu();
  EXPECT_EQ(g_vram[110 * 1024 + 110], 0x001F);
}

// Each native-wide operation that flushes counts its own site in each half
// of the site table.
TEST(GlContextTest, WideOperationsCountTheirFlushSites) {
  OPEN_GL(gl, 1);
  GL_BACKEND.wide_configure(426, 53);
  GL_BACKEND.wide_set_target(0);
  GL_BACKEND.set_draw_area(0, 0, 319, 239);
  std::vector<uint16_t> texels(16 * 16, 0x001F);
  GL_BACKEND.vram_transfer_in(640, 0, 16, 16, texels.data());
  // One batch is pending at a time: a textured one, then a flat one.
  auto textured = [] {
    GL_BACKEND.set_color_modulation(128, 128, 128, 1);
    GL_BACKEND.draw_textured_rect(10, 10, 40, 40, 0, 0, 0, 0, 10 | (2 << 7));
  };
  auto flat = [] { GL_BACKEND.draw_flat_triangle(100, 100, 150, 100, 100, 150, 0x001F); };
  const struct {
    int flat, tex;
    void (*op)();
  } ops[] = {
      {7532, 7532, [] { GL_BACKEND.wide_set_view(1, 4, 0, 0); }},
      {7556, 7557, [] { GL_BACKEND.wide_set_target(0); }},
      {7564, 7564, [] { GL_BACKEND.wide_disable_target(); }},
      {7604, 7605, [] { GL_BACKEND.wide_clear_margins(0, 0, 8, 0, 3); }},
      {7773, 7774, [] {
         std::vector<uint32_t> px(426);
         GL_BACKEND.render_wide_display(px.data(), 426 * 4, 0, 0, 1);
       }},
  };
  for (const auto& o : ops) {
    for (const int half : {0, 1}) {
      GL_BACKEND.wide_set_target(0);
      GL_BACKEND.wide_set_view(0, 0, 0, 0);
      if (half) flat(); else textured();
      const int site = half ? o.flat : o.tex;
      const uint64_t before = site_count(half, site);
      o.op();
      EXPECT_EQ(site_count(half, site), before + 1) << site << " half " << half;
    }
  }
  // The textured-only flushes: configure, clear, dump.
  GL_BACKEND.wide_set_target(0);
  const struct {
    int tex;
    void (*op)();
  } tex_ops[] = {
      {7543, [] { GL_BACKEND.wide_configure(426, 53); }},
      {7572, [] { GL_BACKEND.wide_clear(0, 0, 8, 0); }},
      {7825, [] {
         std::vector<uint32_t> px(426 * 1024);
         int w = 0, h = 0;
         GL_BACKEND.wide_dump_full(px.data(), static_cast<int>(px.size()), &w, &h, 0);
       }},
  };
  for (const auto& o : tex_ops) {
    textured();
    const uint64_t t = site_count(0, o.tex);
    o.op();
    EXPECT_EQ(site_count(0, o.tex), t + 1) << o.tex;
  }
  GL_BACKEND.wide_configure(0, 0);
}

// A projected triangle reaching left of both the drawing area and the
// native-wide surface is cut one pixel left of the surface's edge as the
// view shifts it, so the shifted surface is covered to its first column.
TEST(GlContextTest, ProjectedTrianglesAreClippedToTheShiftedWideSurface) {
  OPEN_GL(gl, 1);
  gl_renderer_set_wide_fast(0);
  GL_BACKEND.wide_configure(426, 53);
  GL_BACKEND.wide_set_target(0);
  ASSERT_NE(g_wide_cur, 0);
  GL_BACKEND.wide_set_view(1, 10, 0, 0);  // the surface covers VRAM x -63 .. 362
  GL_BACKEND.wide_clear(0, 0, 240, 0x0000);
  GL_BACKEND.set_draw_area(0, 0, 319, 239);
  std::vector<uint16_t> texels(64 * 64, 0x001F);
  GL_BACKEND.vram_transfer_in(640, 0, 64, 64, texels.data());
  ASSERT_EQ(gl_renderer_projective_supported(), 1);
  // w = 2 everywhere: positions are twice the screen position.
  ProjectedTriangle tri{};
  const double pos[3][2] = {{-300, 0}, {300, 0}, {-300, 200}};
  for (int i = 0; i < 3; ++i) {
    tri.v[i][0] = pos[i][0] * 2.0;
    tri.v[i][1] = pos[i][1] * 2.0;
    tri.v[i][2] = 2.0;
    tri.v[i][3] = 10.0;
    tri.v[i][4] = 10.0;
    tri.v[i][5] = tri.v[i][6] = tri.v[i][7] = 0.5;
  }
  gl_renderer_draw_projected_triangle(&tri, 10 | (2 << 7), 0, 0, 1, -1, 1);
  const std::vector<uint32_t> row = wide_row(0, 426, 20);
  ASSERT_EQ(row.size(), 426u);
  EXPECT_TRUE(red(row[0])) << "the first column of the shifted surface";
  EXPECT_TRUE(red(row[9]));
  GL_BACKEND.wide_set_view(0, 0, 0, 0);
  GL_BACKEND.wide_configure(0, 0);
  gl_renderer_set_wide_fast(1);
}
