#pragma once
// Window modes of the game window: windowed, desktop (borderless) fullscreen,
// or exclusive fullscreen with a real display mode. Leaving windowed mode
// remembers the window's geometry so that coming back restores it exactly.

#include <cstdint>

struct PsxSdlWindow;

struct PsxWindowFullscreen {
  int32_t mode;  // 0 windowed, 1 desktop fullscreen, 2 exclusive fullscreen
  int32_t saved_x;
  int32_t saved_y;
  int32_t saved_w;
  int32_t saved_h;
  uint8_t was_maximized;
  uint8_t bordered;
  uint8_t resizable;
  uint8_t cursor_visible;
};
extern PsxWindowFullscreen s_window_fullscreen;

// Returns the record to its initial state (windowed, nothing saved), as a
// new window is created.
void psx_window_fullscreen_reset();
// 0 on success (also when the mode is already in force); -1 on failure, for a
// null window or a mode above 2.
int32_t psx_window_fullscreen_set(PsxSdlWindow* window, int mode);
// The pixel height of the window's display (the primary display without a
// window); 0 when there is none.
int32_t psx_sdl_display_pixel_height(PsxSdlWindow* window);
// The display height for a mode height and its pixel density.
int32_t psx_display_pixel_height_of(int mode_h, float density);
// OpenGL 3.3 core profile, double buffered, 8-bit stencil.
void configure_core_gl_context_attributes();
// Whether a refresh rate asked with PSX_EXCLUSIVE_REFRESH_HZ may replace the
// desktop rate: the same size as the desktop and within 0.2 %.
bool psx_exclusive_refresh_match(int desktop_w, int desktop_h, int mode_w, int mode_h,
                                 double mode_hz, double wanted_hz);
