#pragma once
// The one widescreen state: mode, display aspect and the squash derived from
// it, option switches, gates, and the lists of guest code sites at which the
// game's own culling is widened. Start-up fills it once before guest code
// runs; the projection refresh re-applies mode and aspect; mods and debug
// commands change single switches. Emulation thread only, no locks.
//
// Guest addresses are stored masked to 29 bits, so KSEG0, KSEG1 and KUSEG
// forms of one word are one entry; lookups mask the same way. The long site
// lists are sorted once for a binary search: the interpreter asks them for
// every executed instruction of interest.

#include <cstdint>

inline constexpr uint32_t kWsPhysMask = 0x1FFFFFFF;
inline constexpr int kWsSiteCap = 256;
inline constexpr int kWsSxyCap = 64;
inline constexpr int kWsSignedBoundCap = 64;
inline constexpr int kWsSmallListCap = 16;
inline constexpr int kWsImmCap = 8;
inline constexpr int kWsGateValues = 16;

// ---- Core fields ----
// 0 off, 1 scaled (GTE X-squash, stretched present), 2 native-wide.
extern int ws_mode;
extern int ws_cfg_num;
extern int ws_cfg_den;
// Horizontal squash ratio, reduced; equal values mean no squash.
extern int ws_xnum;
extern int ws_xden;
extern uint32_t ws_anchor_addr;
extern int ws_hud_sprt;
// >= 0: the x margin of every cull hook; negative: off.
extern int ws_margin_override;
extern int ws_cull_guard_pixels;
extern int ws_activation_guard_pixels;
extern int ws_clip_edge_width;
// -2 while adaptive backdrop preload is on, else 0.
extern int g_ws_bd_margin;

// ---- Option switches (0 or 1) ----
extern int ws_full_2d;
extern int ws_gte_game_mode_cfg;
extern int ws_auto_ui_squash;
extern int ws_auto_ui_in_place;
extern int ws_auto_ui_proportional;
extern int ws_clear_reveal;
extern int ws_precise_nclip_cfg;
extern int ws_nw_hud_corners;
extern int ws_nw_backdrop;
extern int ws_nw_flat_backdrop;
extern int ws_nw_phase_backdrop;
extern int ws_nw_textured_edges;
extern int g_ws_tex_edge_pct;
extern int ws_nw_hud_tag_rects;
extern int ws_local_viewport_native;
extern int ws_local_viewport_cfg;
extern int ws_local_viewport_slot;
extern int ws_local_view_only;
extern int ws_local_view_scope;
extern int ws_auto_cull_on_cfg;
extern int ws_auto_backdrop_on_cfg;
extern int ws_gte_sxy_tracking;

// ---- Further state ----
extern uint32_t ws_nw_left_hud_packet_lo;
extern uint32_t ws_nw_left_hud_packet_hi;
extern uint32_t ws_gameplay_state_addr;
extern int ws_gameplay_state_value_count;
extern uint32_t ws_gameplay_state_values[kWsGateValues];
extern uint32_t ws_local_viewport_state_addr;
extern int ws_local_viewport_state_value_count;
extern uint32_t ws_local_viewport_state_values[kWsGateValues];
extern int ws_cull_w_imms[kWsImmCap];
extern int ws_cull_w_n;
extern int ws_cull_h_imms[kWsImmCap];
extern int ws_cull_h_n;
extern int (*s_ws_world_scene_predicate)();
extern int (*s_ws_retained_scene_predicate)();
extern int (*s_ws_native_scene_predicate)();
// View anchor of the native-wide picture.
extern uint32_t ws_view_camera_addr;
extern uint32_t ws_view_min_addr;
extern uint32_t ws_view_max_addr;
extern uint32_t ws_view_active_addr;
extern int ws_view_manual;
extern int ws_view_bounds_override;
extern int ws_view_bounds_min;
extern int ws_view_bounds_max;
// The backdrop debug selection: rule (0 off), packet address range (29
// bits) and CLUT, and the last frame's match counts (all and tagged).
extern int g_dbg_mode;
extern uint32_t g_dbg_lo, g_dbg_hi;
extern uint16_t g_dbg_clut;
extern int g_dbg_matched, g_dbg_matched_tagged;
// The lowest and highest command source address drawn this frame (29 bits;
// 0 when none), kept by the backdrop lookup.
extern uint32_t g_bdg_src_lo, g_bdg_src_hi;
// The renderers' horizontal stretch of backdrop primitives on native-wide
// surfaces: the switch (on at start) and the percentage (0 or less: the
// wide width over the 4:3 width). Both renderers read them; debug commands
// set them.
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;
// Background streaming parameters (set by gpu_ws_bg2d_configure).
extern uint32_t ws_bg2d_layer_base;
extern uint32_t ws_bg2d_ring_base;
extern uint32_t ws_bg2d_map_size_addr;
extern uint32_t ws_bg2d_layer_stride_addr;
extern uint32_t ws_bg2d_ring_cols;
extern uint32_t ws_bg2d_layer_count;
extern uint32_t ws_bg2d_layer_struct_stride;
extern uint32_t ws_bg2d_packet_cap;
// Native-wide normal-clip rescues (debug command ws_nw).
extern uint64_t ws_nclip_rescues;

