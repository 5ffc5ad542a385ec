#pragma once
// A hidden 640 x 480 window with an OpenGL 3.3 core context on a private X
// server, for the renderer benchmarks that need a real GL pipeline. The
// benchmark brings its renderer up in it and shuts the renderer down before
// this goes; the window and the video subsystem go with it.
#include "host/private_x_server.h"
#include "sdl/psx_sdl.h"

class HiddenGlWindow {
 public:
  explicit HiddenGlWindow(const char* title) {
    if (!x_.ok()) {
      why_ = "no private X server (Xvfb)";
      return;
    }
    if (!psx_sdl_init_video()) {
      why_ = "no video";
      return;
    }
    video_ = true;
    psx_sdl_gl_set_core_attributes(3, 3, true, 8);
    window_ = psx_sdl_create_window(title, 640, 480, PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIDDEN);
  }
  ~HiddenGlWindow() {
    if (window_) psx_sdl_destroy_window(window_);
    if (video_) psx_sdl_quit();
  }
  HiddenGlWindow(const HiddenGlWindow&) = delete;
  HiddenGlWindow& operator=(const HiddenGlWindow&) = delete;

  // Null when the X server or the video subsystem is missing (`why`), or
  // the window could not be made.
  PsxSdlWindow* window() const { return window_; }
  // Why there is no window to try: empty when the window was tried.
  const char* why() const { return why_; }

 private:
  host_test::PrivateXServer x_;
  PsxSdlWindow* window_ = nullptr;
  bool video_ = false;
  const char* why_ = "";
};
