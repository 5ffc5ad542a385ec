// The launcher window driven by an SDL virtual gamepad (runs under Xvfb):
// the D-pad and South reach "Settings" and "< Back", and a South held when
// gamepad navigation switches on acts only after it is released; and the
// textures the window's frames draw from; the window platform's scale
// metrics.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <GL/gl.h>
#include <stdlib.h>

#include "base/png_stored.h"
#include "launcher/host/launcher_debug.h"
#include "launcher/host/launcher_input.h"
#include "launcher/host/launcher_platform.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"
#include "menu/launcher_theme.h"
#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_input.h"
#include "sdl/psx_sdl_launcher.h"
#include "sdl/testing/psx_sdl_virtual_pads.h"
#include "support/scoped_env.h"
#include "support/test_files.h"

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

ZelvarLauncherCGameInfo two_player_game() {
  ZelvarLauncherCGameInfo info{};
  info.title = "Test";
  info.platform_name = "PLAYSTATION";
  info.player_count = 2;
  return info;
}

// Runs the window over `model` with `hook` called each frame, then closes
// the model.
void run_window(LauncherPlatform* platform, LauncherModel* model, void (*hook)(int, void*), void* user) {
  launcher_backend_set_frame_hook(hook, user);
  LauncherTheme theme{};
  launcher_theme_by_name(&theme, "psx");
  launcher_backend_run(platform, model, &theme);
  launcher_backend_set_frame_hook(nullptr, nullptr);
  launcher_model_close(model);
}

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
  ZelvarLauncherCGameInfo info = two_player_game();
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
  run_window(&platform, model.get(), on_frame, &run);
  psx_sdl_test_detach_all();
  launcher_platform_close(&platform);
  EXPECT_EQ(run.next, run.steps.size());
  for (const std::string& f : run.failures) ADD_FAILURE() << f;
}

// A gamepad player's binding captured from the virtual pad: A for Cross
// lands in input.ini under the pad's SDL GUID; L-Stick Up takes the stick
// only at 20000 and beyond.
struct CaptureRun {
  LauncherModel* model;
  int32_t pad;
  std::string ini;
  std::string guid;
  std::vector<std::string> failures;
  int done = 0;
};

void on_capture_frame(int frame, void* user) {
  CaptureRun* r = static_cast<CaptureRun*>(user);
  LauncherModel* m = r->model;
  auto fail = [&](const std::string& what) { r->failures.push_back("frame " + std::to_string(frame) + ": " + what); };
  switch (frame) {
    case 4:
      launcher_model_set_view(m, 2);
      if (m->settings.gamepad_guid[0] != r->guid) fail("player 1 did not take the virtual pad: " + std::string(m->settings.gamepad_guid[0]));
      launcher_model_begin_pad_capture(m, 6);
      break;
    case 6: psx_sdl_test_set_button(r->pad, 0, true); break;
    case 8: psx_sdl_test_set_button(r->pad, 0, false); break;
    case 10: {
      const std::string text = test_files::read_file(r->ini);
      const size_t section = text.find("[mapping." + r->guid + "]");
      if (section == std::string::npos || text.find("cross     = a\n", section) == std::string::npos)
        fail("input.ini lacks cross = a under the pad's section:\n" + text);
      if (m->capture_active) fail("the capture is still armed");
      launcher_model_begin_pad_capture(m, 16);
      break;
    }
    case 12: psx_sdl_test_set_axis(r->pad, 1, 19999); break;
    case 16:
      if (!m->capture_active) fail("19999 was taken");
      psx_sdl_test_set_axis(r->pad, 1, 20000);
      break;
    case 20: {
      const std::string text = test_files::read_file(r->ini);
      if (text.find("ls_up     = lefty+\n", text.find("[mapping." + r->guid + "]")) == std::string::npos)
        fail("20000 was not taken for L-Stick Up:\n" + text);
      psx_sdl_test_set_axis(r->pad, 1, 0);
      r->done = 1;
      m->exit_request = 2;
      break;
    }
    default: break;
  }
}

