// Seam: the multi-view renderer's local views, projection histories and the
// HUD and primitive tags are not built yet. No local-view scope is ever open,
// there is no projection history to empty, the native-scene predicate is
// kept but never asked, no view reveals anything beyond 4:3 and every tag is
// refused (0). The scene predicates and the session's switches are kept
// but asked by nothing; the automatic UI proportion has no configuration yet
// (off).
#include "render/wide/ws_mod.h"

namespace {
int (*s_native_scene_predicate)() = nullptr;
int (*s_world_scene_predicate)() = nullptr;
int (*s_retained_scene_predicate)() = nullptr;
int s_auto_ui_proportional = 0;
int s_local_view_only = 0;
int s_netplay_local_viewport = 0;
int s_netplay_local_slot = 0;
}  // namespace

void gpu_ws_set_auto_ui_proportional(int on) { s_auto_ui_proportional = on ? 1 : 0; }
int gpu_ws_auto_ui_proportional_configured() { return 0; }
void psx_mod_set_world_scene_predicate(int (*predicate)()) { s_world_scene_predicate = predicate; }
void psx_mod_set_retained_scene_predicate(int (*predicate)()) { s_retained_scene_predicate = predicate; }
void gpu_ws_set_local_view_only(int on) { s_local_view_only = on ? 1 : 0; }
int gpu_ws_local_view_only() { return s_local_view_only; }
void gpu_ws_set_netplay_local_viewport(int on, int local_slot) {
  s_netplay_local_viewport = on ? 1 : 0;
  s_netplay_local_slot = local_slot;
}

int psx_mod_local_view_scope() { return 0; }
void psx_projection_reset_session() {}
void gpu_ws_set_native_scene_predicate(int (*predicate)()) { s_native_scene_predicate = predicate; }

int32_t gpu_ws_configured_x_reveal() { return 0; }
int gpu_ws_set_manual_view_anchor(int, int) { return 0; }
int gpu_ws_tag_hud_primitive(int, int) { return 0; }
int gpu_ws_tag_hud_prim(int, int) { return 0; }
int gpu_ws_tag_hud_prim_projected(int, int) { return 0; }
int gpu_ws_set_gte_sxy_tracking(int) { return 0; }
int gpu_ws_gte_sxy_recent(int, int) { return 0; }
int gpu_ws_tag_screen_mask_quad(int) { return 0; }
int gpu_ws_tag_reveal_edge_quad(int, unsigned) { return 0; }
int gpu_ws_tag_radial_screen_mask_quad(int, float) { return 0; }
int gpu_ws_tag_world_primitive(int, int) { return 0; }
int gpu_ws_tag_feedback_rect(int) { return 0; }
int gpu_ws_set_adaptive_backdrop_preload(int) { return 0; }
