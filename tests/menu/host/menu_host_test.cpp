// The menu host: posted requests and what the pause service makes of them,
// the window scale rule, exits, and the session settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/wiring/core_links.h"
#include "host/session/host_hooks.h"
#include "video/host_video_settings.h"
#include "video/video_applied.h"
#include "input/host_keymap.h"
#include "input/host_seats.h"
#include "input/pad_sampling.h"
#include "menu/host_menus.h"
#include "menu/host_osd.h"
#include "menu/psx_host_menu.h"
#include "menu/menu_host_link.h"
#include "menu/psx_runtime_menu.h"
#include "menu/psx_savestate_menu.h"
#include "menu/zelvar_runtime_ui.h"
#include "sdl/psx_sdl.h"
#include "sdl/testing/psx_sdl_virtual_pads.h"
#include "state/savestate.h"

namespace fs = std::filesystem;

namespace {

struct FakeProvider {
  const PsxMenuHost* host = nullptr;
  int open = 0;
  int set_open_calls = 0;
};
FakeProvider s_fake;

int f_attach(void*, void*, void*, const PsxMenuHost* host) {
  s_fake.host = host;
  return 1;
}
int f_event(void*, const void*) { return 0; }
int f_is_open(void*) { return s_fake.open; }
void f_set_open(void*, int open) {
  s_fake.open = open;
  ++s_fake.set_open_calls;
}
const PsxMenuProvider kFake = {2, "fake", nullptr, f_attach, f_event, f_is_open, f_set_open, nullptr, nullptr};

int s_shutdowns = 0;
int s_exit_status = -1;
void fake_shutdown() { ++s_shutdowns; }
void fake_exit(int status) { s_exit_status = status; }

struct MenuHost : testing::Test {
  fs::path dir;
  void SetUp() override {
    psx_menu_host_reset_for_tests();
    host_install_menu_links();
    s_fake = FakeProvider{};
    ASSERT_EQ(psx_menu_host_attach_provider(&kFake, 0, nullptr, nullptr), 1);
    ASSERT_NE(s_fake.host, nullptr);
    static const PsxMenuExitHooks hooks = {fake_shutdown, fake_exit};
    psx_menu_host_set_exit_hooks(&hooks);
    s_shutdowns = 0;
    s_exit_status = -1;
    dir = fs::temp_directory_path() / ("menu_host_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    savestate_reset();
    savestate_configure(dir.c_str(), 0x1234, 0x80010000, "openbios", 0);
    host_keymap_load(nullptr);
  }
  void TearDown() override {
    psx_menu_host_set_exit_hooks(nullptr);
    psx_menu_host_reset_for_tests();
    savestate_reset();
    fs::remove_all(dir);
  }
};

TEST_F(MenuHost, StateWordsSaveAndLoadSlotEleven) {
  EXPECT_EQ(s_fake.host->state_save(12), 0);
  EXPECT_EQ(s_fake.host->state_load(11), 0) << "an empty slot posts nothing";
  EXPECT_EQ(g_ovl_state_req.load(), 0);
  EXPECT_EQ(s_fake.host->state_save(11), 1);
  EXPECT_EQ(g_ovl_state_req.load(), 0x10C);
  host_pause_service();
  SavestateStatus st{};
  savestate_get_status(&st);
  EXPECT_EQ(st.pending, 1);
  EXPECT_EQ(st.last_slot, 11);
  EXPECT_EQ(st.last_op_load, 0u);

  savestate_reset();
  savestate_configure(dir.c_str(), 0x1234, 0x80010000, "openbios", 0);
  char path[640];
  ASSERT_TRUE(savestate_slot_path(11, path, sizeof path));
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "not really a state";
  EXPECT_EQ(s_fake.host->state_load(11), 1);
  EXPECT_EQ(g_ovl_state_req.load(), 0x00C);
  host_pause_service();
  savestate_get_status(&st);
  EXPECT_EQ(st.last_slot, 11);
  EXPECT_EQ(st.last_op_load, 1u);
}

TEST_F(MenuHost, WindowScaleFromWidth) {
  const struct {
    int width, scale;
  } table[] = {{1119, 3}, {1120, 4}, {479, 1}, {480, 2}, {0, 1}, {4000, 4}};
  for (const auto& row : table) EXPECT_EQ(psx_menu_window_scale_for_width(row.width), row.scale) << row.width;
  int out = 0;
  psx_menu_host_set_remembered_width(1119);
  EXPECT_EQ(kRuntimeMenuHost.get(nullptr, 1, &out), 1);
  EXPECT_EQ(out, 3);
  psx_menu_host_set_remembered_width(0);
  EXPECT_EQ(s_fake.host->session_get(1, &out), 1);
  EXPECT_EQ(out, 1) << "no window and no remembered width";
}

TEST_F(MenuHost, ExitKinds) {
  s_fake.host->request_exit(5);
  EXPECT_EQ(g_ovl_exit.load(), 1) << "an unknown kind quits";
  host_pause_service();
  EXPECT_EQ(s_shutdowns, 1);
  EXPECT_EQ(s_exit_status, 0);
  s_fake.open = 1;
  g_ovl_pause_wanted = 1;
  s_fake.host->request_exit(1);
  EXPECT_EQ(g_ovl_exit.load(), 2);
  testing::internal::CaptureStdout();
  host_pause_service();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestralon: in-game menu -> frontend loop\n");
  EXPECT_EQ(g_ovl_frontend_from_local, 1);
  EXPECT_EQ(s_fake.open, 0) << "the provider is closed";
  EXPECT_EQ(g_ovl_pause_wanted.load(), 0);
  EXPECT_EQ(psx_menu_host_pause_held(), 0);
}

TEST_F(MenuHost, PauseFollowsTheOpenProvider) {
  EXPECT_EQ(s_fake.host->set_paused(1), 1);
  host_pause_service();
  EXPECT_EQ(psx_menu_host_pause_held(), 0) << "closed: no pause";
  s_fake.open = 1;
  host_pause_service();
  EXPECT_EQ(psx_menu_host_pause_held(), 1);
  EXPECT_STREQ(psx_host_pause_reason(), "overlay");
  EXPECT_EQ(psx_host_ui_capture_active(), 1);
  s_fake.open = 0;
  host_pause_service();
  EXPECT_EQ(psx_menu_host_pause_held(), 0);
  EXPECT_EQ(psx_host_pause_depth(), 0);
  EXPECT_EQ(s_fake.host->disc_insert(0), -1);
  char json[768];
  psx_debug_menu_host_json(json, sizeof json);
  EXPECT_EQ(std::string(json).rfind("\"provider\":\"fake\",\"attached\":1,\"default_selection\":0,", 0), 0u) << json;
}

// A change the menu asks for is measured against the settings the session
// booted with (taken when the game window opened): leaving the boot renderer
// or threads needs a restart, going back to them does not.
TEST_F(MenuHost, VideoChangesAreMeasuredAgainstTheBootSettings) {
  const int32_t renderer = g_video_renderer, render_thread = g_render_thread;
  host_video_applied_reset_for_boot();
  g_video_renderer = 1;
  g_render_thread = 1;
  PsxHostVideoSettings boot{};
  psx_video_current(&boot);
  host_pause_service();
  PsxHostVideoSettings current{};
  s_fake.host->video_get(&current);
  ASSERT_EQ(current.renderer, 1);
  const struct {
    int32_t renderer, render_thread;
    uint32_t bits;
  } rows[] = {
      {0, 1, kVideoRestartRenderer},
      {2, 1, kVideoRestartRenderer},
      {1, 0, kVideoRestartThreads},
      {1, 1, 0},
  };
  for (const auto& row : rows) {
    PsxHostVideoSettings wanted = current;
    wanted.renderer = row.renderer;
    wanted.render_thread = row.render_thread;
    EXPECT_EQ(static_cast<uint32_t>(s_fake.host->video_apply(&wanted)) & 0x7u, row.bits)
        << "renderer " << row.renderer << ", render thread " << row.render_thread;
  }
  g_video_renderer = renderer;
  g_render_thread = render_thread;
  host_video_applied_reset_for_boot();
}

TEST_F(MenuHost, SessionItems) {
  const struct {
    int item, value, result;
  } table[] = {
      {6, 7, 0},   // one past "8x"
      {6, 0, 1},   // the default while the feature is not selected: recorded only
      {8, 1, 2},   // CRT filter on while its mod is not active: after a restart
      {8, 0, 1},   // and off again: nothing to restart
      {9, 3, 0},   // antialiasing is 0..2
      {14, 2, 1},  // fine dithering
      {13, 0, 0},  // not a session item
      {15, 0, 0},
      {2, 101, 0},
      {5, 2, 0},
  };
  for (const auto& row : table)
    EXPECT_EQ(s_fake.host->session_set(row.item, row.value), row.result) << row.item << "=" << row.value;
  int out = -1;
  EXPECT_EQ(s_fake.host->session_get(6, &out), 1);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(s_fake.host->session_get(4, &out), 0);
  EXPECT_EQ(s_fake.host->session_enabled(13), 0);
  EXPECT_EQ(s_fake.host->session_enabled(5), 1);

  host_volume_set(50);
  EXPECT_EQ(s_fake.host->session_set(2, 0), 1);
  EXPECT_EQ(s_fake.host->session_get(2, &out), 1);
  EXPECT_EQ(out, 0) << "the posted volume shows before it is applied";
  host_pause_service();
  EXPECT_EQ(host_volume_get(), 0) << "a posted volume of 0 is applied";
  EXPECT_EQ(g_ovl_sess_volume.load(), -1);
}

TEST_F(MenuHost, AntialiasingAndDitheringAreRememberedInAFileThatParsed) {
  const fs::path settings = dir / "settings.toml";
  const auto read = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  g_overlay_settings_path = settings.string();
  { std::ofstream(settings) << "[audio]\nvolume = 40\n"; }
  ASSERT_EQ(s_fake.host->session_set(9, 1), 1);
  ASSERT_EQ(s_fake.host->session_set(14, 2), 1);
  host_pause_service();
  const std::string saved = read(settings);
  EXPECT_NE(saved.find("antialiasing_mode = \"fxaa\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("dithering = \"fine\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("volume = 40"), std::string::npos) << "the file's other values stay: " << saved;

  // A file that does not parse is left as it was.
  const std::string broken = "[video\nantialiasing_mode = \"off\"\n";
  { std::ofstream(settings) << broken; }
  ASSERT_EQ(s_fake.host->session_set(9, 2), 1);
  host_pause_service();
  EXPECT_EQ(read(settings), broken);
  g_overlay_settings_path.clear();
}

TEST_F(MenuHost, LeavingALoopArmsTheInputGuard) {
  g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
  host_pause_loop();  // nothing holds a pause: it returns at once
  EXPECT_NE(g_savestate_input_guard_max_until, 0u);
  EXPECT_EQ(g_savestate_input_guard_max_until - g_savestate_input_guard_min_until, 610u) << "90 ms to 700 ms";
  g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
  runtime_menu_host_loop();
  EXPECT_NE(g_savestate_input_guard_max_until, 0u);
}

// The fallback menu's loop follows player 1's left stick like the D-pad: one
// step per push past the threshold, and a push held when the menu opened
// acts only after it is let go.
struct StickScript {
  int32_t pad = -1;
  int present = 0;
  std::vector<size_t> rows;  // the selected row at each present
};
StickScript s_stick;

void stick_present() {
  StickScript& s = s_stick;
  s.rows.push_back(zelvar_runtime_ui_view_selected_row(psx_runtime_menu_model()));
  // Per present (one loop pass each): what the stick does next.
  static const int16_t kY[] = {20000, 0, 20000, 20000, 0, -20000, 0, 7000, 0};
  const int n = static_cast<int>(sizeof kY / sizeof kY[0]);
  if (s.present < n)
    psx_sdl_test_set_axis(s.pad, 1, kY[s.present]);
  else
    psx_runtime_menu_close();
  ++s.present;
}

TEST_F(MenuHost, TheFallbackMenuFollowsTheLeftStick) {
  // With a display, the real video driver first: the display-less one the
  // gamepad helper would start otherwise stays up for the rest of the
  // process, and the tests that open OpenGL windows then find none.
  if (std::getenv("DISPLAY")) psx_sdl_init_video();
  ASSERT_TRUE(psx_sdl_test_init());
  s_stick = StickScript{};
  s_stick.pad = psx_sdl_test_attach_pad("Virtual Pad", 0x045e, 0x028e);
  ASSERT_GE(s_stick.pad, 0);
  set_player_device(&g_players[0], "gamepad", 1);
  open_player(&g_players[0], 0);
  ASSERT_NE(g_players[0].gamepad, nullptr);
  psx_sdl_test_set_axis(s_stick.pad, 1, 30000);  // pushed down as the menu opens
  psx_sdl_test_flush_events();
  psx_runtime_menu_init();
  ASSERT_EQ(psx_runtime_menu_open(), 1);
  HostMenuLoopLink link{};
  link.present_paused = stick_present;
  link.opengl_active = [] { return 1; };
  host_menu_loop_link_install(&link);
  const size_t first = zelvar_runtime_ui_view_selected_row(psx_runtime_menu_model());
  runtime_menu_host_loop();
  host_menu_loop_link_install(nullptr);
  close_player(&g_players[0]);
  psx_sdl_test_detach_all();
  const std::vector<size_t>& r = s_stick.rows;
  ASSERT_GE(r.size(), 9u);
  // Held at open: no step. Down (after a release), held down: one step.
  // Back to the centre, up: one step back. A small push: nothing.
  const std::vector<size_t> want = {first, first, first, first + 1, first + 1, first + 1, first, first, first};
  EXPECT_EQ(std::vector<size_t>(r.begin(), r.begin() + 9), want);
}


// The plain pause loop presents the held picture when something may have
// changed it and otherwise at the refresh interval, not at every pass.
struct PauseScript {
  int presents = 0;
  int wanted = 0;
  std::chrono::steady_clock::time_point start;
};
PauseScript s_pause;

void pause_present() {
  ++s_pause.presents;
  host_osd_present_done();  // as every presenter does after drawing the overlays
  if (std::chrono::steady_clock::now() - s_pause.start >= std::chrono::milliseconds(3 * kPausedRefreshMs - 100))
    g_menu_host_link->psx_host_pause_pop();
}

TEST_F(MenuHost, APausedPictureIsPresentedWhenWantedAndOtherwiseAtTheRefreshInterval) {
  const int depth = g_menu_host_link->psx_host_pause_depth();
  // Messages earlier tests showed have ended: the on-screen display asks
  // for no presents of its own.
  host_osd_set_clock([] { return 0x7FFFFFFFu; });
  host_osd_present_done();
  ASSERT_EQ(host_osd_needs_present(), 0);
  int counts[2] = {0, 0};
  for (int wanted : {0, 1}) {
    s_pause = PauseScript{};
    s_pause.wanted = wanted;
    HostMenuLoopLink link{};
    link.present_paused = pause_present;
    link.present_wanted = [] { return s_pause.wanted; };
    host_menu_loop_link_install(&link);
    s_pause.start = std::chrono::steady_clock::now();
    g_menu_host_link->psx_host_pause_push("test");
    host_pause_loop();
    host_menu_loop_link_install(nullptr);
    EXPECT_EQ(g_menu_host_link->psx_host_pause_depth(), depth);
    counts[wanted] = s_pause.presents;
  }
  host_osd_set_clock(nullptr);
  // Left alone for about three intervals: the first pass, then one present
  // an interval (a loaded machine makes passes slower, never more).
  EXPECT_GE(counts[0], 2);
  EXPECT_LE(counts[0], 4);
  // A present wanted at every pass (a screenshot waiting) is made at once.
  EXPECT_GE(counts[1], 8);
}

}  // namespace
