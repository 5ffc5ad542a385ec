#include "host/present/plugin_video.h"

#include <cstdio>

#include "gpu/gpu_render.h"
#include "host/present/present_cadence.h"
#include "video/host_video_settings.h"
#include "mods/runtime/host_enhancements.h"
#include "mods/runtime/mod_options.h"
#include "widescreen/ws_mod.h"

int psx_mod_set_native_vblank_rate(uint32_t fps) {
  if (fps != 0 && (fps < 60 || fps > 1000)) {
    std::fprintf(stderr, "kestralon: mod rejected invalid native VBlank rate %u FPS\n", fps);
    std::fflush(stderr);
    return 0;
  }
  g_mod_native_vblank_rate = 1;
  const double period = fps ? 1000.0 / static_cast<double>(fps) : 0.0;
  g_guest_frame_period_ms = period;
  g_frame_period_ms = period;
  // Faster than a 60 Hz display (or without a cap) the frames cannot wait
  // for its sync.
  if (fps == 0 || fps > 60) {
    g_video_vsync = 0;
    mod_runtime_note_vsync_forced_off();
  }
  if (fps)
    std::printf("kestralon: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps, period);
  else
    std::printf("kestralon: mod selected uncapped native guest VBlank pacing\n");
  std::fflush(stdout);
  return 1;
}

int psx_mod_set_widescreen_hud_size(uint32_t mode) {
  if (mode > 1) return 0;
  gpu_ws_set_auto_ui_proportional(static_cast<int>(mode));
  return 1;
}

int psx_mod_set_texture_filter(uint32_t mode) {
  if (mode > 2) return 0;
  g_mod_texfilter = static_cast<int>(mode);
  gr_set_texture_filter(static_cast<int>(mode));
  return 1;
}

int psx_video_get_scanlines(double* strength) {
  if (strength) *strength = g_video_scanline_strength;
  return g_video_scanlines;
}

int psx_smooth_60fps_set(int on) {
  g_smooth_60fps = on ? 1 : 0;
  return g_smooth_60fps;
}
