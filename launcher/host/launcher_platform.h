#pragma once
// The launcher window: an OpenGL 3.3 core window through the SDL layer, its
// size and scale metrics, presenting, the window icon, and OpenGL textures
// from pictures for the screens. Main thread only.

#include <cstdint>

struct PsxSdlWindow;
struct PsxSdlGlContext;

struct LauncherPlatform {
  PsxSdlWindow* window;
  PsxSdlGlContext* gl_context;
  int32_t layout_width, layout_height;  // what the UI lays out against
  int32_t pixel_width, pixel_height;    // the drawable
  float content_scale;
  float window_units_per_layout;
  uint8_t close_requested;
};

struct LauncherTexture {
  uint32_t id;  // 0: no picture
  int32_t width, height;
};

bool launcher_platform_open(LauncherPlatform* p, const char* title, int32_t width, int32_t height);
void launcher_platform_refresh_metrics(LauncherPlatform* p);
void launcher_platform_present(LauncherPlatform* p);
void launcher_platform_close(LauncherPlatform* p);
void launcher_platform_set_quit_sdl(int quit);
void launcher_platform_set_icon(LauncherPlatform* p, const char* path);

// The window size the first fit gives a requested size for a usable area
// (exposed for tests).
void launcher_platform_first_fit(int usable_w, int usable_h, int* width, int* height);

uint8_t* launcher_image_load_rgba(const char* path, int* width, int* height);
void launcher_image_free(uint8_t* pixels);
LauncherTexture launcher_texture_load(const char* path);
LauncherTexture launcher_texture_load_colorkey(const char* path, int32_t tolerance);
LauncherTexture launcher_texture_from_rgba(const uint8_t* rgba, int32_t width, int32_t height);
// A texture that repeats its pixels (nearest pixel, wrapping both ways), for
// patterns drawn over an area with texture coordinates beyond 0..1.
LauncherTexture launcher_texture_pattern_from_rgba(const uint8_t* rgba, int32_t width, int32_t height);
void launcher_texture_free(LauncherTexture* texture);
// Counts the launcher's texture uploads and frees: a freed texture's name
// may come back for another picture, so a frame whose draw commands repeat
// the last one's shows something new when this count moved.
uint64_t launcher_texture_generation();
// The top-left colour keyed out of RGBA pixels (tolerance -1: none).
void launcher_image_colorkey(uint8_t* rgba, int width, int height, int tolerance);
// A screenshot of the current framebuffer from (0, 0) as a PNG.
bool launcher_capture_png(const char* path, int width, int height);
