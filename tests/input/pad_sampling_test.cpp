// Per-frame sampling into the serial port: the hold switch, override words,
// the live Analog toggle, the mode policy, the Steam echo guard and the
// GunCon aim.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/psx_video_timing.h"
#include "video/host_video_settings.h"
#include "input/host_input_test_util.h"

namespace {

using host_input_test::HostInputTest;

class Sampling : public HostInputTest {};

TEST_F(Sampling, HoldPadsDrivesBothPortsEveryFrame) {
  setenv("PSX_HOLD_PADS", "fffe,ffff", 1);
  psx::env_cache_reset_for_tests();
  pad_sampling_reset_switches();
  ASSERT_EQ(sio_get_pad_connected(1), 0);
  testing::internal::CaptureStdout();
  for (int frame = 0; frame < 3; ++frame) {
    sio_set_pad_state_slot(0, 0xFFFF);  // whatever sampling wrote before
    env_pad_hold_apply();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFEu);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  unsetenv("PSX_HOLD_PADS");
  EXPECT_EQ(out, "kestralon: PSX_HOLD_PADS 2 port(s)\n");
  EXPECT_EQ(sio_get_pad_connected(1), 1);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFFu);

  // One word: port 2 is left alone; nothing set: nothing printed or held.
  setenv("PSX_HOLD_PADS", "ffbf", 1);
  psx::env_cache_reset_for_tests();
  pad_sampling_reset_switches();
  sio_set_pad_connected(1, 0);
  env_pad_hold_apply();
  unsetenv("PSX_HOLD_PADS");
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFBFu);
  EXPECT_EQ(sio_get_pad_connected(1), 0);
  psx::env_cache_reset_for_tests();
  pad_sampling_reset_switches();
  testing::internal::CaptureStdout();
  sio_set_pad_state_slot(0, 0x1234);
  env_pad_hold_apply();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x1234u);
}

TEST_F(Sampling, AnOverrideWordDrivesAnAnalogSeatsLeftStick) {
  set_player_device(&g_players[0], "keyboard", 1);
  struct Case {
    int word;
    uint8_t lx, ly;
  } cases[] = {{0xFFEF, 128, 0}, {0xFFAF, 128, 255}, {0xFF7F, 0, 128}, {0xFF5F, 255, 128}, {0xFFFF, 128, 128}};
  for (const Case& c : cases) {
    sample_pad_into_sio(c.word);
    uint8_t st[4];
    sio_get_pad_sticks(0, st);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), static_cast<uint32_t>(c.word));
    EXPECT_EQ(st[0], c.lx) << std::hex << c.word;
    EXPECT_EQ(st[1], c.ly) << std::hex << c.word;
    EXPECT_EQ(st[2], 128);
  }
  // A digital seat keeps its sticks centred.
  g_players[0].pad_mode = 2;
  sample_pad_into_sio(0xFFEF);
  uint8_t st[4];
  sio_get_pad_sticks(0, st);
  EXPECT_EQ(st[1], 128);
}

TEST_F(Sampling, PortTwoOverrideConnectsOnceAndReleasesOnce) {
  ASSERT_EQ(sio_get_pad_connected(1), 0);
  apply_input_override_port(0xFFBF);
  EXPECT_EQ(sio_get_pad_connected(1), 1);
  EXPECT_EQ(sio_get_pad_analog(1), 0);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFBFu);
  apply_input_override_port(-1);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFFu);
  sio_set_pad_state_slot(1, 0x1111);
  apply_input_override_port(-1);  // not driven any more: left alone
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x1111u);
}

TEST_F(Sampling, AKeyboardSeatFillsPortOneFromItsBinds) {
  set_player_device(&g_players[0], "keyboard", 1);
  set_player_device(&g_players[1], "none", 1);
  refresh_player_devices();
  press_key("X", true);
  press_key("Right", true);
  sample_pad_into_sio(-1);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFDFu);
  uint8_t st[4];
  sio_get_pad_sticks(0, st);
  EXPECT_EQ(st[0], 128);  // a digital DualShock until the player toggles it
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFFu);
}

