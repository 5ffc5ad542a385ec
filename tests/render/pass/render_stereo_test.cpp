// Stereo pairs and multi-view sets over render transactions, with a stand-in
// renderer that records what is published.
#include "render/pass/render_stereo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "exec/exec_fixture.h"
#include "debug/frame_trace.h"
#include "pass_asm_words.h"
#include "support/render_pass_stand_in.h"

namespace {

using namespace exec_test;

struct Published {
  uint64_t pair_id;
  int count;
  int32_t view[4][3];
};
std::vector<Published> g_published;
int g_stage_resets = 0;
uint64_t g_clock_ms = 1000;
// The stand-in renderer's counters (primitives, textured ones, uploaded
// pixels) and its GPU timing sample (none while `g_gpu_age` is negative).
uint64_t g_prims = 0, g_tex_prims = 0, g_pixels = 0;
int32_t g_gpu_age = -1;

const RenderPassRendererOps kStandIn = [] {
  RenderPassRendererOps ops = render_pass_stand_in();
  ops.stereo_stage_reset = [] { ++g_stage_resets; };
  ops.stereo_publish = [](uint64_t id, uint64_t, const int32_t (*view)[3]) {
    Published p{id, 2, {}};
    for (int v = 0; v < 2; ++v)
      for (int i = 0; i < 3; ++i) p.view[v][i] = view[v][i];
    g_published.push_back(p);
    return 1;
  };
  ops.local_grid_publish = [](uint64_t id, uint64_t, const int32_t (*view)[3], int count) {
    Published p{id, count, {}};
    for (int v = 0; v < count; ++v)
      for (int i = 0; i < 3; ++i) p.view[v][i] = view[v][i];
    g_published.push_back(p);
    return 1;
  };
  ops.scene_prim_counts = [](uint64_t* all, uint64_t* textured) {
    *all = g_prims;
    *textured = g_tex_prims;
  };
  ops.uploaded_pixels = [] { return g_pixels; };
  ops.latest_gpu_sample = [](double* scene_ms, double* present_ms, int32_t* age) {
    if (g_gpu_age < 0) return 0;
    *scene_ms = 1.5;
    *present_ms = 0.25;
    *age = g_gpu_age;
    return 1;
  };
  return ops;
}();

struct Scene {
  uint32_t start, stop;
};

// Each view shifts the camera by 30 units per view index, then draws.
int draw_view(CPUState* cpu, void* user, uint32_t view) {
  const Scene* s = static_cast<const Scene*>(user);
  if (!psx_mod_render_view_offset(static_cast<int32_t>(view) * 30 - 15, 0, 0)) return 0;
  return psx_mod_run_guest_span(cpu, s->start, s->stop);
}

class RenderStereo : public ExecFixture {
 protected:
  void SetUp() override {
    ExecFixture::SetUp();
    render_pass_renderer_install(&kStandIn);
    render_pass_reset_session();
    render_stereo_set_clock([] { return g_clock_ms; });
    g_published.clear();
    g_stage_resets = 0;
    g_prims = g_tex_prims = g_pixels = 0;
    g_gpu_age = -1;
    put(kCode, {kAsmLuiT0Ram, kAsmLuiT1Word, kAsmOriT1Word, kAsmSwT1Ram, kAsmLuiT2Io, kAsmSwT1Gp0, kAsmNop});
    scene_ = {kCode, kCode + 7 * 4};
  }
  void TearDown() override {
    render_stereo_set_clock(nullptr);
    render_pass_renderer_install(nullptr);
    ExecFixture::TearDown();
  }
  Scene scene_{};
};

TEST_F(RenderStereo, APairIsPublishedWithEachEyesOffset) {
  ::setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  const RenderPassRequest req{16, 1, 0, 0, 320, 240};
  const std::vector<uint8_t> before(g_psx_ram, g_psx_ram + g_psx_ram_size);
  ASSERT_EQ(psx_mod_render_stereo(&cpu, &req, draw_view, &scene_), 1);
  ASSERT_EQ(g_published.size(), 1u);
  EXPECT_EQ(g_published[0].pair_id, 1u);
  EXPECT_EQ(g_published[0].view[0][0], -15);
  EXPECT_EQ(g_published[0].view[1][0], 15);
  RenderStereoStats st{};
  render_stereo_get_stats(&st);
  EXPECT_EQ(st.pairs, 1u);
  EXPECT_EQ(st.failed, 0u);
  EXPECT_EQ(st.eye_cycles[0], st.eye_cycles[1]);
  EXPECT_EQ(st.eye_hashes[0], st.eye_hashes[1]);
  EXPECT_NE(st.eye_hashes[0], 0u);
  // With verification the right eye reuses the left eye's checkpoint.
  EXPECT_EQ(st.checkpoint_saves, 1u);
  EXPECT_EQ(st.checkpoint_reuses, 1u);
  RenderPassStats ps{};
  render_pass_get_stats(&ps);
  EXPECT_EQ(ps.verify_mismatch, 0u);
  EXPECT_GT(ps.verify_checks, 0u);
  EXPECT_TRUE(std::vector<uint8_t>(g_psx_ram, g_psx_ram + g_psx_ram_size) == before);
  // The pose of a view lasts for that view only.
  int32_t offset[3] = {9, 9, 9};
  gte_render_view_get(offset);
  EXPECT_EQ(offset[0], 0);

  // The same machine drawn as a grid of four views.
  ASSERT_EQ(psx_mod_render_local_grid(&cpu, &req, draw_view, &scene_), 1);
  ASSERT_EQ(g_published.size(), 2u);
  EXPECT_EQ(g_published[1].count, 4);
  EXPECT_EQ(g_published[1].view[3][0], 75);
  ::unsetenv("PSX_RENDER_PASS_VERIFY");
}

TEST_F(RenderStereo, BaselineReuseCanBeSwitchedOff) {
  ::setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  ::setenv("PSX_STEREO_BASELINE", "0", 1);
  const RenderPassRequest req{16, 1, 0, 0, 320, 240};
  ASSERT_EQ(psx_mod_render_stereo(&cpu, &req, draw_view, &scene_), 1);
  RenderStereoStats st{};
  render_stereo_get_stats(&st);
  EXPECT_EQ(st.checkpoint_saves, 2u);
  EXPECT_EQ(st.checkpoint_reuses, 0u);
  ::unsetenv("PSX_STEREO_BASELINE");
  ::unsetenv("PSX_RENDER_PASS_VERIFY");
}

TEST_F(RenderStereo, BadRequestsAndUnavailableClassesAreRefused) {
  const struct {
    const char* what;
    RenderPassRequest req;
  } cases[] = {
      {"period 0", {16, 0, 0, 0, 320, 240}},
      {"period 9", {16, 9, 0, 0, 320, 240}},
      {"past x 1024", {16, 1, 800, 0, 320, 240}},
      {"past y 512", {16, 1, 0, 300, 320, 240}},
      {"size 15", {15, 1, 0, 0, 320, 240}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(psx_mod_render_stereo(&cpu, &c.req, draw_view, &scene_), 0) << c.what;
    RenderStereoStats st{};
    render_stereo_get_stats(&st);
    EXPECT_STREQ(st.last_failure, "arguments") << c.what;
  }
  RenderStereoStats st{};
  render_stereo_get_stats(&st);
  EXPECT_EQ(st.refused, 5u);
  // A local view belongs to netplay: without a session it is not available.
  const RenderPassRequest req{16, 1, 0, 0, 320, 240};
  EXPECT_EQ(psx_mod_render_local_view_status(), 4);
  EXPECT_EQ(psx_mod_render_local_view(&cpu, &req, [](CPUState*, void*, uint32_t) { return 1; }, nullptr), 0);
  // The view operations work only inside a pass.
  EXPECT_EQ(psx_mod_render_view_offset(1, 2, 3), 0);
  RenderViewPose pose{};
  pose.size = 176;
  EXPECT_EQ(psx_mod_render_view(&pose), 0);
  EXPECT_EQ(psx_mod_set_stereo_presentation(2), 0);
  EXPECT_EQ(psx_mod_set_stereo_presentation(1), 1);
  EXPECT_EQ(psx_mod_stereo_set_budget_ms(1000), 0.0);
  EXPECT_EQ(psx_mod_stereo_set_budget_ms(12.5), 12.5);
}

TEST_F(RenderStereo, PairsOverTheBudgetAreShedThenProbed) {
  // Every pair costs more than a microscopic budget.
  psx_mod_stereo_set_budget_ms(0.001);
  const RenderPassRequest req{16, 1, 0, 0, 320, 240};
  ASSERT_EQ(psx_mod_render_stereo(&cpu, &req, draw_view, &scene_), 1);
  int shed = 0;
  for (int i = 0; i < 8; ++i) {
    g_clock_ms += 16;
    shed += psx_mod_render_stereo(&cpu, &req, draw_view, &scene_) == 0;
  }
  EXPECT_EQ(shed, 8);
  RenderStereoStats st{};
  render_stereo_get_stats(&st);
  EXPECT_EQ(st.shed, 8u);
  EXPECT_EQ(st.shed_streak, 8u);
  EXPECT_EQ(st.shedding, 1);
  EXPECT_EQ(st.budget_source, 1u);
  g_clock_ms += 16;
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_render_stereo(&cpu, &req, draw_view, &scene_), 1);  // the probe
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "kestralon: stereo shed streak ended after 8 skipped, 112 ms\n");
  render_stereo_get_stats(&st);
  EXPECT_EQ(st.pairs, 2u);
  EXPECT_EQ(st.stale_frames, 8u);
}

}  // namespace

