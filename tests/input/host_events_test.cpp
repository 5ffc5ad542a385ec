// The host event pump: quitting, the key chain's hotkeys and their messages,
// the port swap, gamepad hotkey codes, and synthetic input pushed by the
// debug server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/crash_trace.h"
#include "input/host_input_test_util.h"
#include "input/host_keymap.h"

namespace {

using host_input_test::HostInputTest;

int32_t key(const char* name) { return psx_sdl_keycode_from_scancode(psx_sdl_scancode_from_name(name)); }

class Pump : public HostInputTest {
 protected:
  // Pushes a key press (optionally a held repeat) and drains the queue.
  bool key_down(const char* name, uint16_t mod = 0, bool repeat = false) {
    const int sc = psx_sdl_scancode_from_name(name);
    if (!repeat) {
      EXPECT_TRUE(psx_sdl_push_key(true, sc, key(name), mod, 0));
    } else {
      EXPECT_TRUE(push_repeat(sc, key(name), mod));
    }
    return drain_host_events();
  }
  static bool push_repeat(int sc, int32_t code, uint16_t mod);
};


bool Pump::push_repeat(int sc, int32_t code, uint16_t mod) { return psx_sdl_test_push_key_repeat(sc, code, mod); }

void print_exit_origin() { std::fprintf(stderr, "exit_origin=%s\n", psx_crash_trace_exit_origin()); }

TEST_F(Pump, AQuitEventExitsWithTheWindowCloseOrigin) {
  EXPECT_EXIT(
      {
        std::atexit(print_exit_origin);
        psx_sdl_push_quit();
        drain_host_events();
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "exit_origin=sdl_window_close");
}

std::string s_soft_exit_origin;
int soft_exit(const char* origin) {
  s_soft_exit_origin = origin;
  return 0;
}

TEST_F(Pump, DuringNetplayQuitAndEscapeEndTheMatchSoftly) {
  InputHostLink link{};
  link.netplay_soft_exit = soft_exit;
  input_host_link_install(&link);
  fake_netplay::set_active(true);
  ASSERT_TRUE(psx_sdl_push_quit());
  EXPECT_FALSE(drain_host_events());
  EXPECT_EQ(s_soft_exit_origin, "sdl_window_close");
  psx_sdl_test_flush_events();
  EXPECT_FALSE(key_down("Escape"));
  EXPECT_EQ(s_soft_exit_origin, "netplay_escape");
  fake_netplay::set_active(false);
  s_soft_exit_origin.clear();
  EXPECT_TRUE(key_down("Escape"));  // offline, Escape is just a key
  EXPECT_EQ(s_soft_exit_origin, "");
}

TEST_F(Pump, CtrlCAsksForADiscChange) {
  // Without a disc roster the tray reinserts the current disc; during
  // netplay it refuses.
  EXPECT_TRUE(key_down("C", 0x0040));
  EXPECT_EQ(last_osd(), "CD reinsert");
  host_osd_forget_last_message();
  fake_netplay::set_active(true);
  EXPECT_TRUE(key_down("C", 0x0080, true));  // also while held
  EXPECT_EQ(last_osd(), "Disc changes are unavailable in this game mode.");
  fake_netplay::set_active(false);
  host_osd_forget_last_message();
  EXPECT_TRUE(key_down("C"));  // without Ctrl: nothing
  EXPECT_EQ(last_osd(), "");
}

TEST_F(Pump, PortSwap) {
  fake_keymap::bind(kKeymapSwapControllerPorts, key("F6"), kPsxSdlModCtrl);
  EXPECT_TRUE(key_down("F6", 0x0040));
  EXPECT_EQ(last_osd(), "Controller 1 is in console port 2");
  EXPECT_TRUE(g_controller_ports_swapped);
  EXPECT_EQ(sio_get_pads_swapped(), 1);
  EXPECT_TRUE(savestate_input_guard_holds());  // the held hotkey stays away from the game
  EXPECT_TRUE(key_down("F6", 0x0040));
  EXPECT_EQ(last_osd(), "Controller 1 is in console port 1");
  EXPECT_EQ(sio_get_pads_swapped(), 0);
  fake_netplay::set_active(true);
  EXPECT_TRUE(key_down("F6", 0x0080));
  EXPECT_EQ(last_osd(), "Port swap is unavailable during netplay");
  EXPECT_FALSE(g_controller_ports_swapped);
  fake_netplay::set_active(false);
  EXPECT_TRUE(key_down("F6"));  // the binding needs Ctrl
  EXPECT_FALSE(g_controller_ports_swapped);
}

TEST_F(Pump, HeldKeysAndConflicts) {
  fake_keymap::bind(kKeymapVolumeUp, key("Keypad +"));
  fake_keymap::bind(kKeymapFullscreen, key("F11"));
  host_volume_set(50);
  EXPECT_TRUE(key_down("Keypad +"));
  EXPECT_TRUE(key_down("Keypad +", 0, true));
  EXPECT_TRUE(key_down("Keypad +", 0, true));
  EXPECT_EQ(host_volume_get(), 65);  // shown as the volume bar, not as a message
  // A held Fullscreen key acts once (no window here: the change fails).
  EXPECT_TRUE(key_down("F11"));
  EXPECT_EQ(last_osd(), "Fullscreen change failed");
  host_osd_forget_last_message();
  EXPECT_TRUE(key_down("F11", 0, true));
  EXPECT_EQ(last_osd(), "");
  // One key on the runtime menu and quick save: a conflict, neither acts.
  fake_keymap::bind(kKeymapRuntimeMenu, key("F1"));
  fake_keymap::bind(kKeymapQuickSave, key("F1"));
  EXPECT_TRUE(key_down("F1"));
  EXPECT_EQ(last_osd(), "Hotkey conflict: change the menu or quick-state binding in Settings");
  fake_keymap::bind(kKeymapQuickLoad, key("F5"));
  fake_keymap::bind(kKeymapQuickSave, key("F5"));
  EXPECT_TRUE(key_down("F5"));
  EXPECT_EQ(last_osd(), "Quick save/load bindings conflict");
  fake_keymap::bind(kKeymapCaptureMark, key("M"));
  EXPECT_TRUE(key_down("M"));
  EXPECT_EQ(last_osd(), "Capture mark needs a debug-tools build");
}

TEST_F(Pump, MouseCaptureToggleNeedsAMouseSeat) {
  fake_keymap::bind(kKeymapMouseCapture, key("F10"));
  fake_keymap::label(kKeymapMouseCapture, "Ctrl+F10");
  host_osd_forget_last_message();
  EXPECT_TRUE(key_down("F10"));
  EXPECT_EQ(last_osd(), "");
  set_player_device(&g_players[1], "mouse", 1);
  EXPECT_TRUE(key_down("F10"));
  EXPECT_EQ(last_osd(), "Mouse released (Ctrl+F10 captures)");
  EXPECT_FALSE(g_mouse_capture_wanted);
  EXPECT_TRUE(key_down("F10"));
  EXPECT_EQ(last_osd(), "Mouse captured (Ctrl+F10 releases)");
}

class PadHotkeys : public HostInputTest {
 protected:
  void SetUp() override {
    HostInputTest::SetUp();
    pad = attach("Hotkey Pad");
    set_player_device(&g_players[0], "gamepad", 1);
    open_player(&g_players[0], 0);
    ASSERT_NE(g_players[0].gamepad, nullptr);
  }
  void TearDown() override {
    g_direct_shortcut_allowed = 0;
    HostInputTest::TearDown();
  }
  int32_t pad = -1;
};

TEST_F(PadHotkeys, Codes) {
  // 1528: Back and the left shoulder together.
  button(pad, 9, true);
  EXPECT_FALSE(hotkey_shortcut_down(2, 1528));
  button(pad, 4, true);
  EXPECT_TRUE(hotkey_shortcut_down(2, 1528));
  // 1512: the left shoulder alone needs Back too, unless a mod allowed it.
  EXPECT_TRUE(hotkey_shortcut_down(2, 1512));
  button(pad, 4, false);
  EXPECT_FALSE(hotkey_shortcut_down(2, 1512));
  g_direct_shortcut_allowed = 1u << 2;
  EXPECT_TRUE(hotkey_shortcut_down(2, 1512));
  EXPECT_FALSE(hotkey_shortcut_down(1, 1512));  // another action is not allowed
  g_direct_shortcut_allowed = 0;
  // 101: Back with the left stick pushed right, beyond +16000.
  button(pad, 9, false);
  button(pad, 4, true);
  axis(pad, 0, 32767);
  EXPECT_TRUE(hotkey_shortcut_down(0, 101));
  EXPECT_FALSE(hotkey_shortcut_down(0, 100));
  axis(pad, 0, 16000);
  EXPECT_FALSE(hotkey_shortcut_down(0, 101));
  axis(pad, 0, -16001);
  EXPECT_TRUE(hotkey_shortcut_down(0, 100));
  // 1..26: Back with button code - 1; codes that name nothing never hold.
  button(pad, 0, true);
  EXPECT_TRUE(hotkey_shortcut_down(0, 1));
  EXPECT_FALSE(hotkey_shortcut_down(0, 27));
  EXPECT_FALSE(hotkey_shortcut_down(0, 112));
  EXPECT_FALSE(hotkey_shortcut_down(0, 0));
  EXPECT_FALSE(hotkey_shortcut_down(0, 1000));
  EXPECT_FALSE(hotkey_shortcut_down(0, 1000 + (1 << 26)));
  // SDL 2 has no buttons past the touchpad: masks on them never hold.
  EXPECT_FALSE(hotkey_shortcut_down(0, 1000 + (1 << 21) + (1 << 4)));
  close_player(&g_players[0]);
  EXPECT_FALSE(hotkey_shortcut_down(0, 1));
  EXPECT_FALSE(hotkey_shortcut_down(2, 1528));
}

TEST_F(PadHotkeys, TheMiscButtonTogglesThatSeatsAnalogMode) {
  set_player_device(&g_players[1], "none", 1);
  close_player(&g_players[0]);
  refresh_player_devices();
  ASSERT_TRUE(live_pad_mode(0));
  ASSERT_TRUE(psx_debug_push_host_button("misc1", 1));
  EXPECT_TRUE(drain_host_events());
  EXPECT_EQ(last_osd(), "Analog mode requested");
  host_osd_forget_last_message();
  ASSERT_TRUE(psx_debug_push_host_button("a", 1));  // any other button: nothing
  EXPECT_TRUE(drain_host_events());
  EXPECT_EQ(last_osd(), "");
  EXPECT_FALSE(psx_debug_push_host_button("nosuchbutton", 1));
}

TEST_F(Pump, SyntheticInputReachesTheQueueInOrder) {
  EXPECT_FALSE(psx_debug_push_host_key("NoSuchKey", 1, 0));
  EXPECT_FALSE(psx_debug_push_host_key(nullptr, 1, 0));
  ASSERT_TRUE(psx_debug_push_host_key("X", 1, 0x0040));
  ASSERT_TRUE(psx_debug_push_host_mouse(0, 12.0f, 34.0f));
  ASSERT_TRUE(psx_debug_push_host_mouse(-2, 5.0f, 6.0f));
  std::vector<PsxSdlInputEvent> seen;
  PsxSdlEvent raw;
  while (psx_sdl_poll_event(&raw)) {
    PsxSdlInputEvent e;
    psx_sdl_input_event(raw.raw, &e);
    if (e.kind != PSX_SDL_INPUT_OTHER) seen.push_back(e);
  }
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].kind, PSX_SDL_INPUT_KEY_DOWN);
  EXPECT_EQ(seen[0].scancode, 27);
  EXPECT_EQ(seen[0].keycode, 'x');
  EXPECT_EQ(seen[0].mod, 0x0040);
  EXPECT_EQ(seen[1].kind, PSX_SDL_INPUT_MOUSE_MOTION);
  EXPECT_EQ(seen[1].x, 12.0f);
  EXPECT_EQ(seen[2].kind, PSX_SDL_INPUT_MOUSE_BUTTON_DOWN);
  EXPECT_EQ(seen[2].button, 1);
  EXPECT_EQ(seen[3].kind, PSX_SDL_INPUT_MOUSE_BUTTON_UP);
  EXPECT_EQ(seen[4].kind, PSX_SDL_INPUT_MOUSE_MOTION);
  EXPECT_EQ(seen[5].kind, PSX_SDL_INPUT_MOUSE_WHEEL);
  EXPECT_EQ(seen[5].wheel_y, -2.0f);
  // The key binds saw the pushed key, though SDL 2's own key array did not.
  EXPECT_EQ(psx_keybinds_pad_word(psx_sdl_key_state(), 1), 0xBFFF);
  char text[64];
  EXPECT_EQ(psx_debug_toggle_key('5', text, sizeof text), 0);
  EXPECT_STREQ(text, "unavailable (debug tools not built)");
}

TEST_F(Pump, LocalMouseLiveness) {
  PadExtLiveState s{};
  EXPECT_TRUE(pad_ext_live(&s));
  EXPECT_FALSE(pad_ext_live(nullptr));
  uint32_t* flags = &s.override_active;
  for (int i = 0; i < 11; ++i) {
    PadExtLiveState t{};
    (&t.override_active)[i] = 1;
    EXPECT_FALSE(pad_ext_live(&t)) << i;
  }
  (void)flags;
  EXPECT_EQ(local_mouse_live(-1), 1);
  EXPECT_EQ(local_mouse_live(0xFFFF), 0);
  fake_netplay::set_active(true);
  EXPECT_EQ(local_mouse_live(-1), 0);
}

}  // namespace