TEST_F(Sampling, TheLiveAnalogToggle) {
  set_player_device(&g_players[0], "keyboard", 1);
  refresh_player_devices();
  ASSERT_TRUE(live_pad_mode(0));
  ASSERT_EQ(sio_get_pad_analog(0), 0);
  toggle_live_pad_mode(0);
  EXPECT_EQ(last_osd(), "Analog mode requested");
  // Locked by the title: no longer the player's to toggle.
  host_osd_forget_last_message();
  g_controller_mode_locked = 1;
  EXPECT_FALSE(live_pad_mode(0));
  toggle_live_pad_mode(0);
  EXPECT_EQ(last_osd(), "");
  g_controller_mode_locked = 0;
  // The post-savestate guard holds it off.
  savestate_input_guard_arm();
  toggle_live_pad_mode(0);
  EXPECT_EQ(last_osd(), "");
  // The pad's own mode button through the pump (the AnalogMode hotkey).
  g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
  fake_keymap::bind(kKeymapAnalogMode, psx_sdl_keycode_from_scancode(psx_sdl_scancode_from_name("F3")));
  ASSERT_TRUE(psx_debug_push_host_key("F3", 1, 0));
  EXPECT_TRUE(drain_host_events());
  EXPECT_EQ(last_osd(), "Analog mode requested");
}

uint32_t policy_answer = 0;
uint32_t policy(const RODIdeControllerPolicyQuery* q) {
  return q->struct_size == 48 ? policy_answer : 99;
}

