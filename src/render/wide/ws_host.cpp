// The widescreen state the host frame reads: the native-wide extension of
// the frame, the displayed width and the debug record.
#include "render/wide/ws_host.h"

#include <cstring>

#include "render/wide/widescreen.h"
#include "render/wide/ws_backdrop_cover.h"
#include "render/wide/ws_evidence.h"
#include "render/wide/ws_state.h"

int g_ws_native_wide = 0;
uint32_t g_ws_anchor_addr = 0;
int g_ws_hud_sprt = 0;
int g_ws_engaged = 0;
int g_ws_projection_mode = -1;
int g_ws_adaptive_view = 0;
int g_ws_adaptive_max_num = 0;
int g_ws_adaptive_max_den = 0;

// The record is zeroed first, so a field not set below reads 0. With widescreen mode 0 the native
// 4:3 question is not asked and reported as 0.
void gpu_ws_get_debug(WsDebugInfo* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  out->mode_value = ws_mode;
  out->native43_scene = ws_mode == 0 ? 0 : ws_shown_native_43();
  out->nw_extra = ws_nw_extra();
  out->frame = ws_frame_now();
  out->last_tagged_frame = static_cast<uint32_t>(ws_last_tag_stamp);
  out->gte_verts_prev = static_cast<uint32_t>(ws_gte_prev_verts);
  out->ovh_prev = static_cast<uint32_t>(ws_ovh_prev);
  out->backdrop_recent = ws_bdx_recent_backdrop() ? 1 : 0;
}
// The offset is the extension on one side and the frame grows on both, so an offset of 53 gives
// 106 extra pixels.
int ws_nw_extra() { return 2 * ws_nw_offset(); }
int gpu_ws_display_width() { return ws_disp_w(); }