TEST(LauncherPadWindow, APadCaptureWritesTheSourceUnderThePadsGuidAndTheStickNeeds20000) {
  test_files::TempDir dir;
  LauncherPlatform platform{};
  ASSERT_TRUE(launcher_platform_open(&platform, "pad", 1100, 880));
  ASSERT_TRUE(psx_sdl_test_init());
  CaptureRun run{};
  run.pad = psx_sdl_test_attach_pad("Virtual Pad", 0x045e, 0x028e);
  ASSERT_GE(run.pad, 0);
  PsxSdlJoystickInfo sticks[8];
  const int n = psx_sdl_joysticks(sticks, 8);
  for (int i = 0; i < n; ++i)
    if (sticks[i].instance == run.pad) run.guid = sticks[i].guid;
  ASSERT_FALSE(run.guid.empty());
  ZelvarLauncherCGameInfo info = two_player_game();
  std::unique_ptr<LauncherModel> model(new LauncherModel());
  launcher_model_init(model.get(), nullptr, &info, nullptr);
  model->settings.input_source[0] = 2;  // a gamepad, none chosen yet
  model->settings.gamepad_guid[0][0] = '\0';
  run.ini = (dir / "input.ini").string();
  launcher_binds_load(model.get(), (dir / "config.ini").c_str(), (dir / "keybinds.ini").c_str());
  run.model = model.get();
  run_window(&platform, model.get(), on_capture_frame, &run);
  psx_sdl_test_detach_all();
  launcher_platform_close(&platform);
  EXPECT_EQ(run.done, 1);
  for (const std::string& f : run.failures) ADD_FAILURE() << f;
}

// PLAY with a chosen BIOS that is not ready opens "BIOS not ready to Play"
// and starts nothing.
int bios_not_ready(const char*, ZelvarLauncherCBiosVerify* out) {
  *out = ZelvarLauncherCBiosVerify{};
  std::snprintf(out->message, sizeof out->message, "This BIOS is not part of the build.");
  return 1;
}

int disc_ok(const char*, ZelvarLauncherCDiscVerify* out) {
  *out = ZelvarLauncherCDiscVerify{};
  std::snprintf(out->serial, sizeof out->serial, "SLUS-00001");
  out->is_psx_disc = 1;
  out->verdict = 1;
  return 1;
}

struct PlayRun {
  LauncherModel* model;
  LauncherPlatform* platform;
  int prompt_frame = -1;
  std::chrono::steady_clock::time_point give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
};

void on_play_frame(int frame, void* user) {
  PlayRun* r = static_cast<PlayRun*>(user);
  const uint32_t id = psx_sdl_window_id(r->platform->window);
  // PLAY sits at the footer's right end: 210 x 46 ending 24 px from the
  // right edge, 46 px rows above the bottom padding.
  const float x = static_cast<float>(r->platform->layout_width) - 24 - 105;
  const float y = static_cast<float>(r->platform->layout_height) - 62;
  // The click is tried again every 20 frames until the prompt shows: on a
  // loaded machine the window's first frames can still be settling its size
  // and place, so a click placed from them may miss the button. Frames come
  // unthrottled here, so the tries end on the clock, not after a frame count.
  const int step = frame % 20;
  if (r->prompt_frame < 0 && frame >= 6) {
    if (step == 6) {
      psx_sdl_warp_mouse(r->platform->window, x, y);
      psx_sdl_push_mouse_motion(id, x, y);
    }
    if (step == 8 || step == 10) psx_sdl_push_mouse_button(id, 1, step == 8, 1, x, y);
  }
  if (r->prompt_frame < 0 && r->model->bios_play_prompt_open) r->prompt_frame = frame;
  if ((r->prompt_frame >= 0 && frame >= r->prompt_frame + 10) ||
      (r->prompt_frame < 0 && std::chrono::steady_clock::now() > r->give_up))
    r->model->exit_request = 2;
}

