// The draw side of widescreen as the GPU's command handlers reach it. The
// HUD transforms live in ws_hud.cpp. Native-wide drawing: the side extension
// O of a widened frame, the renderer's wide surface and target, the widened
// drawing limits, and the side areas filled by stretching full-screen fills
// and backdrops. With a split-screen layout the local half is the picture
// (local_viewport.cpp).
#include "widescreen/widescreen.h"

#include <cmath>
#include <cstring>
#include <algorithm>

#include "widescreen/local_viewport.h"
#include "widescreen/ws_evidence.h"
#include "widescreen/ws_links.h"
#include "widescreen/ws_scene.h"
#include "widescreen/ws_state.h"
#include "widescreen/ws_tags.h"
#include "widescreen/ws_ui_prepass.h"
#include "widescreen/ws_view.h"

uint32_t g_bg2d_host_base = 0;
uint32_t g_bg2d_host_size = 0;
uint32_t g_bg2d_host_generation = 0;
WsPrimitiveRole ws_primitive_roles[kWsPrimitiveRoles];

int ws_shown_native_43() {
  return (s_ws_native_scene_predicate && s_ws_native_scene_predicate()) || gpu_ws_present_native_43();
}

namespace {
// The GPU's drawing area, through the widescreen link.
struct DrawArea {
  // right and bottom are the last column and row inside the area, as the culls below assume.
  int32_t left, top, right, bottom;
};
DrawArea area() {
  DrawArea a{};
  g_ws_gpu_link->draw_area(&a.left, &a.top, &a.right, &a.bottom);
  return a;
}
WsDisplayFacts display() {
  WsDisplayFacts f{};
  g_ws_gpu_link->display(&f);
  return f;
}
int display_height() {
  const int h = display().height;
  // A display that reports no height is measured as 240 lines.
  return h > 0 ? h : 240;
}

bool widened() { return ws_mode == 2 && ws_native_wide_active(); }

// n / d rounded half away from zero (d > 0).
int64_t rdiv(int64_t n, int64_t d) {
  // Integer division truncates toward zero, so the half takes the sign of n: 5 / 2 gives 3 and -5
  // / 2 gives -3.
  const int64_t h = n >= 0 ? d / 2 : -(d / 2);
  return (n + h) / d;
}

// Whether the drawing area draws into the wide surface: a split-screen
// target, the displayed picture or a framebuffer the game showed.
bool area_targets_wide_surface(const DrawArea& a) {
  int x = 0;
  if (ws_local_viewport_draw_target(&x) || ws_display_viewport_draw_target(&x)) return true;
  int32_t fb[4];
  const int n = ws_gpu_framebuffers(fb);
  // A listed framebuffer is matched by its left x alone; the area's rows play no part.
  for (int i = 0; i < n; ++i)
    if (fb[i] == a.left) return true;
  return false;
}

// The horizontal drawing limits: the area's own, or widened by the side
// extensions (and the packet's view shift) when the area draws wide.
void x_limits(const DrawArea& a, int* left, int* right) {
  *left = a.left;
  *right = a.right;
  const int O = ws_nw_offset();
  if (O < 1 || !area_targets_wide_surface(a)) return;
  // A view shift widens one side only. With left 0, D 320 and O 53, a shift of 10 gives limits -63
  // to 372, and a shift of -10 gives -53 to 382. The min and max keep the result from being
  // narrower than the area itself.
  const WsView v = ws_view_packet();
  const int D = ws_disp_w();
  *left = std::min(a.left, a.left - O - std::max(v.shift, 0));
  *right = std::max(a.right, a.left + D + O - std::min(v.shift, 0) - 1);
}
}  // namespace

int ws_nw_configured_offset() {
  if (ws_mode != 2) return 0;
  int base = 0, local_w = 0, widened_w = 0, extension = 0;
  // A split-screen layout brings its own extension, which takes precedence over the configured
  // aspect ratio.
  if (ws_local_viewport_layout(&base, &local_w, &widened_w, &extension)) return extension;
  const int64_t num = ws_cfg_num, den = ws_cfg_den;
  // Ratios no wider than 4:3 need no side areas. This also returns on a zero denominator before
  // the division below.
  if (num * 3 <= den * 4 || den <= 0) return 0;
  const int64_t W = ws_disp_w();
  // Half the extra width of W * (num / den) / (4 / 3), rounded to nearest by the added 4 * den.
  // For 16:9 and W = 320: (12 * 320 + 36) / 72 = 53.
  return static_cast<int>(((3 * num - 4 * den) * W + 4 * den) / (8 * den));
}

int ws_nw_offset() { return widened() ? ws_nw_configured_offset() : 0; }

int ws_nw_present_width() {
  const int w = ws_disp_w();
  return w + 2 * ws_nw_offset();
}

