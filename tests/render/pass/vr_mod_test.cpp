// The mod-facing OpenXR services: their own refusals before the facade.
#include "render/pass/vr_mod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/psx_cycles.h"
#include "render/pass/render_transaction.h"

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
}, nullptr};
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

namespace {

// A VR back end standing in for a runtime: compiled, a frame open when
// asked, and the frame calls recorded.
struct Session {
  int frame_open = 0, begins = 0, ends = 0, submit = -1;
  PsxOpenxrCopyFn copy = nullptr;
  uint64_t pair_cycle = 0;
};
Session g_session;
const PsxOpenxrBackend kSession = {
    [](PsxOpenxrStats* st) {
      st->compiled = 1;
      st->frame_open = static_cast<uint32_t>(g_session.frame_open);
    },
    [](uint32_t, uint32_t, double) {
      ++g_session.begins;
      return 1;
    },
    [](double, double, double) { return 1; },
    [](int submit, PsxOpenxrCopyFn copy) {
      ++g_session.ends;
      g_session.submit = submit;
      g_session.copy = copy;
      return 1;
    },
    [](uint64_t) {},
    [](const void* pair) { g_session.pair_cycle = *static_cast<const uint64_t*>(pair); },
};
int copy_eye_stub(int, uint32_t, int, int) { return 1; }

}  // namespace

// With a session behind the facade: native-surface mode switches within its
// limits (and keeps stereo frames out while on); a VR frame's end submits a
// new set with its guest cycle and the renderer's eye copy.
TEST(VrModServices, NativeSurfaceAndFramesWithASession) {
  render_pass_renderer_install(accepting());
  psx_openxr_backend_install(&kSession);
  g_session = Session{};
  const double nan = std::nan("");
  const struct {
    double d, w, u;
    int ok;
  } settings[] = {
      {0.2, 1, 1, 0},   {21, 1, 1, 0},    {0.5, 0, 1, 0},     {0.5, 10.5, 1, 0},
      {0.5, 1, 0.5, 0}, {0.5, 1, 7e4, 0}, {nan, 1, 1, 0},     {0.5, 1, nan, 0},
      {0.25, 10, 1, 1}, {20, 1, 65536, 1}, {0, 0, 0, 1},
  };
  for (const auto& c : settings)
    EXPECT_EQ(psx_mod_openxr_native_surface(c.d, c.w, c.u), c.ok) << c.d << " " << c.w << " " << c.u;
  EXPECT_EQ(psx_mod_openxr_native_surface_enabled(), 0) << "distance 0 turned it off";

  // Switched on: a stereo frame is refused before the session is asked.
  ASSERT_EQ(psx_mod_openxr_native_surface(2, 1.6, 1000), 1);
  EXPECT_EQ(psx_mod_openxr_native_surface_enabled(), 1);
  EXPECT_EQ(psx_mod_openxr_begin(320, 240, 1000.0), 0);
  EXPECT_EQ(g_session.begins, 0);
  // No change while a VR frame is open or a render pass runs.
  g_session.frame_open = 1;
  EXPECT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 0);
  EXPECT_EQ(psx_mod_openxr_enable(0), 0);
  g_session.frame_open = 0;
  g_psx_render_pass_active = 1;
  EXPECT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 0);
  g_psx_render_pass_active = 0;
  EXPECT_EQ(psx_mod_openxr_native_surface_enabled(), 1);
  ASSERT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 1);

  // The settings go where the renderer keeps them once it is linked.
  static double stored[4];
  static const VrModNativeSurfaceLink kRenderer = {
      [](int enabled, double d, double w, double u) {
        stored[0] = enabled;
        stored[1] = d;
        stored[2] = w;
        stored[3] = u;
      },
      [] { return static_cast<int>(stored[0]); }};
  vr_mod_native_surface_link_install(&kRenderer);
  ASSERT_EQ(psx_mod_openxr_native_surface(3, 2, 500), 1);
  EXPECT_EQ(stored[0], 1);
  EXPECT_EQ(stored[1], 3);
  EXPECT_EQ(stored[2], 2);
  EXPECT_EQ(stored[3], 500);
  EXPECT_EQ(psx_mod_openxr_begin(320, 240, 1000.0), 0);
  ASSERT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 1);
  EXPECT_EQ(stored[0], 0);
  vr_mod_native_surface_link_install(nullptr);

  // A stereo frame: begun on set 7, ended after set 8 was published.
  static const VrModViewSetLink kSets = {[](uint64_t* first, uint64_t* second) {
                                           *first = g_front.first;
                                           *second = g_front.second;
                                           return g_front.valid;
                                         },
                                         copy_eye_stub};
  vr_mod_view_set_link_install(&kSets);
  g_front = FrontSet{1, 7, 7000};
  EXPECT_EQ(psx_mod_openxr_begin(320, 240, 1000.0), 1);
  EXPECT_EQ(psx_mod_openxr_end(1), 1);
  EXPECT_EQ(g_session.submit, 0) << "the same set as at the beginning";
  g_front = FrontSet{1, 8, 8000};
  EXPECT_EQ(psx_mod_openxr_end(1), 1);
  EXPECT_EQ(g_session.submit, 1);
  EXPECT_EQ(g_session.copy, &copy_eye_stub);
  EXPECT_EQ(g_session.pair_cycle, 8000u);

  vr_mod_view_set_link_install(nullptr);
  psx_openxr_backend_install(nullptr);
  render_pass_renderer_install(nullptr);
}

// Each service first hands the renderer over under its own name.
TEST(VrModServices, EachServiceTakesTheRendererUnderItsName) {
  static std::vector<std::string> names;
  names.clear();
  vr_mod_handover_install([](const char* reason) { names.emplace_back(reason); });
  psx_mod_openxr_enable(0);
  psx_mod_openxr_recenter();
  psx_mod_openxr_quad(2, 1, 1);
  psx_mod_openxr_surface(nullptr);
  psx_mod_openxr_native_surface(0, 0, 0);
  psx_mod_openxr_begin(0, 0, 1.0);
  psx_mod_openxr_view(0);
  PsxOpenxrInput in{};
  in.size = sizeof(in);
  psx_mod_openxr_input(&in);
  PsxOpenxrHands hands{};
  psx_mod_openxr_hands(&hands);
  psx_mod_openxr_end(0);
  vr_mod_handover_install(nullptr);
  const std::vector<std::string> want = {"openxr_enable",         "openxr_recenter", "openxr_quad",  "openxr_surface",
                                         "openxr_native_surface", "openxr_begin",    "openxr_view",  "openxr_input",
                                         "openxr_hands",          "openxr_end"};
  EXPECT_EQ(names, want);
}
