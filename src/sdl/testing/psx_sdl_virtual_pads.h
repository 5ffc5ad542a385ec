#pragma once
// Test-only virtual gamepads (SDL's virtual joysticks with a standard
// gamepad layout: 21 buttons and 6 axes in the program's numbering).
// Changes take effect at the next psx_sdl_update_gamepads.

#include <cstdint>

// Starts SDL's gamepad and event subsystems for a test, and a display-less
// video subsystem when none runs (key codes need its keymap).
bool psx_sdl_test_init();

// Attaches a pad; returns its joystick instance id, -1 on failure. `rumble`
// (optional) receives every motor command SDL sends the pad.
int32_t psx_sdl_test_attach_pad(const char* name, uint16_t vendor, uint16_t product,
                                void (*rumble)(void* ctx, uint16_t low, uint16_t high) = nullptr,
                                void* ctx = nullptr);
bool psx_sdl_test_detach_pad(int32_t instance);
void psx_sdl_test_detach_all();
void psx_sdl_test_set_button(int32_t instance, int button, bool down);
// Axis value as the gamepad reports it (triggers 0..32767).
void psx_sdl_test_set_axis(int32_t instance, int axis, int16_t value);
// Pushes the repeat of a held key (the program itself only pushes presses).
bool psx_sdl_test_push_key_repeat(int scancode, int32_t keycode, uint16_t mod);
// Handles pending SDL events the way the program would not (drops them).
void psx_sdl_test_flush_events();