int ws_display_viewport_draw_target(int* out_x) {
  const WsDisplayFacts d = display();
  const DrawArea a = area();
  if (!d.enabled || d.depth24 || d.width <= 0 || d.height <= 0) return 0;
  // The area counts as soon as it overlaps the displayed rectangle on both axes; it need not lie
  // inside it.
  if (a.right < d.area_x || a.left >= d.area_x + d.width || a.bottom < d.area_y || a.top >= d.area_y + d.height)
    return 0;
  if (out_x) *out_x = d.area_x;
  return 1;
}

void ws_nw_sync_target() {
  const int O = ws_nw_offset();
  // Without side areas the wide view is cleared and its target switched off, so state from an
  // earlier widened frame does not linger.
  if (O < 1) {
    ws_gpu_wide_set_view(0, 0, 0, 0);
    ws_gpu_wide_disable_target();
    return;
  }
  int base = 0, local_w = 0, widened_w = 0, extension = 0;
  const bool laid_out = ws_local_viewport_layout(&base, &local_w, &widened_w, &extension) != 0;
  ws_gpu_wide_configure(laid_out ? widened_w : ws_disp_w() + 2 * O, O);
  int x = 0;
  // The order of choice is split-screen target, displayed picture, then listed framebuffer.
  // ws_nw_wide_target_x follows the same order and must be kept in step, or it would report a
  // different surface from the one selected here.
  if (ws_local_viewport_draw_target(&x) || ws_display_viewport_draw_target(&x)) {
    ws_gpu_wide_set_target(x);
    return;
  }
  const DrawArea a = area();
  int32_t fb[4];
  const int n = ws_gpu_framebuffers(fb);
  for (int i = 0; i < n; ++i) {
    if (fb[i] == a.left) {
      ws_gpu_wide_set_target(a.left);
      return;
    }
  }
  ws_gpu_wide_disable_target();
}

int ws_nw_wide_target_x(int* out_x) {
  if (ws_nw_offset() < 1) return 0;
  int x = 0;
  // Whichever call answers first leaves its base in x; the framebuffer list is consulted when
  // neither does.
  if (!ws_local_viewport_draw_target(&x) && !ws_display_viewport_draw_target(&x)) {
    const DrawArea a = area();
    int32_t fb[4];
    const int n = ws_gpu_framebuffers(fb);
    bool listed = false;
    for (int i = 0; i < n; ++i) listed = listed || fb[i] == a.left;
    if (!listed) return 0;
    x = a.left;
  }
  if (out_x) *out_x = x;
  return 1;
}

int ws_nw_area_draws_wide() { return ws_nw_offset() > 0 && area_targets_wide_surface(area()) ? 1 : 0; }

int draw_area_out_bbox(const int32_t xs[3], const int32_t ys[3]) {
  const DrawArea a = area();
  int left = 0, right = 0;
  x_limits(a, &left, &right);
  // A triangle that merely touches a limit is kept, since the limits are inclusive. Only the
  // horizontal limits are widened; top and bottom are the area's own.
  return *std::max_element(xs, xs + 3) < left || *std::min_element(xs, xs + 3) > right ||
         *std::max_element(ys, ys + 3) < a.top || *std::min_element(ys, ys + 3) > a.bottom;
}

int draw_area_out_rect(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return 1;
  const DrawArea a = area();
  int left = 0, right = 0;
  x_limits(a, &left, &right);
  // The sums are taken in 64 bits so that a large x + w or y + h cannot wrap and cull a visible
  // rectangle.
  return static_cast<int64_t>(x) + w - 1 < left || x > right || static_cast<int64_t>(y) + h <= a.top ||
         y > a.bottom;
}

void draw_area_host_x_bounds(int* left, int* right) {
  const DrawArea a = area();
  int l = 0, r = 0;
  x_limits(a, &l, &r);
  if (left) *left = l;
  if (right) *right = r;
}

int ws_expand_fullscreen_rect(int* x, int* y, int* w, int* h) {
  const int O = ws_nw_offset();
  if (O < 1 || !x || !y || !w || !h) return 0;
  const int B = ws_local_base(), W = ws_disp_w(), H = display_height();
  // The rectangle must cover the whole displayed picture, from B to B + W and from row 0 to H;
  // anything smaller keeps its place. With O = 53, x 0 and width 320 become -53 and 426.
  if (*x > B || static_cast<int64_t>(*x) + *w < B + W || *y > 0 || static_cast<int64_t>(*y) + *h < H) return 0;
  *x -= O;
  *w += 2 * O;
  return 1;
}

