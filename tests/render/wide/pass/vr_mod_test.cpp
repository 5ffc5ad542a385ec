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