// ---- Site records of the linear lists ----
struct WsMaskedRejectSite {
  uint32_t address, expected, mask;
};
struct WsPackedXSite {
  uint32_t address, expected;
};
struct WsKeepSite {
  uint32_t address, expected;
  int result;
};
struct WsScaleSite {
  uint32_t address, expected;
  int operand_rt;
  int half_extent;
};
struct WsAngleSite {
  uint32_t address, expected;
};
struct WsSignedBoundSite {
  uint32_t address, expected;
};
struct WsNclipSite {
  uint32_t address, insn;
  int previous;
};
// Angle-site counters: calls, 4:3 identities, largest vanilla and widened.
struct WsAngleStats {
  uint64_t calls;
  uint64_t identities;
  int32_t max_vanilla;
  int32_t max_widened;
};
extern WsAngleStats ws_angle_stats;
extern WsMaskedRejectSite ws_masked_reject_sites[kWsSiteCap];
extern int ws_masked_reject_n;
extern WsPackedXSite ws_packed_x_sites[kWsSiteCap];
extern int ws_packed_x_n;
extern WsKeepSite ws_keep_sites[kWsSiteCap];
extern int ws_keep_n;
extern WsScaleSite ws_scale_sites[kWsSiteCap];
extern int ws_scale_n;
extern WsAngleSite ws_angle_sites[kWsSiteCap];
extern int ws_angle_n;
extern WsSignedBoundSite ws_signed_bound_sites[kWsSignedBoundCap];
extern int ws_signed_bound_n;
extern WsNclipSite ws_nclip_sites[kWsSiteCap];
extern int ws_nclip_n;
extern WsNclipSite ws_nclip_zero_sites[kWsSiteCap];
extern int ws_nclip_zero_n;

// ---- Mode and aspect ----
// Mode, aspect (<= 0 parts give 4:3), squash ratio, anchor and HUD sprite
// switch; then re-syncs the native-wide target.
void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode);

// ---- Switches ----
void gpu_ws_set_full_2d(int on);
void gpu_ws_set_gte_game_mode(int on);
void gpu_ws_set_auto_ui_in_place(int on);
void gpu_ws_set_auto_ui_squash(int on);
void gpu_ws_set_clear_reveal(int on);
void gpu_ws_set_precise_nclip(int on);
void gpu_ws_set_nw_hud_corners(int on);
void gpu_ws_set_nw_backdrop(int on);
void gpu_ws_set_nw_flat_backdrop(int on);
void gpu_ws_set_nw_phase_backdrop(int on);
void gpu_ws_set_nw_hud_tag_rects(int on);
void gpu_ws_set_local_viewport_native_wide(int on);
void gpu_ws_set_local_view_scope(int on);
// The configured automatic UI proportion (session start puts it back).
void gpu_ws_set_auto_ui_proportional_configured(int on);

// ---- Numbers and pairs ----
void gpu_ws_set_cull_guard_pixels(int pixels);
void gpu_ws_set_activation_guard_pixels(int pixels);
void gpu_ws_set_margin_override(int value);
void gpu_ws_set_nw_textured_edges(int on, int edge_scale);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
void gpu_ws_set_auto_hooks(int auto_screen_x, int auto_backdrop);
void psx_mod_set_native_wide_near_clip(int on);
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_struct_stride, uint32_t packet_cap);

// ---- Site lists (the caller keeps its arrays; every setter copies) ----
int gpu_ws_set_cull_screen_x_sites(const uint32_t* addrs, int n);
int gpu_ws_set_slti_lower_cull_sites(const uint32_t* addrs, int n);
int gpu_ws_set_bias_lower_cull_sites(const uint32_t* addrs, int n);
int gpu_ws_set_negsub_cull_sites(const uint32_t* addrs, int n);
int gpu_ws_set_vxrange_cull_sites(const uint32_t* addrs, int n);
int gpu_ws_set_depth_cull_sites(const uint32_t* addrs, int n);
int gpu_ws_set_plane_nx_sites(const uint32_t* addrs, int n);
int gpu_ws_set_xclip_load_sites(const uint32_t* addrs, int n);
int gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int bias_n, const uint32_t* slti, int slti_n,
                                   const uint32_t* range, int range_n);
int gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int bltz_n, const uint32_t* bgez, int bgez_n,
                                 const uint32_t* keep, int keep_n);
