// The built-in browser in the launcher window (runs under Xvfb), forced by
// ZELVAR_UI_BUILTIN_FILE_PICKER: a save pick onto an existing file takes two
// presses of the accept button, the first relabels it "Overwrite".
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "launcher/host/launcher_platform.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"
#include "menu/launcher_theme.h"
#include "sdl/psx_sdl_input.h"
#include "sdl/psx_sdl_launcher.h"
#include "support/test_files.h"

namespace {

struct SaveRun {
  LauncherModel* model = nullptr;
  LauncherPlatform* platform = nullptr;
  std::string target;
  std::string answer = "unset";
  int answers = 0;
  std::vector<std::string> failures;
};

// The accept button is the first of the browser's last row: 180 x 34 at the
// modal's inner left edge, on its inner bottom edge (the modal fits its
// contents). Read from the frame drawn last, so it follows the message line
// that the first press adds above the row.
bool accept_button(float* x, float* y) {
  ImGuiWindow* w = ImGui::FindWindowByName("##builtin_picker_modal");
  if (!w || !w->Active) return false;
  const ImVec2 pad = ImGui::GetStyle().WindowPadding;
  *x = w->Pos.x + pad.x + 90;
  *y = w->Pos.y + w->Size.y - pad.y - 17;
  return true;
}

void press_accept(SaveRun* r, int frame, int at) {
  static float x = 0, y = 0;
  const uint32_t id = psx_sdl_window_id(r->platform->window);
  if (frame == at) {
    if (!accept_button(&x, &y)) {
      r->failures.push_back("frame " + std::to_string(frame) + ": the browser's modal is not drawn");
      return;
    }
    psx_sdl_warp_mouse(r->platform->window, x, y);
    psx_sdl_push_mouse_motion(id, x, y);
  }
  if (frame == at + 2 || frame == at + 4) psx_sdl_push_mouse_button(id, 1, frame == at + 2, 1, x, y);
}

void on_save_frame(int frame, void* user) {
  SaveRun* r = static_cast<SaveRun*>(user);
  auto fail = [&](const std::string& what) { r->failures.push_back("frame " + std::to_string(frame) + ": " + what); };
  if (frame == 4) {
    // Started from the existing file, which the browser preselects.
    PickRequest q;
    q.kind = 1;
    q.start_path = r->target;
    q.patterns = {"*.mcd"};
    q.filter_text = "Memory card";
    q.on_done = [r](const char* path) {
      r->answer = path ? path : "null";
      ++r->answers;
    };
    ui_pick(r->model, std::move(q));
    if (!builtin_picker_open()) fail("the forced built-in browser did not open");
  }
  press_accept(r, frame, 8);
  if (frame == 16) {
    if (!builtin_picker_open() || r->answers != 0) fail("the first press answered: " + r->answer);
    if (std::string(builtin_picker_message()) != "That file already exists. Press Overwrite to replace it.")
      fail(std::string("message after the first press: ") + builtin_picker_message());
  }
  press_accept(r, frame, 18);
  if (frame == 26) r->model->exit_request = 2;
}

TEST(BuiltinBrowserWindow, SavingOntoAnExistingFileTakesTwoPresses) {
  test_files::TempDir dir;
  const std::string card = (dir / "card.mcd").string();
  test_files::write_file(card, std::string(128 * 1024, '\0'));
  const std::string trace = (dir / "trace.txt").string();
  ::setenv("LNG_TEXT_TRACE", trace.c_str(), 1);
  ::setenv("ZELVAR_UI_BUILTIN_FILE_PICKER", "1", 1);
  LauncherPlatform platform{};
  ASSERT_TRUE(launcher_platform_open(&platform, "browser", 1100, 880));
  ZelvarLauncherCGameInfo info{};
  info.title = "Test";
  info.platform_name = "PLAYSTATION";
  info.player_count = 1;
  std::unique_ptr<LauncherModel> model(new LauncherModel());
  launcher_model_init(model.get(), nullptr, &info, nullptr);
  SaveRun run;
  run.model = model.get();
  run.platform = &platform;
  run.target = card;
  launcher_backend_set_frame_hook(on_save_frame, &run);
  LauncherTheme theme{};
  launcher_theme_by_name(&theme, "psx");
  launcher_backend_run(&platform, model.get(), &theme);
  launcher_backend_set_frame_hook(nullptr, nullptr);
  launcher_model_close(model.get());
  launcher_platform_close(&platform);
  ::unsetenv("ZELVAR_UI_BUILTIN_FILE_PICKER");
  ::unsetenv("LNG_TEXT_TRACE");
  for (const std::string& f : run.failures) ADD_FAILURE() << f;
  EXPECT_EQ(run.answers, 1);
  EXPECT_EQ(run.answer, card) << "the second press overwrites the preselected file";
  EXPECT_FALSE(builtin_picker_open());
  // The button read "Save here", then "Overwrite" after the first press.
  const std::string words = test_files::read_file(trace);
  const size_t save = words.find("\nSave here\n"), overwrite = words.find("\nOverwrite\n");
  EXPECT_NE(save, std::string::npos) << words;
  EXPECT_NE(overwrite, std::string::npos) << words;
  EXPECT_LT(save, overwrite);
}

}  // namespace
