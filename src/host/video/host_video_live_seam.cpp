// Seam: live changes of the video settings are not built yet. The current
// record is reported from the settings in force; nothing differs live, no
// change needs a restart (restart bits 0) and applying changes nothing.
#include "host/video/host_video_live.h"

#include "host/video/host_video_settings.h"
#include "host/video/video_applied.h"
#include "host/video/window_modes.h"

void psx_video_current(PsxHostVideoSettings* out) {
  if (!out) return;
  out->fullscreen = s_window_fullscreen.mode;
  out->frame_generation = g_frame_generation;
  out->renderer = g_video_renderer;
  out->internal_resolution = g_video_dynres ? -2 : g_video_internal_res;
  out->scale = g_video_scale;
  out->render_thread = g_render_thread;
  out->present_thread = g_present_thread;
  out->supersampling = g_video_ss_milli;
  out->vsync = g_video_vsync;
}

int32_t psx_host_video_live_changes(const PsxHostVideoSettings*, const PsxHostVideoSettings*) { return 0; }
int32_t psx_host_video_restart_bits(const PsxHostVideoSettings*, const PsxHostVideoSettings*) { return 0; }
int32_t psx_host_video_restart_bits_backend(const PsxHostVideoSettings*, const PsxHostVideoSettings*, int) {
  return 0;
}
int32_t psx_video_apply_live(const PsxHostVideoSettings*) { return 0; }

void psx_video_resolution_applied(int32_t* ir, int32_t* ss, int32_t* live_capable, int32_t* live_failed) {
  {
    std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
    if (ir) *ir = g_video_res_applied_ir;
    if (ss) *ss = g_video_res_applied_ss_milli;
  }
  if (live_capable) *live_capable = g_video_live_capable;
  if (live_failed) *live_failed = g_video_live_change_failed;
}
