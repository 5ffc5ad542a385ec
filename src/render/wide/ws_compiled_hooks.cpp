// Seam: widescreen widening is not built yet, so the x margin is 0 and every
// hook gives its unwidened result: the input unchanged, the plain result of a
// keep site, the plain truth of a masked reject, no sprite tagged.
#include "render/wide/ws_compiled_hooks.h"

int32_t psx_ws_backdrop_x(int32_t x) { return x; }
int32_t psx_ws_x_margin() { return 0; }
void psx_ws_sprite_tag(CPUState*) {}
int32_t psx_ws_backdrop_value(int32_t value, int32_t) { return value; }
int32_t psx_ws_player_x_bound(int32_t value, uint32_t) { return value; }
int32_t psx_ws_depth_bound(int32_t z) { return z; }
int32_t psx_ws_plane_nx(int32_t nx) { return nx; }
int32_t psx_ws_xclip_bound(int32_t bound) { return bound; }
int32_t psx_ws_cull_keep_result(int32_t plain, int32_t) { return plain; }
int32_t psx_ws_aspect_cone_result(uint32_t, int32_t status, int32_t, int32_t, int32_t, int32_t) {
  return status;
}
int32_t psx_ws_angle_widen(uint32_t limit) { return static_cast<int32_t>(limit); }
int32_t psx_ws_screen_x_bound(int32_t value, uint32_t) { return value; }
int32_t psx_ws_masked_reject(int32_t value, int32_t) { return value != 0 ? 1 : 0; }
int32_t psx_ws_nclip_branch(uint32_t, uint32_t, int32_t, int32_t taken) { return taken; }
int32_t psx_ws_cull_scale(int32_t value, int32_t) { return value; }