int gpu_ws_set_clip_edge_x_load_sites(const uint32_t* addrs, int n, int width);
// More than 256 masked-reject sites is refused whole with a message (0);
// otherwise the stored count.
int gpu_ws_set_masked_reject_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* masks,
                                   unsigned n);
int gpu_ws_set_packed_x_sites(const uint32_t* addrs, const uint32_t* expected, int n);
int gpu_ws_set_cull_keep_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* results, int n);
int gpu_ws_set_cull_scale_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* operands,
                                const uint32_t* half_extents, int n);
int gpu_ws_set_angle_sites(const uint32_t* addrs, const uint32_t* expected, int n);
int gpu_ws_set_signed_x_bound_sites(const uint32_t* addrs, const uint32_t* expected, int n);
void psx_ws_set_backdrop_sites(const uint32_t* addrs, int n);
void gpu_ws_set_local_viewport_width_sites(const uint32_t* addrs, int n);
void gpu_ws_set_cull_imms(const uint32_t* w, int w_n, const uint32_t* h, int h_n);
// The native-wide normal-clip rescue sites of the mod interface: a call that
// breaks their rules is refused whole with a message (0), 1 when stored.
int psx_mod_set_native_wide_nclip_sites(const uint32_t* addrs, const uint32_t* insns, int n);
int psx_mod_set_native_wide_nclip_zero_sites(const uint32_t* addrs, const uint32_t* insns, int n);
int psx_mod_set_native_wide_nclip_previous_site(uint32_t addr, uint32_t insn);
uint64_t gpu_ws_native_wide_nclip_rescues();

// The x margin M: pixels added on each side of every widened cull test; 0
// when widening does not apply to the current frame.
int32_t psx_ws_x_margin();

// ---- Gates ----
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int n);
void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int n);
void gpu_ws_set_view_anchor(uint32_t camera, uint32_t min, uint32_t max, uint32_t active);
void gpu_ws_set_view_bounds_override(int on, int min, int max);

// ---- Queries ----
int psx_ws_is_cull_screen_x_site(uint32_t address);
int psx_ws_is_cull_bias_site(uint32_t address);
int psx_ws_is_cull_slti_site(uint32_t address);
int psx_ws_is_cull_range_site(uint32_t address);
int psx_ws_is_cull_bias_lower_site(uint32_t address);
int psx_ws_is_cull_slti_lower_site(uint32_t address);
int psx_ws_is_cull_negsub_site(uint32_t address);
int psx_ws_is_cull_vxrange_site(uint32_t address);
int psx_ws_is_cull_depth_site(uint32_t address);
int psx_ws_is_cull_plane_nx_site(uint32_t address);
int psx_ws_is_cull_xclip_load_site(uint32_t address);
int psx_ws_is_cull_bltz_site(uint32_t address);
int psx_ws_is_cull_bgez_site(uint32_t address);
int psx_ws_is_cull_branch_keep_site(uint32_t address);
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t address);
int psx_ws_is_signed_x_bound_site(uint32_t address, uint32_t insn);
int psx_ws_is_backdrop_site(uint32_t address);
int psx_ws_is_local_viewport_width_site(uint32_t address);
int psx_ws_is_cull_w_imm(int v);
int psx_ws_clip_edge_width();
int psx_ws_auto_cull_on();
int gpu_ws_precise_nclip_enabled();
// True when any sorted interpreter list holds a site (the interpreter's fast
// exit when no widescreen site is configured).
int psx_ws_any_interp_site();

// The native-wide side extension E on each side for the displayed width W:
// 0 unless mode 2 is wider than 4:3.
int ws_side_extension(int display_width);

// Back to the initial state (tests, and a fresh configuration).
void ws_state_reset();
// The current frame number (low 32 bits of the host frame counter).
uint32_t ws_frame_now();

// The 4 KiB pages of guest code that hold an interpreter site of any list:
// the interpreter steps their instructions through the widescreen step (and
// its fast runner leaves them alone). Rebuilt by every site setter.
inline constexpr uint32_t kWsSitePageWords = (0x20000000u >> 12) / 64u;
extern uint64_t g_ws_site_pages[kWsSitePageWords];
extern int g_ws_site_pages_any;
// With the automatic hooks configured every page is such a page while
// widescreen is on (their rules look at code anywhere).
extern int g_ws_auto_hooks_any;
extern int ws_mode;
inline bool ws_interp_site_page(uint32_t pc) {
  if (!g_ws_site_pages_any) return false;
  if (g_ws_auto_hooks_any && ws_mode != 0) return true;
  const uint32_t page = (pc & 0x1FFFFFFFu) >> 12;
  return (g_ws_site_pages[page >> 6] >> (page & 63u)) & 1u;
}
// Marks the page of one address (the aspect-cone and SXY lists, kept in
// their own file, mark theirs through it) / rebuilds all marks.
void ws_site_page_mark(uint32_t address);
void ws_site_pages_rebuild();
