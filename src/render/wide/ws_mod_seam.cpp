// Seam: the multi-view renderer's local views and the HUD and primitive tags
// are not built yet. No local-view scope is ever open and every tag is
// refused (0). Projection histories live with the render transactions. The
// widescreen switches and predicates live with the widescreen state.
#include "render/wide/ws_mod.h"

#include "render/wide/ws_state.h"

int psx_mod_local_view_scope() { return ws_local_view_scope; }

int gpu_ws_set_manual_view_anchor(int, int) { return 0; }
int gpu_ws_tag_hud_primitive(int, int) { return 0; }
int gpu_ws_tag_hud_prim(int, int) { return 0; }
int gpu_ws_tag_hud_prim_projected(int, int) { return 0; }
int gpu_ws_tag_screen_mask_quad(int) { return 0; }
int gpu_ws_tag_reveal_edge_quad(int, unsigned) { return 0; }
int gpu_ws_tag_radial_screen_mask_quad(int, float) { return 0; }
int gpu_ws_tag_world_primitive(int, int) { return 0; }
int gpu_ws_tag_feedback_rect(int) { return 0; }
