// The mod-facing OpenXR services: their own refusals before the facade.
#include "render/wide/pass/vr_mod.h"

#include <gtest/gtest.h>

#include "core/psx_cycles.h"
#include "render/wide/pass/render_transaction.h"

namespace {

const RenderPassRendererOps* accepting() {
  static RenderPassRendererOps ops = *render_pass_renderer();
  ops.stereo_unavailable = [] { return 0; };
  return &ops;
}

}  // namespace

TEST(VrModServices, RefusalsComeBeforeTheFacade) {
  render_pass_renderer_install(accepting());
  // Sizes out of range are refused before the session is asked; valid ones
  // reach the facade, which has no frame to open.
  const struct {
    uint32_t w, h;
  } sizes[] = {{0, 240}, {512, 513}, {1025, 240}, {512, 240}};
  for (const auto& s : sizes) EXPECT_EQ(psx_mod_openxr_begin(s.w, s.h, 1000.0), 0) << s.w << "x" << s.h;
  // No VR runtime is compiled in: native-surface mode cannot be switched.
  EXPECT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 0);
  EXPECT_EQ(psx_mod_openxr_native_surface(0.2, 1, 1), 0);
  EXPECT_EQ(psx_mod_openxr_native_surface_enabled(), 0);
  // Inside a render pass the session requests are refused.
  g_psx_render_pass_active = 1;
  PsxOpenxrInput in{};
  in.size = sizeof(in);
  EXPECT_EQ(psx_mod_openxr_input(&in), 0);
  EXPECT_EQ(psx_mod_openxr_enable(0), 0);
  EXPECT_EQ(psx_mod_openxr_quad(2, 1, 1), 0);
  g_psx_render_pass_active = 0;
  EXPECT_EQ(psx_mod_openxr_input(&in), 1);
  EXPECT_EQ(psx_mod_openxr_enable(0), 1);
  EXPECT_EQ(psx_mod_openxr_enable(1), 0);
  PsxOpenxrStats st{};
  psx_openxr_stats(&st);
  EXPECT_STREQ(st.stage, "not_compiled");
  EXPECT_EQ(psx_mod_openxr_end(1), 0);
  render_pass_renderer_install(nullptr);
}

namespace {
struct FrontSet {
  int valid = 0;
  uint64_t first = 0, second = 0;
};
FrontSet g_front;
const VrModViewSetLink kFront = {[](uint64_t* first, uint64_t* second) {
  *first = g_front.first;
  *second = g_front.second;
  return g_front.valid;
}};
}  // namespace

// The frame's end submits only a stereo set published after the frame
// began, when asked and outside a render pass.
TEST(VrModServices, OnlyASetPublishedSinceTheBeginIsSubmitted) {
  render_pass_renderer_install(accepting());
  vr_mod_view_set_link_install(&kFront);
  g_front = FrontSet{1, 7, 7000};
  EXPECT_EQ(psx_mod_openxr_begin(320, 240, 1000.0), 0);  // the facade opens no frame; the pair is noted
  EXPECT_EQ(psx_mod_openxr_submit_wanted(1), 0) << "the same set as at the beginning";
  g_front.first = 8;
  const struct {
    const char* what;
    int asked, valid, pass;
    int submit;
  } cases[] = {
      {"a new set, asked", 1, 1, 0, 1},
      {"not asked", 0, 1, 0, 0},
      {"no valid set", 1, 0, 0, 0},
      {"inside a render pass", 1, 1, 1, 0},
  };
  for (const auto& c : cases) {
    g_front.valid = c.valid;
    g_psx_render_pass_active = c.pass;
    EXPECT_EQ(psx_mod_openxr_submit_wanted(c.asked), c.submit) << c.what;
  }
  g_psx_render_pass_active = 0;
  g_front.valid = 1;
  EXPECT_EQ(psx_mod_openxr_end(1), 0);  // no VR back end: nothing is submitted
  // A frame begun without a valid set submits the first set published.
  g_front = FrontSet{0, 0, 0};
  psx_mod_openxr_begin(320, 240, 1000.0);
  g_front = FrontSet{1, 1, 100};
  EXPECT_EQ(psx_mod_openxr_submit_wanted(1), 1);
  vr_mod_view_set_link_install(nullptr);
  EXPECT_EQ(psx_mod_openxr_submit_wanted(1), 0);
  render_pass_renderer_install(nullptr);
}
