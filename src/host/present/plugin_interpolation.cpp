#include "host/present/plugin_interpolation.h"

#include <cstdio>

#include "video/host_video_settings.h"
#include "mods/runtime/mod_options.h"
#include "render/gl/gl_renderer.h"

int psx_mod_set_frame_interpolation(uint32_t fps) {
  if (fps != 0 && (fps < 60 || fps > 1000)) {
    std::fprintf(stderr, "kestralon: mod rejected invalid interpolated frame rate %u FPS\n", fps);
    return 0;
  }
  g_video_renderer = 1;
  // Presents follow the blending's own schedule, never the display's sync.
  g_video_vsync = 0;
  mod_runtime_note_vsync_forced_off();
  g_frame_interpolation = 1;
  g_frame_interpolation_fps = static_cast<int32_t>(fps);
  if (fps)
    std::printf("kestralon: mod selected presentation-only temporal blending at %u presents/s; guest timing remains "
                "stock (no motion vectors)\n",
                fps);
  else
    std::printf("kestralon: mod selected display-refresh presentation-only temporal blending; guest timing remains "
                "stock (no motion vectors)\n");
  std::fflush(stdout);
  return 1;
}

int psx_mod_set_frame_interpolation_blend(uint32_t blend) {
  static const char* const kNames[3] = {"linear crossfade", "motion-adaptive clarity",
                                        "hold (render passes supply in-between frames)"};
  if (blend > 2) {
    std::fprintf(stderr, "kestralon: mod rejected invalid frame-interpolation blend %u\n", blend);
    return 0;
  }
  g_frame_interpolation_blend = static_cast<int32_t>(blend);
  gl_renderer_set_interpolation_blend(static_cast<int>(blend));
  std::printf("kestralon: frame-interpolation blend = %s\n", kNames[blend]);
  std::fflush(stdout);
  return 1;
}

int psx_mod_set_frame_interpolation_source(uint32_t source) {
  if (source > 1) {
    std::fprintf(stderr, "kestralon: mod rejected invalid frame-interpolation source %u\n", source);
    return 0;
  }
  g_frame_interpolation_source = static_cast<int32_t>(source);
  std::printf("kestralon: frame-interpolation source = %s\n", source ? "guest frame flips" : "every guest VBlank");
  std::fflush(stdout);
  return 1;
}
