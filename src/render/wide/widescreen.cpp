// Seam: the draw side of widescreen is not built yet: no background layer, no
// tagged or wide packets. The transforms
// leave coordinates alone, culling is the plain drawing area and the
// axis-aligned test is the geometric one.
#include "render/wide/widescreen.h"

#include <cstring>
#include <algorithm>

#include "render/wide/ws_links.h"

uint32_t g_bg2d_host_base = 0;
uint32_t g_bg2d_host_size = 0;
WsPrimitiveRole ws_primitive_roles[kWsPrimitiveRoles];

int ws_nw_configured_offset() { return 0; }
int ws_local_viewport_draw_target(int*) { return 0; }
void split_trace_note_draw_area() {}
void ws_nw_sync_target() {}
int ws_local_viewport_divider(int, int, int, int, uint16_t, int) { return 0; }

namespace {
// The GPU's drawing area, through the widescreen link.
struct DrawArea {
  int32_t left, top, right, bottom;
};
DrawArea area() {
  DrawArea a{};
  g_ws_gpu_link->draw_area(&a.left, &a.top, &a.right, &a.bottom);
  return a;
}
}  // namespace

int draw_area_out_bbox(const int32_t xs[3], const int32_t ys[3]) {
  const DrawArea a = area();
  return *std::max_element(xs, xs + 3) < a.left || *std::min_element(xs, xs + 3) > a.right ||
         *std::max_element(ys, ys + 3) < a.top || *std::min_element(ys, ys + 3) > a.bottom;
}

int draw_area_out_rect(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return 1;
  const DrawArea a = area();
  return x + w <= a.left || x > a.right || y + h <= a.top || y > a.bottom;
}

void draw_area_host_x_bounds(int* left, int* right) {
  const DrawArea a = area();
  if (left) *left = a.left;
  if (right) *right = a.right;
}

void ws_auto_ui_transform_part(int32_t*, int32_t*) {}
void ws_auto_ui_transform_quad(int32_t*, int32_t*) {}
void ws_screen_transform_quad(int32_t*) {}
void ws_nw_backdrop_stretch_quad(int32_t*, int32_t*) {}
void ws_nw_hud_shift_vertices(int32_t*, int) {}
int ws_nw_hud_shift(int, int) { return 0; }
int ws_nw_radial_mask_transform(int32_t*, int32_t*) { return 0; }
int ws_expand_fullscreen_rect(int*, int*, int*, int*) { return 0; }
int ws_sprt_fixed_transform(int*, int*, int, int*) { return 0; }
int ws_tagged_anchor(int*) { return 0; }

int ws_axis_aligned_quad(const int32_t xs[4], const int32_t ys[4]) {
  // Vertices 0 1 / 2 3 as the quad commands order them, either orientation.
  const bool rows = ys[0] == ys[1] && ys[2] == ys[3] && xs[0] == xs[2] && xs[1] == xs[3];
  const bool cols = xs[0] == xs[1] && xs[2] == xs[3] && ys[0] == ys[2] && ys[1] == ys[3];
  return rows || cols;
}

int native_wide_projective_draw() { return 0; }

// Widescreen is off: no pre-pass runs, so there is nothing to prepare,
// validate or rank.
void gpu_ws_begin_linked_list() {}
void gpu_ws_end_linked_list() {}
void gpu_ws_prepass_linked_list(uint32_t) {}
void gpu_ws_restore_linked_list_rank(int32_t) {}
void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}

void ws_pass_presentation_save(WsPassPresentation* out) {
  if (out) std::memcpy(out->roles, ws_primitive_roles, sizeof ws_primitive_roles);
}

void ws_pass_presentation_restore(const WsPassPresentation* in) {
  if (in) std::memcpy(ws_primitive_roles, in->roles, sizeof ws_primitive_roles);
}
