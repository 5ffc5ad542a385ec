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

// The widescreen renderer's debug record (the GPU state report prints it
// under these names).
struct WsDebugInfo {
  int32_t configured;         // the scaled-mode factor is not the identity
  int32_t active;             // configured and the frame not shown at 4:3
  int32_t game_mode;
  int32_t present_native_43;  // 0 in mode 0; the predicate; else the scene decision
  int32_t x_margin;
  int32_t activation_margin;
  int32_t squash[2];
  int32_t mode;
  int32_t nw_extra;  // both side extensions of a widened frame
  int32_t view_anchor;
  int32_t view_left, view_right, view_shift;
  int32_t view_padding[2];
  uint64_t cur_frame;
  uint32_t bg2d_generations;
  uint32_t last_tag_frame, last_3d_frame;
  uint32_t gte_verts;  // previous frame's GTE vertices
  uint32_t last_world3d_frame;
  uint32_t ovh_prims;  // previous frame's overhang count
  uint32_t last_ovh_frame;
  struct {
    int32_t configured, in_place, dense, ot_rank;
  } auto_ui;
  int32_t reserved0;
  uint64_t candidates, transforms;
  struct {
    uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
        queue_reject;
    uint32_t queue_highwater[3];
  } aspect_cone;
  int32_t reserved1;
  struct {
    uint64_t calls, identity_43;
    int32_t max_vanilla, max_widened;
  } terrain_angle;
  struct {
    int32_t veto, eval_frame, rects, last_short, full, short_;
    int32_t x[2];
    int32_t reveal, canon_pct, left_pct, right_pct;
    uint64_t evaluations, short_frames;
  } backdrop;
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
