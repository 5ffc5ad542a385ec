#pragma once
// Widescreen and multi-view rendering as the GPU's command handlers reach it:
// settings and state the GPU reads, the primitive-role table it probes, and
// the vertex and rectangle transforms and culls it calls by name. The
// transforms change coordinates in place and never draw.

#include <cstdint>

#include "widescreen/ws_backdrop_cover.h"

// 0 off, 1 scaled, 2 native-wide.
extern int ws_mode;
// Horizontal scale; a scale is active when they differ.
extern int ws_xnum;
extern int ws_xden;
// Anchor HUD sprites by the third of the screen they lie in while scaled.
extern int ws_hud_sprt;
// Clear revealed margins when the display is switched off.
extern int ws_clear_reveal;
// The background layer arena configured by the widescreen code.
extern uint32_t g_bg2d_host_base;
extern uint32_t g_bg2d_host_size;
// Advances whenever the layer arena's contents are rebuilt.
extern uint32_t g_bg2d_host_generation;
// The precise near-clip option of the widescreen configuration.
extern int ws_precise_nclip_cfg;

// What mods say a packet is: a HUD element anchored left (-1 as 255),
// centre (0) or right (1), and world geometry (the wide flag of a packet
// drawn at 16-bit x in native-wide mode). Live for 2 frames after the tag.
struct WsPrimitiveRole {
  uint32_t key;
  uint32_t frame;
  uint8_t hud;
  uint8_t world;
};
inline constexpr int kWsPrimitiveRoles = 4096;
extern WsPrimitiveRole ws_primitive_roles[kWsPrimitiveRoles];

// The scene is presented 4:3 when either answers true; the predicate is
// optional (null when none is installed).
int gpu_ws_present_native_43();
extern int (*s_ws_native_scene_predicate)();
// True in native-wide mode when the scene is wide.
int ws_native_wide_active();
// The frame is shown at native 4:3 (the native-scene predicate or the scene
// decision says so).
int ws_shown_native_43();
// The native-wide margin width configured (0 when not applicable).
int ws_nw_configured_offset();
// The side extension of this frame: the configured one when the frame is
// widened (native-wide mode, wide scene), else 0.
int ws_nw_offset();
// The width the frame is presented at: the display width plus both sides.
int ws_nw_present_width();
// 1 when the frame is widened and the drawing area draws into the wide
// surface (a split-screen target, the displayed area or a listed framebuffer).
int ws_nw_area_draws_wide();
// 1 and the base of the wide surface the drawing area draws into.
int ws_nw_wide_target_x(int* out_x);
// 1 and the display x when the drawing area overlaps the displayed picture.
int ws_display_viewport_draw_target(int* out_x);

// Whether the current drawing goes to a split-screen viewport; its x.
int ws_local_viewport_draw_target(int* out_x);
// The per-frame presentation state a render pass must find unchanged at the
// start of every run: the primitive tag tables, and the scene evidence of
// the presented frame (backdrop coverage, GTE and overhang stamps, the scene
// latch and hold, the world scale and the FMV cache), so re-running the
// game's drawing for another view decides the scene as the frame did.
struct WsPassPresentation {
  WsPrimitiveRole roles[kWsPrimitiveRoles];
  WsBdx bdx;
  int32_t gte_frame;
  uint32_t scene_latch[4];
  int32_t gte_count;
  uint32_t scene_hold[4];
  int32_t gte_prev_verts;
  int32_t last_gte_stamp;
  int32_t last_world3d_stamp;
  int32_t sust_world3d_stamp;
  int32_t ovh_frame;
  int32_t ovh_count;
  int32_t ovh_prev;
  int32_t last_ovh_stamp;
  int32_t sust_ovh_stamp;
  int32_t world_scale[2];
  int32_t fmv_frame_cache;
  int32_t fmv_cached;
};
// Saves the primitive roles, every tag table, the UI prepass result and the
// scene evidence; the restore puts back the roles, the tag tables and the
// prepass, the scene transfer the evidence.
void ws_pass_presentation_save(WsPassPresentation* out);
void ws_pass_presentation_restore(const WsPassPresentation* in);
void ws_pass_scene_restore(const WsPassPresentation* in);
// Re-selects the native-wide view and target surface of the renderer.
void ws_nw_sync_target();
// Nonzero when the primitive is the split-screen divider (the caller draws it).
int ws_local_viewport_divider(int x0, int y0, int x1, int y1, uint16_t colour, int semi);

// Culling against the drawing area, widened in native-wide mode. An empty
// rectangle is always out.
int draw_area_out_bbox(const int32_t xs[3], const int32_t ys[3]);
int draw_area_out_rect(int x, int y, int w, int h);
void draw_area_host_x_bounds(int* left, int* right);

// Vertex and rectangle transforms. The automatic UI transforms return 1
// when they changed the primitive.
int ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
int ws_auto_ui_transform_part(int32_t xs[3], int32_t ys[3]);
int ws_auto_ui_transform_quad(int32_t xs[4], int32_t ys[4]);
// The x shift of a projected HUD element anchored at a.
int ws_projected_hud_shift(int a);
// The edge a box at x, w wide belongs to on a W-wide screen: 0, W / 2 or W.
int ws_ui_anchor_for_bounds(int x, int w, int W);
// The displayed width the HUD transforms measure against (320 when the
// display reports none) and the local base x.
int ws_disp_w();
int ws_local_base();
// The copy of a shared UI element being drawn (-1 none, 0 left, 1 right).
extern int ws_shared_ui_copy;
extern uint64_t ws_auto_ui_transform_count;
extern uint64_t ws_auto_ui_candidate_count;
void ws_screen_transform_quad(int32_t xs[4]);
// Stretches a full-screen backdrop quad over the side areas; 1 when it did.
int ws_nw_backdrop_stretch_quad(int32_t xs[4], int32_t ys[4]);
void ws_nw_hud_shift_vertices(int32_t* xs, int count);
// The x shift for a rectangle at x, w wide.
int ws_nw_hud_shift(int x, int w);
// Nonzero when it took the quad.
int ws_nw_radial_mask_transform(int32_t xs[4], int32_t ys[4]);
// Nonzero when it widened the rectangle.
int ws_expand_fullscreen_rect(int* x, int* y, int* w, int* h);
// The new width of a fixed-size sprite (0 unchanged; negative drops it);
// the height through out_h.
int ws_sprt_fixed_transform(int* x, int* y, int size, int* out_h);
// Nonzero when the packet has a tagged anchor.
int ws_tagged_anchor(int* out_anchor);
// The quad is an axis-aligned rectangle: its vertices occupy the four
// corners of their bounding box, which has width and height.
int ws_axis_aligned_quad(const int32_t xs[4], const int32_t ys[4]);
// Draws the current textured polygon through the projective path; nonzero
// when it drew it.
int native_wide_projective_draw();

// ---- Linked-list DMA: the per-list preparation of the wide UI grouping ----
// Reset the ordering-table rank before a list runs / after it ends or is
// cancelled.
void gpu_ws_begin_linked_list();
void gpu_ws_end_linked_list();
// Walks the whole list at `address` before it runs.
void gpu_ws_prepass_linked_list(uint32_t address);
// Sets the ordering-table rank after a snapshot load.
void gpu_ws_restore_linked_list_rank(int32_t rank);
// Checks a header / a node's words against the pre-pass and drops the
// pre-pass results on a mismatch.
void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t node_words);