TEST(LauncherPadWindow, PlayWithABiosThatIsNotReadyOpensTheBiosPrompt) {
  test_files::TempDir dir;
  test_files::write_file(dir / "bios.bin", std::string(512 * 1024, '\0'));
  test_files::write_file(dir / "game.bin", std::string(2352 * 16, '\0'));
  test_files::write_file(dir / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  LauncherPlatform platform{};
  ASSERT_TRUE(launcher_platform_open(&platform, "play", 1100, 880));
  ZelvarLauncherCGameInfo info = two_player_game();
  info.bios_choice_offered = 1;
  info.bios_verify = bios_not_ready;
  info.disc_verify = disc_ok;
  ZelvarLauncherCSettings settings{};
  std::snprintf(settings.bios_path, sizeof settings.bios_path, "%s", (dir / "bios.bin").c_str());
  std::unique_ptr<LauncherModel> model(new LauncherModel());
  launcher_model_init(model.get(), &settings, &info, (dir / "game.cue").c_str());
  ASSERT_TRUE(launcher_model_bios_blocks_play(model.get()));
  PlayRun run{model.get(), &platform};
  run_window(&platform, model.get(), on_play_frame, &run);
  launcher_platform_close(&platform);
  EXPECT_GE(run.prompt_frame, 8) << "the BIOS prompt did not open";
  EXPECT_EQ(model->launch_state, 0);
}

// The window loop draws a frame whose draw commands repeat the last one's
// when a texture was uploaded or freed since: a freed name may come back
// for another picture. Every upload and every free of a texture moves the
// count; a refused upload or a free of nothing does not.
TEST(LauncherWindowTextures, EveryUploadAndFreeMovesTheTextureGeneration) {
  LauncherPlatform platform{};
  ASSERT_TRUE(launcher_platform_open(&platform, "textures", 320, 240));
  const uint8_t rgba[4] = {10, 20, 30, 255};
  uint64_t last = launcher_texture_generation();
  auto moved = [&last]() {
    const uint64_t now = launcher_texture_generation();
    const bool m = now != last;
    last = now;
    return m;
  };
  LauncherTexture picture = launcher_texture_from_rgba(rgba, 1, 1);
  ASSERT_NE(picture.id, 0u);
  EXPECT_TRUE(moved()) << "a picture uploaded";
  launcher_texture_free(&picture);
  EXPECT_EQ(picture.id, 0u);
  EXPECT_TRUE(moved()) << "a picture freed";
  LauncherTexture pattern = launcher_texture_pattern_from_rgba(rgba, 1, 1);
  ASSERT_NE(pattern.id, 0u);
  EXPECT_TRUE(moved()) << "a pattern uploaded (it may reuse the freed picture's name)";
  launcher_texture_free(&picture);
  EXPECT_FALSE(moved()) << "freeing an empty texture changes nothing";
  EXPECT_EQ(launcher_texture_from_rgba(nullptr, 1, 1).id, 0u);
  EXPECT_EQ(launcher_texture_pattern_from_rgba(rgba, 0, 1).id, 0u);
  EXPECT_FALSE(moved()) << "a refused upload changes nothing";
  launcher_texture_free(&pattern);
  EXPECT_TRUE(moved()) << "a pattern freed";
  launcher_platform_close(&platform);
}

using test_env::ScopedEnv;

// A forced display scale above 1 and at most 4 shrinks the layout of a
// window the system does not scale (Xvfb reports equal window and pixel
// sizes) and widens the window by the scale; 1 and 4.5 are ignored. A
// scripted window is shown unless it is also asked hidden.
TEST(LauncherWindowPlatform, ForcedScaleAndScriptedWindowVisibility) {
  ScopedEnv hidden("LNG_TEST_HIDDEN", nullptr);
  ScopedEnv script("LNG_SCRIPT", "wait:1");
  ScopedEnv bounds("LNG_FORCE_USABLE_BOUNDS", "1600x1000");
  struct Case {
    const char* scale;
    int layout_w, layout_h;
    float units;
  } cases[] = {{"1", 400, 300, 1.0f}, {"4.5", 400, 300, 1.0f}, {"2", 400, 300, 2.0f}};
  for (const Case& c : cases) {
    ScopedEnv scale("LNG_FORCE_SCALE", c.scale);
    LauncherPlatform platform{};
    ASSERT_TRUE(launcher_platform_open(&platform, nullptr, 400, 300)) << c.scale;
    EXPECT_EQ(platform.layout_width, c.layout_w) << c.scale;
    EXPECT_EQ(platform.layout_height, c.layout_h) << c.scale;
    EXPECT_FLOAT_EQ(platform.window_units_per_layout, c.units) << c.scale;
    EXPECT_FLOAT_EQ(platform.content_scale, c.units) << c.scale;
    EXPECT_EQ(platform.pixel_width, static_cast<int>(400 * c.units)) << c.scale;
    EXPECT_EQ(psx_sdl_window_flags(platform.window) & PSX_SDL_WINDOW_HIDDEN, 0u) << "LNG_SCRIPT alone hides nothing";
    launcher_platform_close(&platform);
    EXPECT_EQ(platform.window, nullptr);
    EXPECT_EQ(platform.gl_context, nullptr);
    launcher_platform_close(&platform);  // a second close is harmless
  }
  ScopedEnv now_hidden("LNG_TEST_HIDDEN", "");
  LauncherPlatform platform{};
  ASSERT_TRUE(launcher_platform_open(&platform, "hidden", 400, 300));
  EXPECT_NE(psx_sdl_window_flags(platform.window) & PSX_SDL_WINDOW_HIDDEN, 0u);
  launcher_platform_close(&platform);
}

// A negative colour-key tolerance keys only the top-left colour exactly; a
// freed texture keeps its size.
TEST(LauncherWindowTextures, NegativeToleranceKeysOnlyTheExactColourAndAFreeKeepsTheSize) {
  test_files::TempDir dir;
  const uint8_t rgb[9] = {10, 20, 30, 10, 20, 31, 10, 20, 30};
  std::string png;
  ASSERT_TRUE(png_encode_rgb(rgb, 3, 1, &png));
  test_files::write_file(dir / "key.png", png);
  LauncherPlatform platform{};
  ASSERT_TRUE(launcher_platform_open(&platform, "textures", 320, 240));
  for (int tolerance : {-5, 1}) {
    LauncherTexture t = launcher_texture_load_colorkey((dir / "key.png").c_str(), tolerance);
    ASSERT_NE(t.id, 0u);
    uint8_t back[12] = {};
    glBindTexture(GL_TEXTURE_2D, t.id);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(back[3], 0) << tolerance;
    EXPECT_EQ(back[7], tolerance < 0 ? 255 : 0) << tolerance;
    EXPECT_EQ(back[11], 0) << tolerance;
    launcher_texture_free(&t);
    EXPECT_EQ(t.id, 0u);
    EXPECT_EQ(t.width, 3);
    EXPECT_EQ(t.height, 1);
  }
  launcher_platform_close(&platform);
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The launcher's own pads: at most `max` (and 8) listed and open in SDL's
// order, the others closed; a pad opened once is reused; an unplugged one
// is closed in the same poll; a pad that is not open is at rest with no
// buttons; a trigger at 8000 is not at rest, a stick at 7999 is.
TEST(LauncherInput, ListedPadsAreTheOpenOnesAndRestIsJudgedBy8000) {
  // The window first, as in the launcher: SDL then runs with the X video
  // driver, not the display-less one the pads alone would start.
  LauncherPlatform platform{};
  ASSERT_TRUE(launcher_platform_open(&platform, "pads", 320, 240));
  ASSERT_TRUE(psx_sdl_test_init());
  std::vector<int32_t> pads;
  for (int i = 0; i < 9; ++i) {
    pads.push_back(psx_sdl_test_attach_pad(("Virtual Pad " + std::to_string(i)).c_str(), 0x045e, 0x028e));
    ASSERT_GE(pads.back(), 0);
  }
  auto held = [&]() {
    for (int32_t p : pads) psx_sdl_test_set_button(p, kSouth, true);
    psx_sdl_update_gamepads();
  };
  LauncherGamepadInfo out[8];
  testing::internal::CaptureStderr();
  ASSERT_EQ(launcher_input_poll(out, 8, 0), 8);
  EXPECT_EQ(count_of(testing::internal::GetCapturedStderr(), "[launcher] gamepad opened: id="), 8);
  held();
  const uint32_t ninth = static_cast<uint32_t>(pads[8]) + 1;
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(out[i].id, static_cast<uint32_t>(pads[i]) + 1);
    EXPECT_EQ(std::strlen(out[i].guid), 32u);
    EXPECT_EQ(launcher_input_gamepad_button_mask(out[i].id), 1u << kSouth) << i;
    EXPECT_EQ(launcher_input_gamepad_at_rest(out[i].id), 0) << i;
  }
  EXPECT_EQ(launcher_input_gamepad_button_mask(ninth), 0u) << "the ninth pad is not open";
  EXPECT_EQ(launcher_input_gamepad_at_rest(ninth), 1);

  testing::internal::CaptureStderr();
  ASSERT_EQ(launcher_input_poll(out, 3, 0), 3);
  EXPECT_EQ(count_of(testing::internal::GetCapturedStderr(), "gamepad opened"), 0) << "a listed pad is reused";
  held();
  EXPECT_EQ(launcher_input_gamepad_button_mask(out[2].id), 1u << kSouth);
  EXPECT_EQ(launcher_input_gamepad_button_mask(static_cast<uint32_t>(pads[3]) + 1), 0u) << "the fourth was closed";

  const uint32_t first = out[0].id;
  ASSERT_TRUE(psx_sdl_test_detach_pad(pads[0]));
  pads.erase(pads.begin());
  psx_sdl_update_gamepads();
  testing::internal::CaptureStderr();
  ASSERT_EQ(launcher_input_poll(out, 8, 0), 8);
  // Pads 4 to 8 take the five free slots; the unplugged pad's slot is
  // freed after the listing, so the ninth pad opens at the next poll.
  EXPECT_EQ(count_of(testing::internal::GetCapturedStderr(), "gamepad opened"), 5);
  EXPECT_EQ(out[7].id, ninth);
  EXPECT_EQ(launcher_input_gamepad_button_mask(first), 0u) << "the unplugged pad's slot is free";
  testing::internal::CaptureStderr();
  ASSERT_EQ(launcher_input_poll(out, 8, 0), 8);
  EXPECT_EQ(count_of(testing::internal::GetCapturedStderr(), "gamepad opened"), 1);
  held();
  EXPECT_EQ(launcher_input_gamepad_button_mask(ninth), 1u << kSouth);

  const int32_t pad = pads[0];
  for (int32_t p : pads) psx_sdl_test_set_button(p, kSouth, false);
  const uint32_t id = static_cast<uint32_t>(pad) + 1;
  struct Axis {
    int axis;
    int16_t value;
    int32_t rest;
  } axes[] = {{0, 7999, 1}, {1, -7999, 1}, {0, 8000, 0}, {3, -8000, 0}, {5, 9000, 0}};
  for (const Axis& a : axes) {
    for (int k = 0; k < 6; ++k) psx_sdl_test_set_axis(pad, k, 0);
    psx_sdl_test_set_axis(pad, a.axis, a.value);
    psx_sdl_update_gamepads();
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), a.rest) << a.axis << " at " << a.value;
  }
  EXPECT_EQ(launcher_input_poll(nullptr, 8, 0), 0);
  EXPECT_EQ(launcher_input_poll(out, 0, 0), 0);
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0) << "a refused poll closes nothing";
  launcher_input_shutdown();
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
  psx_sdl_test_detach_all();
  launcher_platform_close(&platform);
}

