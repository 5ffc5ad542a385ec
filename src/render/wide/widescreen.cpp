// The draw side of widescreen as the GPU's command handlers reach it. The
// HUD transforms live in ws_hud.cpp. Native-wide drawing, split-screen
// viewports and the background layer are not built yet: the side extension
// is 0, there is no split-screen target, culling is the plain drawing area.
#include "render/wide/widescreen.h"

#include <cstring>
#include <algorithm>

#include "render/wide/ws_evidence.h"
#include "render/wide/ws_links.h"
#include "render/wide/ws_scene.h"

uint32_t g_bg2d_host_base = 0;
uint32_t g_bg2d_host_size = 0;
uint32_t g_bg2d_host_generation = 0;
WsPrimitiveRole ws_primitive_roles[kWsPrimitiveRoles];

int ws_nw_configured_offset() { return 0; }

// The predicate is optional; when it is unset or answers 0, the presentation's own answer decides.
int ws_shown_native_43() {
  return (s_ws_native_scene_predicate && s_ws_native_scene_predicate()) || gpu_ws_present_native_43();
}
int ws_local_viewport_draw_target(int*) { return 0; }
void split_trace_note_draw_area() {}
void ws_nw_sync_target() {}
int ws_local_viewport_divider(int, int, int, int, uint16_t, int) { return 0; }

namespace {
// The GPU's drawing area, through the widescreen link.
struct DrawArea {
  int32_t left, top, right, bottom;
};
// Asks the GPU anew on each call, so a cull sees the drawing area in force at that moment. The
// corners are inclusive.
DrawArea area() {
  DrawArea a{};
  g_ws_gpu_link->draw_area(&a.left, &a.top, &a.right, &a.bottom);
  return a;
}
}  // namespace

// True when the triangle's bounding box lies wholly outside the drawing area. With an area of x 0
// to 319, a largest x of -1 or a smallest x of 320 is out, while touching 0 or 319 keeps it. A box
// that overlaps while the triangle itself misses is kept as well.
int draw_area_out_bbox(const int32_t xs[3], const int32_t ys[3]) {
  const DrawArea a = area();
  return *std::max_element(xs, xs + 3) < a.left || *std::min_element(xs, xs + 3) > a.right ||
         *std::max_element(ys, ys + 3) < a.top || *std::min_element(ys, ys + 3) > a.bottom;
}

// The rectangle's far edge x + w is exclusive but the area's right edge is inclusive, hence <= on
// one side and > on the other. For an area of x 0 to 319, x = -16 with w = 16 is out, x = 319 is
// in and x = 320 is out. An empty rectangle counts as out.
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

void ws_nw_backdrop_stretch_quad(int32_t*, int32_t*) {}
int ws_nw_radial_mask_transform(int32_t*, int32_t*) { return 0; }
int ws_expand_fullscreen_rect(int*, int*, int*, int*) { return 0; }

// True when the four points are the four corners of an upright rectangle, in any order. Each point
// has to lie on an extreme x and an extreme y and sets one bit for its corner: (0,0), (10,0),
// (0,10), (10,10) set 1, 2, 4 and 8, giving 15. A corner given twice leaves a bit unset, so the
// answer is 0, as it is for a quad without width or height.
int ws_axis_aligned_quad(const int32_t xs[4], const int32_t ys[4]) {
  const int32_t x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
  const int32_t y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
  if (x0 == x1 || y0 == y1) return 0;
  int corners = 0;
  for (int k = 0; k < 4; ++k) {
    if ((xs[k] != x0 && xs[k] != x1) || (ys[k] != y0 && ys[k] != y1)) return 0;
    corners |= 1 << ((xs[k] == x1 ? 1 : 0) | (ys[k] == y1 ? 2 : 0));
  }
  return corners == 15;
}

int native_wide_projective_draw() { return 0; }

// The walk (ws_ui_prepass.cpp) ranks nodes itself; the GPU's own
// ordering-table rank is kept by the GPU.
void gpu_ws_begin_linked_list() {}
void gpu_ws_end_linked_list() {}
void gpu_ws_restore_linked_list_rank(int32_t) {}

// Copies the state that a render pass may disturb into out. Putting it back takes two calls:
// ws_pass_scene_restore for everything but the primitive roles, and ws_pass_presentation_restore
// for the roles. A field added here needs its line in one of them, or it is saved and not put
// back.
void ws_pass_presentation_save(WsPassPresentation* out) {
  if (!out) return;
  std::memcpy(out->roles, ws_primitive_roles, sizeof ws_primitive_roles);
  out->bdx = ws_bdx;
  out->gte_frame = ws_gte_frame;
  // The arrays are copied by the record's size here and by the global's size on restore, so the
  // two have to be declared with equal sizes.
  std::memcpy(out->scene_latch, ws_scene_latch, sizeof out->scene_latch);
  out->gte_count = ws_gte_count;
  std::memcpy(out->scene_hold, s_ws_scene_hold, sizeof out->scene_hold);
  out->gte_prev_verts = ws_gte_prev_verts;
  out->last_gte_stamp = ws_last_gte_stamp;
  out->last_world3d_stamp = ws_last_world3d_stamp;
  out->sust_world3d_stamp = ws_sust_world3d_stamp;
  out->ovh_frame = ws_ovh_frame;
  out->ovh_count = ws_ovh_count;
  out->ovh_prev = ws_ovh_prev;
  out->last_ovh_stamp = ws_last_ovh_stamp;
  out->sust_ovh_stamp = ws_sust_ovh_stamp;
  std::memcpy(out->world_scale, ws_world_scale, sizeof out->world_scale);
  out->fmv_frame_cache = s_ws_fmv_frame_cache;
  out->fmv_cached = s_ws_fmv_cached;
}

void ws_pass_scene_restore(const WsPassPresentation* in) {
  if (!in) return;
  ws_bdx = in->bdx;
  ws_gte_frame = in->gte_frame;
  std::memcpy(ws_scene_latch, in->scene_latch, sizeof ws_scene_latch);
  ws_gte_count = in->gte_count;
  std::memcpy(s_ws_scene_hold, in->scene_hold, sizeof s_ws_scene_hold);
  ws_gte_prev_verts = in->gte_prev_verts;
  ws_last_gte_stamp = in->last_gte_stamp;
  ws_last_world3d_stamp = in->last_world3d_stamp;
  ws_sust_world3d_stamp = in->sust_world3d_stamp;
  ws_ovh_frame = in->ovh_frame;
  ws_ovh_count = in->ovh_count;
  ws_ovh_prev = in->ovh_prev;
  ws_last_ovh_stamp = in->last_ovh_stamp;
  ws_sust_ovh_stamp = in->sust_ovh_stamp;
  std::memcpy(ws_world_scale, in->world_scale, sizeof ws_world_scale);
  s_ws_fmv_frame_cache = in->fmv_frame_cache;
  s_ws_fmv_cached = in->fmv_cached;
}

// Restores the roles alone, so a caller can bring back the scene state and leave the current roles
// standing, or the reverse.
void ws_pass_presentation_restore(const WsPassPresentation* in) {
  if (in) std::memcpy(ws_primitive_roles, in->roles, sizeof ws_primitive_roles);
}
