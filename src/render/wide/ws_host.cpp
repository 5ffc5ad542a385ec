// Seam: the widescreen renderer's frame bookkeeping is not built yet. Nothing
// is widened: no native-wide extension, no split screen, an empty debug
// record; the settings are plain state.
#include "render/wide/ws_host.h"

#include <cstring>

int g_ws_native_wide = 0;
uint32_t g_ws_anchor_addr = 0;
int g_ws_hud_sprt = 0;
int g_ws_engaged = 0;
int g_ws_projection_mode = -1;
int g_ws_adaptive_view = 0;
int g_ws_adaptive_max_num = 0;
int g_ws_adaptive_max_den = 0;

void gpu_ws_get_debug(WsDebugInfo* out) {
  if (out) std::memset(out, 0, sizeof *out);
}
int ws_nw_extra() { return 0; }
int gpu_ws_display_width() { return 0; }
int gpu_ws_netplay_local_viewport_width() { return 0; }
int gpu_ws_netplay_local_viewport_base_x() { return 0; }
int gpu_last_frame_vertical_split_screen() { return 0; }
