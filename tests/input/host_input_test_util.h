#pragma once
// A clean host-input world for a test: SDL's gamepad and event subsystems
// with virtual pads, fresh seats, mapping, binds and sampling switches, the
// serial port at power-on, no host link (no window), and no hotkeys.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/env_switch.h"
#include "input/fake_keymap.h"
#include "input/fake_netplay.h"
#include "input/host_events.h"
#include "input/host_seats.h"
#include "input/input_host_link.h"
#include "input/input_mapping.h"
#include "input/local_mouse_sdl.h"
#include "input/pad_external_input.h"
#include "input/pad_sampling.h"
#include "input/psx_keybinds.h"
#include "input/sio.h"
#include "input/host_keymap.h"
#include "menu/host_menu.h"
#include "menu/host_osd.h"
#include "menu/menu_core_link.h"
#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_input.h"
#include "sdl/testing/psx_sdl_virtual_pads.h"
#include "state/state_core_link.h"

namespace host_input_test {

class HostInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(psx_sdl_test_init()) << psx_sdl_error();
    reset_world();
  }
  void TearDown() override { reset_world(); }

  static void reset_world() {
    for (PlayerInput& seat : g_players) close_player(&seat);
    psx_sdl_test_detach_all();
    psx_sdl_test_flush_events();
    for (PlayerInput& seat : g_players) seat = PlayerInput{};
    input_host_link_install(nullptr);
    // A mod's controller source that another test left, and the one released
    // pad its removal still owes the next sample.
    mod_input_reset();
    for (int port = 0; port < 2; ++port) {
      RODIdeControllerState released;
      mod_controller_source_sample(port, &released, nullptr);
    }
    input_config_reset();
    controller_anti_deadzone = 0;
    psx_keybinds_reset_all();
    psx_local_mouse_clear();
    psx::env_cache_reset_for_tests();
    pad_sampling_reset_switches();
    psx_sdl_input_state_clear();
    psx_sdl_haptic_set_ops(nullptr);
    fake_keymap::reset();
    fake_netplay::set_active(false);
    // The menus and save states that host input asks through its links.
    menu_core_link_install();
    state_core_link_install();
    g_controller_ports_swapped = false;
    g_offline_pad_count = 2;
    g_controller_mode_locked = 0;
    g_controller_route_input = false;
    g_p1_claimed_buttons = 0;
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    g_valve_echo_last_held_ms = 0;
    host_seats_reset_presented();
    sio_init();
    sio_set_pads_swapped(0);
  }

  // Polls every pending event through the layer (so key and mouse state
  // follow it) without handling them.
  static void poll_all() {
    PsxSdlEvent e;
    while (psx_sdl_poll_event(&e)) {
    }
  }

  static void press_key(const char* name, bool down) {
    ASSERT_TRUE(psx_sdl_push_key(down, psx_sdl_scancode_from_name(name), 0, 0, 0)) << name;
    poll_all();
  }

  // A virtual pad with the default gamepad layout.
  static int32_t attach(const char* name, uint16_t vendor = 0x045E, uint16_t product = 0x028E,
                        void (*rumble)(void*, uint16_t, uint16_t) = nullptr, void* ctx = nullptr) {
    const int32_t id = psx_sdl_test_attach_pad(name, vendor, product, rumble, ctx);
    EXPECT_GE(id, 0) << psx_sdl_error();
    return id;
  }
  static void button(int32_t pad, int b, bool down) {
    psx_sdl_test_set_button(pad, b, down);
    psx_sdl_update_gamepads();
  }
  static void axis(int32_t pad, int a, int16_t v) {
    psx_sdl_test_set_axis(pad, a, v);
    psx_sdl_update_gamepads();
  }

  static std::string last_osd() { return host_osd_last_message(); }
};

}  // namespace host_input_test
