#pragma once
// The pad overrides a debug client forces (set_input, press, clear_input).
// Pad words are 16 bits, active low: 0xFFFF is nothing pressed. The host
// frame reads ports 1 and 2 once per frame through
// debug_server_get_input_override(_port2) (debug_server.h); the rest is
// offered through the accessors below and shown by pad_status.

#include <cstdint>

struct DebugPadOverrides {
  int32_t input_override = -1;  // port 1 word, -1 none
  int32_t input_frames = 0;     // polls left; 0 or less: held until cleared
  int32_t input_override_p2 = -1;
  int32_t input_frames_p2 = 0;
  int32_t extra_active[8] = {};  // ports 3..8 at indices 2..7
  int32_t extra_frames[8] = {};
  int32_t extra_buttons[8] = {};
  int32_t pad_type_override = -1;
  int32_t pad_connected_override[2] = {-1, -1};
  int32_t axis_override = 0;
  uint8_t axis_st[4] = {128, 128, 128, 128};
  int32_t trigger_override = 0;
  int32_t trigger_lt = 0;
  int32_t trigger_rt = 0;
  int32_t host_layer = 0;
  uint16_t host_buttons = 0xFFFF;
  uint8_t host_axes[4] = {128, 128, 128, 128};
  uint8_t host_lt = 0;
  uint8_t host_rt = 0;
};

// The one override state (emulator thread only).
DebugPadOverrides& debug_pad_overrides();

// The word a pad poll sends for (port index, the word the port holds, a
// non-digital pad): the word itself unless a debug input-update script runs.
uint16_t debug_server_update_poll(int port, uint16_t buttons, int non_digital);

// 1 when a port-1 word, the axis override or the host layer is in force.
int debug_server_input_override_active();
// The forced word of port index 2..7 while active (counting its frames
// down), else -1.
int debug_server_get_input_override_extra(int idx);
// 1 and the four axis bytes while the axis override is on, else 0.
int debug_server_get_axis_override(uint8_t out[4]);
// 1 and the host layer's values (each output optional) while it is on.
int debug_server_get_host_pad(uint16_t* buttons, uint8_t* axes, uint8_t* lt, uint8_t* rt);
int debug_server_get_pad_type_override();
// The connected override of port index 0 or 1; -1 for other indices.
int debug_server_get_pad_connected_override(int idx);
// 1 and both trigger bytes while the trigger override is on, else 0.
int debug_server_get_trigger_override(int* lt, int* rt);

// Start-up: PSX_DEBUG_INITIAL_PAD_TYPE (0, 1 or 2) presets a cold-boot pad.
void debug_pad_apply_initial_pad_type();
