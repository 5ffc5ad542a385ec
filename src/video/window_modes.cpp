/*
 * Switches one window between windowed, desktop and exclusive fullscreen, with a single global
 * record holding the current mode and the geometry to return to. Leaving windowed mode fills the
 * record, and coming back puts it on the window again. Each fullscreen entry first drops any
 * fullscreen state, picks the display mode, syncs and only then turns fullscreen on. The rest
 * answers display-size questions and sets the OpenGL context attributes.
 */
#include "video/window_modes.h"

#include <cmath>
#include <cstdlib>

#include "sdl/psx_sdl.h"

PsxWindowFullscreen s_window_fullscreen = {0, 0, 0, 0, 0, 0, 1, 1, 1};

void psx_window_fullscreen_reset() { s_window_fullscreen = {0, 0, 0, 0, 0, 0, 1, 1, 1}; }

namespace {

// Puts the remembered border, resizability, size and position back.
void restore_geometry(PsxSdlWindow* window) {
  const PsxWindowFullscreen& s = s_window_fullscreen;
  psx_sdl_set_window_bordered(window, s.bordered != 0);
  psx_sdl_set_window_resizable(window, s.resizable != 0);
  // A size of zero means nothing was saved, so the window keeps the size it has.
  if (s.saved_w > 0 && s.saved_h > 0) psx_sdl_set_window_size(window, s.saved_w, s.saved_h);
  psx_sdl_set_window_position(window, s.saved_x, s.saved_y);
}

// PSX_EXCLUSIVE_REFRESH_HZ when it holds a number from 30 to 1000; else 0.
double exclusive_refresh_request() {
  const char* v = std::getenv("PSX_EXCLUSIVE_REFRESH_HZ");
  if (!v || !*v) return 0.0;
  char* end = nullptr;
  const double hz = std::strtod(v, &end);
  // Text after the number is accepted, so "120hz" gives 120; text with no leading number, NaN and
  // infinity give 0.
  if (end == v || !std::isfinite(hz) || hz < 30.0 || hz > 1000.0) return 0.0;
  return hz;
}

}  // namespace

bool psx_exclusive_refresh_match(int desktop_w, int desktop_h, int mode_w, int mode_h,
                                 double mode_hz, double wanted_hz) {
  // At 60 Hz the tolerance is 0.12 Hz, so a 59.94 Hz mode matches and a 59.8 Hz one does not.
  return mode_w == desktop_w && mode_h == desktop_h && wanted_hz > 0.0 &&
         std::fabs(mode_hz - wanted_hz) <= wanted_hz * 0.002 + 1e-9;
}

int32_t psx_window_fullscreen_set(PsxSdlWindow* window, int mode) {
  if (!window || mode < 0 || mode > 2) return -1;
  PsxWindowFullscreen& s = s_window_fullscreen;
  if (mode == s.mode) return 0;

  // Captured only when leaving windowed mode: going from desktop to exclusive fullscreen here
  // would overwrite the saved geometry with the fullscreen one.
  if (s.mode == 0) {
    const uint32_t flags = psx_sdl_window_flags(window);
    s.was_maximized = (flags & PSX_SDL_WINDOW_MAXIMIZED) ? 1 : 0;
    s.bordered = (flags & PSX_SDL_WINDOW_BORDERLESS) ? 0 : 1;
    s.resizable = (flags & PSX_SDL_WINDOW_RESIZABLE) ? 1 : 0;
    if (s.was_maximized) {
      // The saved geometry must be the normal one, not the maximized one.
      psx_sdl_restore_window(window);
      psx_sdl_sync_window(window);
    }
    int x = 0, y = 0, w = 0, h = 0;
    psx_sdl_window_position(window, &x, &y);
    psx_sdl_window_size(window, &w, &h);
    s.saved_x = x;
    s.saved_y = y;
    s.saved_w = w;
    s.saved_h = h;
    s.cursor_visible = psx_sdl_cursor_visible() ? 1 : 0;
  }

  const int display = psx_sdl_window_display(window);

  if (mode == 1) {
    PsxSdlRect bounds{};
    if (display < 0 || !psx_sdl_display_bounds(display, &bounds)) return -1;
    psx_sdl_set_window_fullscreen(window, false);
    if (!psx_sdl_set_window_fullscreen_mode(window, nullptr)) return -1;
    psx_sdl_restore_window(window);
    psx_sdl_sync_window(window);
    if (!psx_sdl_set_window_fullscreen(window, true)) return -1;
    // Recorded only once SDL has accepted the switch, since the early return above treats this
    // value as the mode in force.
    s.mode = 1;
    psx_sdl_show_cursor(false);
    return 0;
  }

  if (mode == 2) {
    PsxSdlDisplayMode desktop;
    if (display < 0 || !psx_sdl_desktop_display_mode(display, &desktop)) return -1;
    PsxSdlDisplayMode chosen;
    if (!psx_sdl_closest_fullscreen_mode(display, desktop.w, desktop.h, desktop.refresh_hz, &chosen))
      return -1;
    // The closest mode may still be far from the requested rate or size, so it replaces the
    // desktop-rate choice only if it passes the match.
    if (const double hz = exclusive_refresh_request(); hz > 0.0) {
      PsxSdlDisplayMode at_rate;
      if (psx_sdl_closest_fullscreen_mode(display, desktop.w, desktop.h, hz, &at_rate) &&
          psx_exclusive_refresh_match(desktop.w, desktop.h, at_rate.w, at_rate.h, at_rate.refresh_hz, hz))
        chosen = at_rate;
    }
    psx_sdl_set_window_fullscreen(window, false);
    if (!psx_sdl_set_window_fullscreen_mode(window, &chosen)) return -1;
    psx_sdl_restore_window(window);
    psx_sdl_sync_window(window);
    restore_geometry(window);
    if (!psx_sdl_set_window_fullscreen(window, true)) return -1;
    s.mode = 2;
    psx_sdl_show_cursor(false);
    return 0;
  }

  if (!psx_sdl_set_window_fullscreen(window, false)) return -1;
  if (!psx_sdl_set_window_fullscreen_mode(window, nullptr)) return -1;
  psx_sdl_restore_window(window);
  psx_sdl_sync_window(window);
  restore_geometry(window);
  // Maximizing comes after the geometry is restored, so the normal size lies beneath it when the
  // player un-maximizes.
  if (s.was_maximized) psx_sdl_maximize_window(window);
  s.mode = 0;
  psx_sdl_show_cursor(s.cursor_visible != 0);
  return 0;
}

int32_t psx_display_pixel_height_of(int mode_h, float density) {
  if (mode_h <= 0) return 0;
  // A density of zero or less counts as 1. A mode height of 1080 at density 1.5 gives 1620 pixels.
  const double d = density > 0.0f ? density : 1.0;
  return static_cast<int32_t>(std::lround(mode_h * d));
}

int32_t psx_sdl_display_pixel_height(PsxSdlWindow* window) {
  int display = window ? psx_sdl_window_display(window) : -1;
  if (display < 0) display = psx_sdl_primary_display();
  if (display < 0) return 0;
  PsxSdlDisplayMode mode;
  if (!psx_sdl_current_display_mode(display, &mode)) return 0;
  return psx_display_pixel_height_of(mode.h, mode.pixel_density);
}

void configure_core_gl_context_attributes() { psx_sdl_gl_set_core_attributes(3, 3, true, 8); }