// The kinds of the events waiting in SDL's queue (taken from it).
std::vector<int> queued_kinds() {
  std::vector<int> kinds;
  psx_sdl_pump_events();
  PsxSdlEvent e;
  while (psx_sdl_poll_event(&e)) {
    PsxSdlInputEvent in;
    if (psx_sdl_input_event(e.raw, &in) && in.kind != PSX_SDL_INPUT_OTHER) kinds.push_back(in.kind);
  }
  return kinds;
}

// Scripted automation step by step, as the window loop drives it: the
// commands it loads, the frame a shot is taken in, a key held for one
// step, window commands while the setup job runs, and gamepad commands
// out of range.
TEST(LauncherAutomation, StepsFramesKeysAndTheSetupJob) {
  test_files::TempDir dir;
  ScopedEnv hidden("LNG_TEST_HIDDEN", "1");
  ScopedEnv script("LNG_SCRIPT", " ; ;  ;");
  ScopedEnv trace("PS1B482_SETTINGS_ACTIONS_TRACE", nullptr);
  LauncherPlatform platform{};
  ASSERT_TRUE(launcher_platform_open(&platform, "script", 320, 240));
  std::unique_ptr<LauncherModel> model(new LauncherModel());
  launcher_model_init(model.get(), nullptr, nullptr, nullptr);
  LauncherModel* m = model.get();
  testing::internal::CaptureStderr();
  launcher_debug_init();
  EXPECT_FALSE(launcher_debug_active());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "only separators and blanks";

  std::string many;
  for (int k = 0; k < 70; ++k) many += "wait:0;";
  ::setenv("LNG_SCRIPT", many.c_str(), 1);
  testing::internal::CaptureStderr();
  launcher_debug_init();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] script: 64 commands\n");

  // The shot is taken 32 steps after the view switch; the step after it
  // ends the script.
  const std::string shot = (dir / "s.png").string();
  ::setenv("LNG_SCRIPT", ("view:settings;wait:30;shot:" + shot).c_str(), 1);
  launcher_debug_init();
  launcher_debug_step(&platform, m);
  EXPECT_EQ(m->view, kSettings);
  int steps = 0;
  while (!std::filesystem::exists(shot) && steps < 100) {
    launcher_debug_step(&platform, m);
    ++steps;
  }
  EXPECT_EQ(steps, 32);
  EXPECT_EQ(m->exit_request, 0);
  launcher_debug_step(&platform, m);
  EXPECT_EQ(m->exit_request, 2);
  m->exit_request = 0;

  // A key is down for one step and up at the next; the command after it
  // runs in the step after that. Gamepad commands out of range push nothing.
  queued_kinds();
  ::setenv("LNG_SCRIPT", "key:a;view:dashboard;padbutton:32;padaxis:6,100;padbutton:31;padaxis:5,-32768;click:10,20",
           1);
  launcher_debug_init();
  m->view = kSettings;
  launcher_debug_step(&platform, m);
  EXPECT_EQ(queued_kinds(), std::vector<int>{PSX_SDL_INPUT_KEY_DOWN});
  launcher_debug_step(&platform, m);
  EXPECT_EQ(queued_kinds(), std::vector<int>{PSX_SDL_INPUT_KEY_UP});
  EXPECT_EQ(m->view, kSettings);
  launcher_debug_step(&platform, m);
  EXPECT_EQ(m->view, kDashboard);
  launcher_debug_step(&platform, m);
  launcher_debug_step(&platform, m);
  EXPECT_EQ(queued_kinds(), std::vector<int>{}) << "button 32 and axis 6";
  launcher_debug_step(&platform, m);
  launcher_debug_step(&platform, m);
  EXPECT_EQ(queued_kinds(), (std::vector<int>{PSX_SDL_INPUT_GAMEPAD_BUTTON_DOWN, PSX_SDL_INPUT_GAMEPAD_BUTTON_UP,
                                              PSX_SDL_INPUT_GAMEPAD_AXIS}));
  launcher_debug_step(&platform, m);
  EXPECT_EQ(queued_kinds(), (std::vector<int>{PSX_SDL_INPUT_MOUSE_MOTION, PSX_SDL_INPUT_MOUSE_BUTTON_DOWN,
                                              PSX_SDL_INPUT_MOUSE_BUTTON_UP}))
      << "a hidden window's click";

  // While the setup job runs only window commands run: the view waits in
  // place behind the resize; "wait-ready" holds until the job ends.
  ::setenv("LNG_SCRIPT", "size:400x300;view:settings;wait-ready;quit", 1);
  launcher_debug_init();
  m->view = kDashboard;
  EXPECT_FALSE(launcher_debug_step_pending(&platform));
  EXPECT_EQ(platform.layout_width, 400);
  EXPECT_FALSE(launcher_debug_step_pending(&platform));
  EXPECT_FALSE(launcher_debug_step_pending(&platform));
  EXPECT_EQ(m->view, kDashboard);
  m->job_active = 1;
  launcher_debug_step(&platform, m);
  EXPECT_EQ(m->view, kSettings);
  launcher_debug_step(&platform, m);
  launcher_debug_step(&platform, m);
  EXPECT_EQ(m->exit_request, 0) << "wait-ready holds the script while the job runs";
  m->job_active = 0;
  launcher_debug_step(&platform, m);
  launcher_debug_step(&platform, m);
  EXPECT_EQ(m->exit_request, 2);
  ::unsetenv("LNG_SCRIPT");
  launcher_debug_init();
  launcher_model_close(m);
  launcher_platform_close(&platform);
}

}  // namespace
