/*
 * Holds one copy of the host's table and wraps its optional entries in null checks, so callers get
 * a plain answer even before anything is installed.
 */
#include "input/input_host_link.h"

#include "sdl/psx_sdl_input.h"

namespace {
InputHostLink s_link{};
}  // namespace

void input_host_link_install(const InputHostLink* link) { s_link = link ? *link : InputHostLink{}; }
const InputHostLink& input_host_link() { return s_link; }

// Read through the pointer on each call, so a window created after installation is seen.
PsxSdlWindow* input_window() { return s_link.window ? *s_link.window : nullptr; }
bool input_headless() { return s_link.headless && *s_link.headless != 0; }

bool input_window_focused_or_absent() {
  PsxSdlWindow* w = input_window();
  return !w || psx_sdl_window_input_focused(w);
}

bool input_ui_capture_active() { return s_link.ui_capture_active && s_link.ui_capture_active(); }
