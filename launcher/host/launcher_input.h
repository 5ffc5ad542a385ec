#pragma once
// The launcher's own gamepads while its window runs: listed once a frame,
// opened and closed by SDL instance id (at most 8), with the gyroscope on
// when the game offers motion controls.

#include <cstdint>

struct LauncherGamepadInfo {
  uint32_t id;  // the SDL joystick instance id + 1 (0 never names a pad)
  char name[64];
  char guid[40];
  int32_t gyro_valid;
  float gyro_z;
};

int32_t launcher_input_poll(LauncherGamepadInfo* out, int32_t max, int32_t want_gyro);
int32_t launcher_input_gamepad_at_rest(uint32_t id);
uint32_t launcher_input_gamepad_button_mask(uint32_t id);
void launcher_input_shutdown();
