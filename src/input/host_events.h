#pragma once
// Host events and pad sampling as the host frame reaches them.

struct PsxSdlWindow;

// Handles every pending SDL event; 1 normally. Closing the window outside a
// match ends the process (exit origin "sdl_window_close").
int drain_host_events();
// Starts the frame's local-mouse handling.
void psx_local_mouse_begin(PsxSdlWindow* window, int live);
// 1 when the local mouse may act now (port-1 pad override, -1 none).
int local_mouse_live(int input_override);
// One rumble update of both seats' gamepads.
void update_controller_rumble();
// A mod's local-mouse policy is installed.
bool psx_local_mouse_installed();
// Starts a frame for the mods' controller sources.
void mod_controller_source_begin_frame();
// Samples the host devices into the emulated pads (port-1 override, -1 none).
void sample_pad_into_sio(int port1_override);
// Forces the port-2 pad word (-1 none).
void apply_input_override_port(int port2_override);
