#pragma once
// What the launcher window needs of SDL beyond the rest of the layer: its
// start (video, gamepads, sensors), the run-time version, window metrics and
// placement, the events its automation pushes, the desktop's URL opener
// and the gyroscope of a gamepad.

#include <cstdint>
#include <string>

struct PsxSdlWindow;
struct PsxSdlGamepad;
struct PsxSdlEvent;
struct PsxSdlRect;

// Declares the main entry ready, sets the PS5 HIDAPI hint and starts video,
// gamepads and sensors; false with psx_sdl_error() set.
bool psx_sdl_launcher_init();
// Opens a URL (a web address, a file:// folder) with the desktop's URL
// opener; false with SDL's reason in *error.
bool psx_sdl_open_url(const char* url, std::string* error);
// The linked SDL's version as one number (major * 1,000,000 + minor * 1000
// + micro) and its revision text.
int psx_sdl_runtime_version();
const char* psx_sdl_revision();
// The scale of the window's display: its drawable size over its size
// (SDL 2 reports no content scale of its own).
float psx_sdl_window_display_scale(PsxSdlWindow* window);
bool psx_sdl_window_borders(PsxSdlWindow* window, int* top, int* left, int* bottom, int* right);
void psx_sdl_center_window(PsxSdlWindow* window);
bool psx_sdl_window_minimized(PsxSdlWindow* window);
bool psx_sdl_window_hidden(PsxSdlWindow* window);
void psx_sdl_warp_mouse(PsxSdlWindow* window, float x, float y);
void psx_sdl_global_mouse(float* x, float* y);
const char* psx_sdl_video_driver();
// Divides the position and motion of a mouse motion, button or wheel event
// by `factor`.
void psx_sdl_event_scale_mouse(const PsxSdlEvent* event, float factor);

// The scancode SDL derives from a key code.
int psx_sdl_scancode_from_keycode(int32_t keycode);
bool psx_sdl_push_text(uint32_t window_id, const char* text);
bool psx_sdl_push_gamepad_axis(int32_t instance, int axis, int value);

// Gamepad names and mapping by instance, and the gyroscope.
std::string psx_sdl_gamepad_name_for_instance(int32_t instance);
std::string psx_sdl_gamepad_mapping(PsxSdlGamepad* pad);
bool psx_sdl_gamepad_has_gyro(PsxSdlGamepad* pad);
bool psx_sdl_gamepad_set_gyro(PsxSdlGamepad* pad, bool on);
bool psx_sdl_gamepad_gyro(PsxSdlGamepad* pad, float out[3]);
