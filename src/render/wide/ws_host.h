#pragma once
// Widescreen state and queries that the host frame's presentation and the
// session's video settings read and set.

#include <cstdint>

// Configuration and state: native-wide mode, the anchor address, the HUD
// sprite squash, whether widescreen is running and its projection mode (-1
// unknown), the adaptive view with its upper aspect limit.
extern int g_ws_native_wide;
extern uint32_t g_ws_anchor_addr;
extern int g_ws_hud_sprt;
extern int g_ws_engaged;
extern int g_ws_projection_mode;
extern int g_ws_adaptive_view;
extern int g_ws_adaptive_max_num;
extern int g_ws_adaptive_max_den;

// The widescreen renderer's debug record.
struct WsDebugInfo {
  int32_t mode_value;
  int32_t native43_scene;
  int32_t nw_extra;
  uint64_t frame;
  uint64_t last_tagged_frame;
  uint32_t gte_verts_prev;
  uint32_t ovh_prev;
  int32_t backdrop_recent;
};
void gpu_ws_get_debug(WsDebugInfo* out);
// Total extra width of this frame in native-wide mode.
int ws_nw_extra();
// Displayed width including the native-wide extension and local viewports.
int gpu_ws_display_width();
// The local split-screen viewport of a match: its width (0 when not split)
// and VRAM x.
int gpu_ws_netplay_local_viewport_width();
int gpu_ws_netplay_local_viewport_base_x();
// The last frame drew left and right halves.
int gpu_last_frame_vertical_split_screen();