namespace {
int draw_plain(CPUState* cpu, void* user, uint32_t) {
  const Scene* s = static_cast<const Scene*>(user);
  return psx_mod_run_guest_span(cpu, s->start, s->stop);
}
}  // namespace

TEST_F(RenderStereo, ACapturedPairIsReadBack) {
  ::setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  const RenderPassRequest req{16, 0, 0, 0, 4, 2};
  std::vector<uint8_t> out(4 * 2 * 8, 0);
  Scene right = scene_;
  EXPECT_EQ(psx_mod_render_capture_rgba_pair(&cpu, &req, draw_plain, &scene_, &right, out.data(),
                                             static_cast<uint32_t>(out.size()) - 1),
            0);  // too small
  ASSERT_EQ(psx_mod_render_capture_rgba_pair(&cpu, &req, draw_plain, &scene_, &right, out.data(),
                                             static_cast<uint32_t>(out.size())),
            1);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out.back(), 2);
  RenderStereoStats st{};
  render_stereo_get_stats(&st);
  EXPECT_EQ(st.checkpoint_saves, 1u);
  EXPECT_EQ(st.checkpoint_reuses, 1u);  // the pair flag lets the right eye reuse
  EXPECT_EQ(st.attempts, 0u);           // a capture is not a stereo attempt
  ::unsetenv("PSX_RENDER_PASS_VERIFY");
}

