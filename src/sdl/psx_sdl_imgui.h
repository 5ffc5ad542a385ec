#pragma once
// Dear ImGui's SDL platform side behind this layer: window size, mouse,
// keyboard (1.86's io.KeysDown by scancode), text entry and gamepad reach the
// current ImGui context from SDL events. The renderer side is separate.

struct PsxSdlWindow;
struct PsxSdlGlContext;
struct PsxSdlEvent;

// Attaches the current ImGui context to an OpenGL window; false on failure.
bool psx_sdl_imgui_init(PsxSdlWindow* window, PsxSdlGlContext* context);
void psx_sdl_imgui_shutdown();
// Fills the ImGui IO for a new frame (display size, delta time, inputs).
void psx_sdl_imgui_new_frame();
// Hands one polled event to ImGui; true when ImGui used it.
bool psx_sdl_imgui_process_event(const PsxSdlEvent* event);
// The window's drawable size over its size (1 without high pixel density).
float psx_sdl_imgui_pixel_scale(PsxSdlWindow* window);
