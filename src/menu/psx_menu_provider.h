#pragma once
// The built-in in-game menu provider ("zelvar-ui"): a standard runtime menu
// whose items edit the running session through PsxMenuHost, drawn with Dear
// ImGui on the game's OpenGL context, answering the SDL events the host's
// input sink routes to it. One lock (vui_psx::lock) guards the model and the
// provider state between the event path (main thread) and the drawing path
// (the presenting thread); it is always taken before the host's g_ovl_mu.

#include <mutex>

#include "menu/psx_menu_abi.h"

struct ZelvarRuntimeUi;
struct PsxSdlWindow;

const PsxMenuProvider* zelvar_ui_psx_menu_provider();
// A navigation code under the lock: 0 toggles, others go to the model.
void zelvar_ui_psx_menu_input(int code);

namespace vui_psx {
std::mutex& lock();
void set_window(PsxSdlWindow* window);
// Caller holds the lock.
void input(int code);
ZelvarRuntimeUi* model();
int sdl_event(const void* event);
void draw(int width, int height);
void release_gl();
// The scale the menu draws at for a framebuffer and display scale.
float draw_scale(int width, int height, float display_scale);
// The scale of the last frame drawn (0 before any).
float last_draw_scale();
// The status line last shown, the restart bits waiting, whether the provider
// holds a pause (tests).
const char* status();
int restart_bits();
int paused();
}  // namespace vui_psx