namespace {
// A view whose drawing times one of the game's stages and notes the scene.
int draw_traced(CPUState* cpu, void* user, uint32_t view) {
  psx_mod_frame_trace_stage_begin(21);
  const int kept = draw_view(cpu, user, view);
  // The renderer draws 10 primitives for the left eye and 12 for the right,
  // a quarter of them textured, and uploads 100 pixels a view.
  g_prims += 10 + 2 * view;
  g_tex_prims += (10 + 2 * view) / 4;
  g_pixels += 100;
  psx_mod_frame_trace_stage_end(21);
  if (view == 0) psx_mod_frame_trace_note("courtyard");
  return kept;
}
}  // namespace

TEST_F(RenderStereo, AttemptsAreTracedWhenTheFrameTraceIsOn) {
  ::setenv("PSX_FRAME_TRACE", "1", 1);
  render_pass_reset_session();  // reads the trace switch
  render_stereo_set_clock([] { return g_clock_ms; });
  ::unsetenv("PSX_FRAME_TRACE");
  psx_mod_stereo_set_budget_ms(900);  // no shedding here
  const RenderPassRequest req{16, 1, 0, 0, 320, 240};
  g_prims = 500;  // drawn before the pair
  g_pixels = 7000;
  g_gpu_age = 2;
  ASSERT_EQ(psx_mod_render_stereo(&cpu, &req, draw_traced, &scene_), 1);
  g_clock_ms += 16;
  const RenderPassRequest bad{16, 1, 0, 0, 320, 240};
  EXPECT_EQ(psx_mod_render_stereo(&cpu, &bad, [](CPUState*, void*, uint32_t) { return 0; }, nullptr), 0);
  FrameTraceRecord rec[2] = {};
  ASSERT_EQ(psx_frame_trace_read(rec, 2), 2);
  // The newest first or oldest first: find the published one.
  const FrameTraceRecord& ok = rec[0].flags & kFrameTracePublished ? rec[0] : rec[1];
  const FrameTraceRecord& failed = rec[0].flags & kFrameTracePublished ? rec[1] : rec[0];
  EXPECT_EQ(ok.pair_id, 1u);
  EXPECT_GT(ok.stages[kTracePairTotal], 0u);
  EXPECT_GT(ok.stages[kTraceEyeBeginL + 1] + ok.stages[kTraceEyeBeginL + 5], 0u);  // both eyes' guest time
  EXPECT_GT(ok.cycles_l, 0u);
  EXPECT_EQ(ok.cycles_l, ok.cycles_r);
  EXPECT_GT(ok.stages[21], 0u);  // the mod's stage timer, in both eyes
  EXPECT_STREQ(ok.note, "courtyard");
  // Each eye's own drawing, not what came before it; the bytes both eyes
  // uploaded; the renderer's GPU timing at the publish.
  EXPECT_EQ(ok.prims_l, 10u);
  EXPECT_EQ(ok.prims_r, 12u);
  EXPECT_EQ(ok.tex_prims_l, 2u);
  EXPECT_EQ(ok.tex_prims_r, 3u);
  EXPECT_EQ(ok.tex_bytes, 400u);
  EXPECT_EQ(ok.gpu_scene_us, 1500u);
  EXPECT_EQ(ok.gpu_present_us, 250u);
  EXPECT_EQ(ok.gpu_sample_age_frames, 2u);
  EXPECT_TRUE(ok.flags & kFrameTraceScene);
  EXPECT_EQ(failed.attempt, 2u);
  EXPECT_EQ(failed.stages[kTraceGuestSim], 16000u);
  EXPECT_STREQ(failed.failure, "eye_refused_or_discarde");  // cut to the record's 24 bytes
  EXPECT_EQ(failed.eye_failed, 0);
}