int ws_nw_backdrop_stretch_quad(int32_t xs[4], int32_t ys[4]) {
  const int O = ws_nw_offset();
  // Quads for which an explicit HUD anchor is reported are left alone, as they are placed by that
  // anchor instead.
  if (!ws_nw_backdrop || O < 1 || ws_explicit_hud_anchor_ex(nullptr, nullptr)) return 0;
  const int B = ws_local_base(), W = ws_disp_w();
  const int32_t x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
  const int32_t y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
  // The quad may fall up to 24 pixels short of either side of the picture, but must be at least 64
  // high to count as a backdrop.
  if (x0 > B + 24 || x1 < B + W - 24 || static_cast<int64_t>(y1) - y0 < 64) return 0;
  for (int k = 0; k < 4; ++k) {
    // Each vertex must lie within 24 pixels of its bounding box's edge on both axes, that is near
    // a corner, which refuses diamonds and strongly slanted shapes.
    const bool near_side = xs[k] - x0 <= 24 || x1 - xs[k] <= 24;
    const bool near_edge = ys[k] - y0 <= 24 || y1 - ys[k] <= 24;
    if (!near_side || !near_edge) return 0;
  }
  const int64_t c = B + W / 2;
  // Scales x about the picture's centre and leaves y alone. With B = 0, W = 320 and O = 53, x = 0
  // becomes 160 - 213 = -53 and x = 320 becomes 373, so the quad reaches both widened edges.
  for (int k = 0; k < 4; ++k) xs[k] = static_cast<int32_t>(c + rdiv((xs[k] - c) * (W + 2 * O), W));
  return 1;
}

int ws_nw_radial_mask_transform(int32_t xs[4], int32_t ys[4]) {
  if (!widened() || psx_ws_x_margin() <= 0) return 0;
  float k = 0.0f;
  if (!ws_radial_mask_scale(&k)) return 0;
  const WsDisplayFacts d = display();
  const int W = ws_disp_w();
  // A scale outside 1 to 64 leaves the vertices unchanged, yet the function still returns 1 and
  // the caller treats the quad as taken.
  if (W > 0 && d.height >= 0 && std::isfinite(k) && k >= 1.0f && k <= 64.0f) {
    const double hc = (d.height > 0 ? d.height : 240) / 2.0, wc = W / 2.0;
    for (int i = 0; i < 4; ++i) {
      // Both axes grow by the same factor about the screen's centre, so a round mask stays round:
      // with W = 320 and k = 2, x = 100 becomes 40.
      xs[i] = static_cast<int32_t>(std::llround((xs[i] - wc) * k + wc));
      ys[i] = static_cast<int32_t>(std::llround((ys[i] - hc) * k + hc));
    }
  }
  return 1;
}

int ws_axis_aligned_quad(const int32_t xs[4], const int32_t ys[4]) {
  const int32_t x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
  const int32_t y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
  // A quad without width or height would make its corners coincide, so it is refused before they
  // are counted.
  if (x0 == x1 || y0 == y1) return 0;
  int corners = 0;
  for (int k = 0; k < 4; ++k) {
    if ((xs[k] != x0 && xs[k] != x1) || (ys[k] != y0 && ys[k] != y1)) return 0;
    // Each vertex sets the bit of the corner it occupies. Two vertices on one corner leave another
    // bit clear, so 15 means that all four corners are taken once.
    corners |= 1 << ((xs[k] == x1 ? 1 : 0) | (ys[k] == y1 ? 2 : 0));
  }
  return corners == 15;
}

// The GPU's ordering-table rank counts the empty nodes of the running
// linked-list transfer as the walk (ws_ui_prepass.cpp) ranked them: none
// before a transfer starts and after it ends, the walker's own count after a
// snapshot load in the middle of one.
void gpu_ws_begin_linked_list() { ws_gpu_set_ot_rank(-1); }
void gpu_ws_end_linked_list() { ws_gpu_set_ot_rank(-1); }
void gpu_ws_restore_linked_list_rank(int32_t rank) { ws_gpu_set_ot_rank(rank); }

void ws_pass_presentation_save(WsPassPresentation* out) {
  if (!out) return;
  std::memcpy(out->roles, ws_primitive_roles, sizeof ws_primitive_roles);
  // The tag tables and the UI prepass keep their copies themselves.
  ws_tags_checkpoint_save();
  ws_ui_prepass_checkpoint_save();
  // Each value copied from here on has its counterpart in ws_pass_scene_restore. A value added to
  // one must be added to the other, or a second run would start from what the first one left
  // behind.
  out->bdx = ws_bdx;
  out->gte_frame = ws_gte_frame;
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

void ws_pass_presentation_restore(const WsPassPresentation* in) {
  if (!in) return;
  std::memcpy(ws_primitive_roles, in->roles, sizeof ws_primitive_roles);
  // Neither checkpoint call receives `in`: the tag tables and the prepass come back from the
  // copies made during ws_pass_presentation_save, so a save must have run before.
  ws_tags_checkpoint_restore();
  ws_ui_prepass_checkpoint_restore();
}
