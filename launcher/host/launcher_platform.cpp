/*
 * Opens, measures, presents and closes the launcher's SDL window with its OpenGL context. The
 * window is created at an estimated size, then its real scale is measured and it is resized and
 * centred on its display. Sizes come in three units: layout units for the interface, window units
 * for SDL and pixels for drawing; the metrics refresh ties them together and must run again after
 * a size change. One process-wide flag decides whether closing also shuts SDL down.
 */
#include "launcher/host/launcher_platform.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_glue.h"
#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_launcher.h"

namespace {

int s_quit_sdl = 1;

// A value such as 1280x800 stands in for the display's usable area, placed at 0,0. Anything that
// does not parse to two positive numbers is ignored.
bool forced_bounds(PsxSdlRect* r) {
  const char* v = std::getenv("LNG_FORCE_USABLE_BOUNDS");
  int w = 0, h = 0;
  if (!v || std::sscanf(v, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return false;
  *r = PsxSdlRect{0, 0, w, h};
  return true;
}

void quit_if_owned() {
  if (s_quit_sdl) psx_sdl_quit();
}

}  // namespace

// Shrinks the size to fit with 64 units to spare, keeping its shape where it can. For 1100 x 880
// on a usable 1366 x 768 the room is 1302 x 704, the factor 0.8 and the result 880 x 704.
void launcher_platform_first_fit(int usable_w, int usable_h, int* width, int* height) {
  const int w = *width, h = *height;
  const int room_w = usable_w - 64, room_h = usable_h - 64;
  if (room_w <= 0 || room_h <= 0 || (w <= room_w && h <= room_h)) return;
  const double s = std::fmin(static_cast<double>(room_w) / w, static_cast<double>(room_h) / h);
  if (!(s > 0.0 && s < 1.0)) return;
  int nw = static_cast<int>(w * s);
  // The floors of 820 and 600 take priority over the shape where there is room: with 1216 x 600
  // free, 1100 x 880 scales to 750 x 600 and is widened to 820.
  if (nw <= 819 && room_w > 819) nw = 820;
  if (nw > room_w) nw = room_w;
  if (nw <= 0) nw = w;
  int nh = static_cast<int>(s * h);
  if (nh <= 599 && room_h > 599) {
    nh = 600;
  } else {
    if (nh > room_h) nh = room_h;
    if (nh <= 0) nh = h;
  }
  *width = nw;
  *height = nh;
}

void launcher_platform_set_quit_sdl(int quit) { s_quit_sdl = quit ? 1 : 0; }

bool launcher_platform_open(LauncherPlatform* p, const char* title, int32_t width, int32_t height) {
  if (!p) return false;
  std::memset(p, 0, sizeof *p);
  launcher_boot_timing_mark("vui:platform_open:begin");
  if (!psx_sdl_launcher_init()) {
    std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", psx_sdl_error());
    return false;
  }
  const int v = psx_sdl_runtime_version();
  // The version is one packed number: 1002003 prints as 1.2.3.
  std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", v / 1000000, (v / 1000) % 1000, v % 1000,
               psx_sdl_revision());
  // SDL reads these attributes when it creates the window and context, so they must be set before
  // both.
  psx_sdl_gl_set_core_attributes(3, 3, true, 0);
  uint32_t flags = PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_RESIZABLE | PSX_SDL_WINDOW_HIGH_PIXEL_DENSITY;
  if (std::getenv("LNG_SCRIPT") && std::getenv("LNG_TEST_HIDDEN")) flags |= PSX_SDL_WINDOW_HIDDEN;
  int w = width, h = height;
  if (width > 0 && height > 0) {
    PsxSdlRect r{};
    if (forced_bounds(&r) || psx_sdl_display_usable_bounds(psx_sdl_primary_display(), &r))
      launcher_platform_first_fit(r.w, r.h, &w, &h);
  }
  p->window = psx_sdl_create_window(title ? title : "Launcher", w, h, flags);
  if (!p->window) {
    std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", psx_sdl_error());
    quit_if_owned();
    return false;
  }
  p->gl_context = psx_sdl_gl_create_context(p->window);
  if (!p->gl_context) {
    std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", psx_sdl_error());
    // A failed open undoes its earlier steps, leaving no window for the caller to close.
    psx_sdl_destroy_window(p->window);
    p->window = nullptr;
    quit_if_owned();
    return false;
  }
  psx_sdl_gl_make_current(p->window, p->gl_context);
  psx_sdl_gl_set_swap_interval(1);
  launcher_platform_refresh_metrics(p);
  if (width > 0 && height > 0) {
    // The requested size is in layout units and SDL takes window units: at a ratio of 1.5, 1100 x
    // 880 becomes 1650 x 1320.
    float r = p->window_units_per_layout;
    if (!(r > 0.0f)) r = 1.0f;
    const int tw = static_cast<int>(width * r), th = static_cast<int>(height * r);
    PsxSdlRect b{};
    const bool bounds = forced_bounds(&b) || psx_sdl_display_usable_bounds(psx_sdl_window_display(p->window), &b);
    if (!bounds) {
      if (r != 1.0f) {
        psx_sdl_set_window_size(p->window, tw, th);
        psx_sdl_center_window(p->window);
        launcher_platform_refresh_metrics(p);
      }
    } else {
      int top = 0, left = 0, bottom = 0, right = 0;
      psx_sdl_window_borders(p->window, &top, &left, &bottom, &right);
      const int margin = 2 * static_cast<int>(16 * r);
      const int room_w = b.w - left - right - margin, room_h = b.h - top - bottom - margin;
      // Each side is cut on its own, so a window that is only too tall keeps its width.
      const bool shrink = room_w > 0 && room_h > 0 && (tw > room_w || th > room_h);
      const int nw = shrink ? (tw < room_w ? tw : room_w) : tw;
      const int nh = shrink ? (th < room_h ? th : room_h) : th;
      psx_sdl_set_window_size(p->window, nw, nh);
      // SDL positions the area inside the borders, so the left and top borders are added. The
      // limits below keep the title bar on the display when the window is larger than the usable
      // area.
      int x = b.x + left + (b.w - (nw + left + right)) / 2;
      int y = b.y + top + (b.h - (nh + top + bottom)) / 2;
      if (x < b.x + left) x = b.x + left;
      if (y < b.y + top) y = b.y + top;
      psx_sdl_set_window_position(p->window, x, y);
      if (shrink) psx_sdl_maximize_window(p->window);
      launcher_platform_refresh_metrics(p);
    }
  }
  launcher_boot_timing_mark("vui:platform_open:window+gl_ready");
  return true;
}

void launcher_platform_refresh_metrics(LauncherPlatform* p) {
  if (!p || !p->window) return;
  int ww = 0, wh = 0;
  psx_sdl_window_size(p->window, &ww, &wh);
  psx_sdl_window_size_in_pixels(p->window, &p->pixel_width, &p->pixel_height);
  float scale = psx_sdl_window_display_scale(p->window);
  // Written as a negated test so that NaN also falls back to 1.
  if (!(scale > 0.0f)) scale = 1.0f;
  if (const char* f = std::getenv("LNG_FORCE_SCALE"); f && *f) {
    const float v = std::strtof(f, nullptr);
    if (v > 1.0f && v <= 4.0f) scale = v;
  }
  p->content_scale = scale;
  p->layout_width = ww;
  p->layout_height = wh;
  // Equal window and pixel widths with a scale above 1 mean SDL's units are raw pixels, so the
  // layout is divided down: 1650 at scale 1.5 gives 1100 and a ratio of 1.5. Otherwise window
  // units already serve as layout units and the ratio is 1.
  if (ww > 0 && scale > 1.0f && ww == p->pixel_width) {
    p->layout_width = static_cast<int32_t>(ww / scale);
    p->layout_height = static_cast<int32_t>(p->pixel_height / scale);
  }
  p->window_units_per_layout =
      p->layout_width > 0 ? static_cast<float>(ww) / static_cast<float>(p->layout_width) : 1.0f;
}

void launcher_platform_present(LauncherPlatform* p) {
  if (p && p->window) psx_sdl_gl_swap_window(p->window);
}

void launcher_platform_close(LauncherPlatform* p) {
  if (!p) return;
  // The context goes before the window it was created for. Nulling both handles keeps a repeated
  // close from freeing them twice.
  if (p->gl_context) psx_sdl_gl_delete_context(p->gl_context);
  p->gl_context = nullptr;
  if (p->window) psx_sdl_destroy_window(p->window);
  p->window = nullptr;
  quit_if_owned();
}

void launcher_platform_set_icon(LauncherPlatform* p, const char* path) {
  if (!p || !p->window || !path || !*path) return;
  int w = 0, h = 0;
  uint8_t* px = launcher_image_load_rgba(path, &w, &h);
  if (!px) return;
  psx_sdl_set_window_icon_rgba(p->window, px, w, h);
  launcher_image_free(px);
}
