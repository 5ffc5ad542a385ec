// The ImGui SDL platform back end, compiled from the sources that come with
// the ImGui package and reached only through these calls.
#include "sdl/psx_sdl_imgui.h"

#include <SDL.h>

#include "imgui.h"
#include "imgui_impl_sdl.h"
#include "sdl/psx_sdl.h"

namespace {
bool s_ready = false;
}  // namespace

bool psx_sdl_imgui_init(PsxSdlWindow* window, PsxSdlGlContext* context) {
  if (!window || !ImGui::GetCurrentContext() || s_ready) return false;
  s_ready = ImGui_ImplSDL2_InitForOpenGL(reinterpret_cast<SDL_Window*>(window), context);
  return s_ready;
}

void psx_sdl_imgui_shutdown() {
  if (!s_ready) return;
  ImGui_ImplSDL2_Shutdown();
  s_ready = false;
}

void psx_sdl_imgui_new_frame() {
  if (s_ready) ImGui_ImplSDL2_NewFrame();
}

bool psx_sdl_imgui_process_event(const PsxSdlEvent* event) {
  if (!s_ready || !event || !event->raw) return false;
  return ImGui_ImplSDL2_ProcessEvent(static_cast<const SDL_Event*>(event->raw));
}

float psx_sdl_imgui_pixel_scale(PsxSdlWindow* window) {
  if (!window) return 1.0f;
  int w = 0, h = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(reinterpret_cast<SDL_Window*>(window), &w, &h);
  SDL_GL_GetDrawableSize(reinterpret_cast<SDL_Window*>(window), &dw, &dh);
  return (w > 0 && dw > 0) ? static_cast<float>(dw) / static_cast<float>(w) : 1.0f;
}
