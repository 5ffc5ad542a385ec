// The launcher window driven by an SDL virtual gamepad (runs under Xvfb):
// the D-pad and South reach "Settings" and "< Back", and a South held when
// gamepad navigation switches on acts only after it is released.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "launcher/host/launcher_platform.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"
#include "menu/launcher_theme.h"
#include "sdl/testing/psx_sdl_virtual_pads.h"

namespace {

constexpr int kSouth = 0, kDpadDown = 12;
constexpr int kDashboard = 0, kSettings = 1;

// One scripted frame: what the pad does before the frame's events are read,
// and which view the model must show at that moment.
struct Step {
  int frame;
  int button;  // -1: no change
  bool down;
  int want_view;  // -1: not checked
};

struct PadRun {
  LauncherModel* model;
  int32_t pad;
  std::vector<Step> steps;
  size_t next = 0;
  std::vector<std::string> failures;
};

void on_frame(int frame, void* user) {
  PadRun* r = static_cast<PadRun*>(user);
  while (r->next < r->steps.size() && r->steps[r->next].frame == frame) {
    const Step& s = r->steps[r->next++];
    if (s.want_view >= 0 && r->model->view != s.want_view)
      r->failures.push_back("frame " + std::to_string(frame) + ": view " + std::to_string(r->model->view) +
                            ", want " + std::to_string(s.want_view));
    if (s.button >= 0) psx_sdl_test_set_button(r->pad, s.button, s.down);
  }
  if (r->next == r->steps.size()) r->model->exit_request = 2;
}

TEST(LauncherPadWindow, DpadAndSouthReachSettingsAndBackAfterAHeldSouthIsReleased) {
  LauncherPlatform platform{};
  ASSERT_TRUE(launcher_platform_open(&platform, "pad", 1100, 880));
  ASSERT_TRUE(psx_sdl_test_init());
  PadRun run{};
  run.pad = psx_sdl_test_attach_pad("Virtual Pad", 0x045e, 0x028e);
  ASSERT_GE(run.pad, 0);
  ZelvarLauncherCGameInfo info{};
  info.title = "Test";
  info.platform_name = "PLAYSTATION";
  info.player_count = 2;
  std::unique_ptr<LauncherModel> model(new LauncherModel());
  launcher_model_init(model.get(), nullptr, &info, nullptr);
  run.model = model.get();
  run.steps = {
      // South goes down and stays: it arms gamepad navigation with the
      // focus on "Settings", yet must not press it while held.
      {4, kSouth, true, kDashboard},
      {12, kSouth, false, kDashboard},
      {16, -1, false, kDashboard},
      // A fresh press of South presses "Settings".
      {18, kSouth, true, kDashboard},
      {20, kSouth, false, -1},
      {24, -1, false, kSettings},
      // The focused button went with the dashboard: the D-pad finds
      // "< Back", and South presses it.
      {26, kDpadDown, true, kSettings},
      {28, kDpadDown, false, kSettings},
      {30, kSouth, true, kSettings},
      {32, kSouth, false, -1},
      {36, -1, false, kDashboard},
  };
  launcher_backend_set_frame_hook(on_frame, &run);
  LauncherTheme theme{};
  launcher_theme_by_name(&theme, "psx");
  launcher_backend_run(&platform, model.get(), &theme);
  launcher_backend_set_frame_hook(nullptr, nullptr);
  launcher_model_close(model.get());
  psx_sdl_test_detach_all();
  launcher_platform_close(&platform);
  EXPECT_EQ(run.next, run.steps.size());
  for (const std::string& f : run.failures) ADD_FAILURE() << f;
}

}  // namespace