TEST_F(Sampling, AnInvalidPolicyAnswerKeepsTheSeatsMode) {
  set_player_device(&g_players[0], "keyboard", 1);
  g_mod_controller_policy[0] = {policy, 1, 0};
  policy_answer = 0;
  PsxNetPad pad{};
  testing::internal::CaptureStderr();
  ASSERT_TRUE(capture_pad_slot_view(0, &pad, false, false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestralon: mod controller policy returned invalid mode 0 (player 1)\n");
  EXPECT_EQ(pad.type, 1);
  policy_answer = 2;
  ASSERT_TRUE(capture_pad_slot_view(0, &pad, false, false));
  EXPECT_EQ(pad.type, 0);
  g_mod_controller_policy[0] = {nullptr, 1, 0};
}

uint32_t seen_dpad = 99;
uint32_t dpad_policy(const RODIdeControllerPolicyQuery* q) {
  seen_dpad = q->dpad_active;
  return 1;
}

// A gamepad seat's keyboard binds are merged into its pad, so the policy is
// told of a D-pad held on the keyboard too.
TEST_F(Sampling, ThePolicySeesTheDpadOfEveryMergedSource) {
  const int32_t pad = attach("Wireless Controller", 0x054C, 0x09CC);
  set_player_device(&g_players[0], "gamepad", 1);
  open_player(&g_players[0], 0);
  ASSERT_EQ(g_players[0].instance, pad);
  g_mod_controller_policy[0] = {dpad_policy, 1, 0};
  PsxNetPad out{};
  ASSERT_TRUE(capture_pad_slot_view(0, &out, false, false));
  EXPECT_EQ(seen_dpad, 0u);
  press_key("Up", true);
  ASSERT_TRUE(capture_pad_slot_view(0, &out, false, false));
  EXPECT_EQ(out.buttons & 0x0010, 0) << "the keyboard's Up is in the pad";
  EXPECT_EQ(seen_dpad, 1u) << "and the policy hears of it";
  press_key("Up", false);
  button(pad, 11, true);  // the gamepad's own D-pad up
  ASSERT_TRUE(capture_pad_slot_view(0, &out, false, false));
  EXPECT_EQ(seen_dpad, 1u);
  g_mod_controller_policy[0] = {nullptr, 1, 0};
  close_player(&g_players[0]);
}

TEST_F(Sampling, GuardedAndExclusiveCaptures) {
  set_player_device(&g_players[0], "keyboard", 3);
  press_key("X", true);
  PsxNetPad pad{};
  ASSERT_TRUE(capture_pad_slot_view(0, &pad, true, false));
  EXPECT_EQ(pad.buttons, 0xFFFF);
  EXPECT_EQ(pad.type, 3);
  EXPECT_EQ(pad.axes[0], 0x80);
  EXPECT_EQ(pad.axes[1], 0);  // the neutral NeGcon
  ASSERT_TRUE(capture_pad_slot_exclusive(0, &pad, 0));
  EXPECT_EQ(pad.buttons, 0xBFFF);
  EXPECT_EQ(pad.axes[2], 255);  // Cross is I
  EXPECT_EQ(pad.valid, 1);
  set_player_device(&g_players[1], "mouse", 1);
  EXPECT_FALSE(capture_pad_slot_exclusive(1, &pad, 0));
}

TEST_F(Sampling, TheSteamDesktopEchoGuard) {
  const int32_t steam = attach("Steam Virtual Gamepad", 0x28DE, 0x1102);
  set_player_device(&g_players[0], "gamepad", 1);
  open_player(&g_players[0], 0);
  ASSERT_EQ(g_players[0].instance, steam);
  EXPECT_FALSE(steam_desktop_echo_guard());
  button(steam, 0, true);
  EXPECT_TRUE(steam_desktop_echo_guard());
  button(steam, 0, false);
  EXPECT_TRUE(steam_desktop_echo_guard());  // within 150 ms of the last input
  g_valve_echo_last_held_ms = psx_sdl_ticks_ms() - 151;
  EXPECT_FALSE(steam_desktop_echo_guard());
  // While it holds, key presses never reach the hotkeys.
  button(steam, 0, true);
  fake_keymap::bind(kKeymapSwapControllerPorts, psx_sdl_keycode_from_scancode(psx_sdl_scancode_from_name("F6")));
  ASSERT_TRUE(psx_debug_push_host_key("F6", 1, 0));
  EXPECT_TRUE(drain_host_events());
  EXPECT_FALSE(g_controller_ports_swapped);
  close_player(&g_players[0]);
  const int32_t controller = attach("Steam Controller", 0x28DE, 0x11FF);
  set_player_device(&g_players[0], "gamepad", 1);
  g_players[0].preferred_instance = controller;
  open_player(&g_players[0], 0);
  ASSERT_EQ(g_players[0].instance, controller);
  button(controller, 0, true);
  EXPECT_FALSE(steam_desktop_echo_guard());
}

TEST_F(Sampling, GunconAim) {
  int32_t range[4] = {0, 0, 0, 0};
  static int32_t* s_range = range;
  InputHostLink link{};
  link.crtc_display_range = [](int32_t* hs, int32_t* he, int32_t* vs, int32_t* ve) {
    *hs = s_range[0];
    *he = s_range[1];
    *vs = s_range[2];
    *ve = s_range[3];
  };
  input_host_link_install(&link);
  const int32_t num = g_video_aspect_num, den = g_video_aspect_den;
  g_video_aspect_num = 4;
  g_video_aspect_den = 3;
  struct Case {
    bool pal;
    int32_t hs, he, vs, ve;
    float mx, my;
    int w, h;
    bool lit;
    uint16_t x, y;
  } cases[] = {
      // The default ranges: NTSC 600..3160 clocks, 240 lines from 16.
      {false, 0, 0, 0, 0, 0, 0, 640, 480, true, 78, 16},
      {false, 0, 0, 0, 0, 640, 480, 640, 480, true, 460, 255},
      {false, 0, 0, 0, 0, 320, 240, 640, 480, true, 269, 136},
      // 16:9 window, 4:3 game: pillarboxed, the x mapping starts at 160.
      {false, 0, 0, 0, 0, 160, 0, 1280, 720, true, 78, 16},
      {false, 0, 0, 0, 0, 1120, 720, 1280, 720, true, 460, 255},
      {false, 0, 0, 0, 0, 159, 0, 1280, 720, false, 0, 0},
      // Letterboxed: a tall window centres the view vertically.
      {false, 0, 0, 0, 0, 0, 39, 640, 560, false, 0, 0},
      {false, 0, 0, 0, 0, 0, 40, 640, 560, true, 78, 16},
      // The game's own range, its lines clamped to 16..256.
      {false, 608, 3168, 20, 300, 0, 240, 640, 480, true, 80, 138},
      {false, 608, 3168, 300, 20, 0, 240, 640, 480, true, 80, 136},
      // PAL: 624..3184 clocks at its own clock, 288 lines from 20.
      {true, 0, 0, 0, 0, 0, 0, 640, 480, true, 83, 20},
      {true, 0, 0, 0, 0, 640, 480, 640, 480, true, 468, 307},
      // An empty view sees no light.
      {false, 0, 0, 0, 0, 0, 0, 0, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    psx_video_timing_set_pal(c.pal ? 1 : 0);
    range[0] = c.hs;
    range[1] = c.he;
    range[2] = c.vs;
    range[3] = c.ve;
    uint16_t x = 0, y = 0;
    const bool lit = guncon_aim(c.mx, c.my, c.w, c.h, &x, &y);
    EXPECT_EQ(lit, c.lit) << c.mx << "," << c.my << " in " << c.w << "x" << c.h;
    if (lit && c.lit) {
      EXPECT_EQ(x, c.x) << c.mx << "," << c.my << " in " << c.w << "x" << c.h;
      EXPECT_EQ(y, c.y) << c.mx << "," << c.my << " in " << c.w << "x" << c.h;
    }
  }
  psx_video_timing_set_pal(0);
  g_video_aspect_num = num;
  g_video_aspect_den = den;
}

TEST_F(Sampling, TriggerScale) {
  struct Case {
    int v;
    uint8_t b;
  } cases[] = {{-5, 0}, {0, 0}, {1, 0}, {64, 0}, {129, 1}, {16384, 128}, {32766, 255}, {32767, 255}};
  for (const Case& c : cases) EXPECT_EQ(trigger_to_byte(c.v), c.b) << c.v;
}

}  // namespace
