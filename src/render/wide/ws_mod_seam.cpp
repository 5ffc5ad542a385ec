// Seam: the multi-view renderer's local views, projection histories and the
// HUD and primitive tags are not built yet. No local-view scope is ever open,
// there is no projection history to empty, the native-scene predicate is
// kept but never asked, no view reveals anything beyond 4:3 and every tag is
// refused (0).
#include "render/wide/ws_mod.h"

namespace {
int (*s_native_scene_predicate)() = nullptr;
}  // namespace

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
