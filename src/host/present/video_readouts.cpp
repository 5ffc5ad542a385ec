/*
 * Copies video, window and movie-skip state out of globals kept elsewhere for the debug server,
 * and carries out its aspect and resize requests. The read-outs change none of that state and skip
 * null outputs. A fixed aspect goes through the plugin setter first; only an accepted one is then
 * passed on to both renderers, the SDL canvas and the projection.
 */
#include "host/present/video_readouts.h"

#include <string>

#include "gpu/gpu_render.h"
#include "host/startup/start_choices.h"
#include "host/startup/startup_state.h"
#include "video/host_video_settings.h"
#include "host/present/video_output.h"
#include "host/present/widescreen_projection.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "widescreen/ws_host.h"
#include "sdl/psx_sdl.h"
#include "mods/runtime/mod_session.h"

void psx_video_config_telemetry(PsxVideoConfigTelemetry* out) {
  if (!out) return;
  PsxVideoConfigTelemetry t{};
  // A headless run with the hidden OpenGL window has g_gl_active set, so it reports 2 rather than
  // 0.
  if (g_headless && !g_gl_active && !g_vk_active)
    t.backend = 0;
  else
    t.backend = g_gl_active ? 2 : (g_vk_active ? 3 : 1);
  const int32_t code = effective_internal_resolution();
  // Folds -2 into -1 here only; psx_video_resolution_info hands out the code unchanged.
  t.internal_resolution = code == -2 ? -1 : code;
  t.aspect_num = g_video_aspect_num;
  t.aspect_den = g_video_aspect_den;
  // Cross-multiplying avoids division: 16:9 compares 48 with 36 and counts as wide, 8:6 compares
  // 24 with 24 and does not.
  t.widescreen = g_ws_engaged && g_video_aspect_num * 3 != g_video_aspect_den * 4 ? 1 : 0;
  *out = t;
}

void psx_video_resolution_info(int32_t* code, int32_t* ref_lines, int32_t* requested_scale, int32_t* hidpi,
                               int32_t* window_w, int32_t* window_h, int32_t* pixel_w, int32_t* pixel_h) {
  if (code) *code = effective_internal_resolution();
  if (ref_lines) *ref_lines = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
  if (requested_scale) *requested_scale = g_video_requested_scale;
  if (hidpi) *hidpi = g_video_hidpi_window ? 1 : 0;
  int w = 0, h = 0;
  if (sdl_window) psx_sdl_window_size(sdl_window, &w, &h);
  if (window_w) *window_w = w;
  if (window_h) *window_h = h;
  // SDL 2 windows measure in pixels.
  if (pixel_w) *pixel_w = w;
  if (pixel_h) *pixel_h = h;
}

void debug_get_fmv_config(int32_t* auto_skip, uint32_t* table, uint32_t* movie_id, int32_t* no_xa_hold,
                          const char** config_path) {
  const StartupGameValues& g = g_startup_game;
  if (auto_skip) *auto_skip = g_auto_skip_fmv ? 1 : 0;
  if (table) *table = static_cast<uint32_t>(g.fmv_skip_total_table);
  if (movie_id) *movie_id = static_cast<uint32_t>(g.fmv_skip_movie_id);
  if (no_xa_hold) *no_xa_hold = g.fmv_skip_no_xa_hold;
  if (config_path) {
    // Static so that the returned pointer outlives the call; the next call that asks for the path
    // overwrites the text.
    static std::string s_path;
    s_path = g.config_path.empty() ? std::string("(null)") : g.config_path.string();
    *config_path = s_path.c_str();
  }
}

int psx_debug_display_aspect(int num, int den, int adaptive) {
  if (adaptive) return psx_mod_set_adaptive_display_aspect(num, den);
  if (!psx_mod_set_fixed_display_aspect(num, den)) return 0;
  gl_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
  vk_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
  if (sdl_renderer) {
    const int scale = g_video_scale > 0 ? g_video_scale : 1;
    // Multiplies before dividing to keep precision: 16:9 at scale 2 gives 15360 / 9 = 1706 by 960.
    psx_sdl_set_render_logical_letterbox(sdl_renderer, g_video_aspect_num * scale * 480 / g_video_aspect_den,
                                         scale * 480);
  }
  refresh_widescreen_projection();
  return 1;
}

int psx_debug_window_size(int width, int height) {
  if (width < 64 || width > 16384 || height < 64 || height > 16384 || !sdl_window) return 0;
  // Releases the render thread only if it was acquired here, so a caller's own hold survives.
  const bool held = rt_held() != 0;
  if (!held) rt_acquire("window_size");
  psx_sdl_set_window_size(sdl_window, width, height);
  // Reads the size back because the window system may not grant the request; only an exact match
  // returns 1.
  int w = 0, h = 0;
  psx_sdl_window_size(sdl_window, &w, &h);
  if (!held) rt_release();
  return w == width && h == height ? 1 : 0;
}
