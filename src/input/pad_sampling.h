#pragma once
// Per-frame pad sampling: what each console port shows the game this frame
// (pad word, four analog bytes, pad type; mouse and GunCon motion, buttons
// and aim), decided from the seats, the mapping and binds files, the local
// mouse, replays, input routes, netplay, debug overrides and mod sources. It
// also owns the pad-mode policy shared by every capture path, the per-port
// pad profile, the live Analog-button toggle and the development switches.

#include <cstdint>

#include "input/psx_net_pad.h"

struct PlayerInput;

// Which host inputs feed one capture.
struct PadSources {
  bool seat_device;      // the seat's own device
  bool keyboard;         // the seat's keyboard binds merged in
  bool all_controllers;  // every connected gamepad merged in (development input)
};

// The record a mod presentation policy is asked with (48 bytes).
struct RODIdeControllerPolicyQuery {
  uint32_t struct_size;
  uint32_t player;
  uint32_t port;
  uint32_t host_mode;
  uint32_t current_mode;
  uint32_t stick_active;
  uint32_t dpad_active;
  uint32_t buttons;
  uint32_t lx, ly, rx, ry;
};
static_assert(sizeof(RODIdeControllerPolicyQuery) == 48, "the policy query is 48 bytes");

// A mod's presentation policy of a port: the callback (answers 1 analog or 2
// digital), the mode it starts in and whether the pad is config capable.
struct ModControllerPolicy {
  uint32_t (*callback)(const RODIdeControllerPolicyQuery* query);
  int32_t initial_mode;
  int32_t config_capable;
};

// ---- Module state ----
extern bool g_controller_ports_swapped;
extern int g_offline_pad_count;
extern int g_controller_mode_locked;  // the title locks the controller mode
extern bool g_controller_route_input;  // an input route or replay drives the ports
extern ModControllerPolicy g_mod_controller_policy[2];
extern int32_t g_mod_controller_mode_override[2];
// The post-savestate input guard: millisecond tick deadlines, 0 none.
extern uint32_t g_savestate_input_guard_min_until;
extern uint32_t g_savestate_input_guard_max_until;
extern uint64_t g_valve_echo_last_held_ms;
extern bool g_mouse_capture_wanted;
extern bool g_mouse_captured;
extern double g_mouse_sensitivity;
extern double g_mouse_frac[2];
extern bool g_guncon_cursor_on;
// Player 1's gamepad buttons (bit n = button n) that single-button pad
// hotkeys own this frame.
extern uint32_t g_p1_claimed_buttons;

// ---- Sampling ----
void sample_pad_into_sio(int override_word);
void apply_input_override_to_sio(int word);
// The pad mode a forced port-1 word plays with: player 1's configured mode
// (analog when it has no device but development input is on), or what a
// mod's presentation policy answers (1 analog, 2 digital).
int override_word_pad_mode(uint16_t word);
void apply_input_override_port(int word);
void env_pad_hold_apply();
// Port 1 gets the replay's pad of this frame, port 2 a released pad.
void apply_replay_p1_to_sio();
// Forgets PSX_HOLD_PADS and PSX_DEV_INPUT so that the next use reads them
// again (tests).
void pad_sampling_reset_switches();

bool live_pad_mode(int port);
void toggle_live_pad_mode(int port);
int assert_sio_pad_profile(int port, bool force_connected);
int controller_policy_resolve_mode(int port, int player, int requested, const PadSources& sources,
                                   const PlayerInput& seat, uint16_t buttons, const uint8_t sticks[4]);
bool capture_pad_slot_view(int port, PsxNetPad* out, bool guarded, bool raw_sticks);
bool capture_pad_slot_exclusive(int port, PsxNetPad* out, int ignored);
bool steam_desktop_echo_guard();
bool netplay_sdl_start_held(int port);
bool dev_any_input_enabled();
void dev_any_controller_sticks(uint8_t sticks[4]);
// The start trace of netplay's local capture for `pad` from the seat of
// `port`.
void capture_start_trace(const PsxNetPad& pad, int port);
// The post-savestate guard test (also the pad-extension guard).
bool savestate_input_guard_holds();
// Arms the guard: minimum now + 90 ms, maximum now + 700 ms.
void savestate_input_guard_arm();
// The GunCon aim of a pointer at (mouse_x, mouse_y) in a window of w x h:
// false (no light) when the pointer is outside the game view.
bool guncon_aim(float mouse_x, float mouse_y, int window_w, int window_h, uint16_t* x, uint16_t* y);
// Scales a trigger value to 0..255.
uint8_t trigger_to_byte(int value);
