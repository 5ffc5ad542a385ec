// HUD transforms: the game's 2D interface was placed for a 4:3 screen. In
// scaled mode the world is squeezed by s = ws_xnum / ws_xden, so HUD pieces
// are squeezed toward the edge (or centre) they belong to, keeping their
// distance from it; in native-wide mode they are moved outward by the side
// extension. The GPU's command handlers call these after decoding a
// primitive and before drawing it.
#include <algorithm>
#include <cmath>

#include "widescreen/local_viewport.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_links.h"
#include "widescreen/ws_state.h"
#include "widescreen/ws_tags.h"
#include "widescreen/ws_ui_prepass.h"

// Only 0 and 1 select a copy and move the primitive in auto_ui; -1 leaves it where the transform
// put it.
int ws_shared_ui_copy = -1;
uint64_t ws_auto_ui_transform_count = 0;
uint64_t ws_auto_ui_candidate_count = 0;

namespace {

// n / d rounded half away from zero.
int32_t rdiv(int64_t n, int64_t d) {
  // The half takes the sign of n because integer division truncates toward zero: 7 / 2 becomes (7
  // + 1) / 2 = 4 and -7 / 2 becomes (-7 - 1) / 2 = -4. d must be positive.
  const int64_t h = n >= 0 ? d / 2 : -(d / 2);
  return static_cast<int32_t>((n + h) / d);
}
// Squeezes x toward a, which itself stays put: at 3/4 with a = 320, x = 300 lies 20 to the left
// and lands 15 to the left, at 305.
int32_t scale_to(int32_t x, int32_t a) { return a + rdiv(static_cast<int64_t>(x - a) * ws_xnum, ws_xden); }
int32_t scaled_len(int32_t w) {
  // The floor of 1 keeps a thin piece from vanishing: at 1/4 a width of 1 would round to 0.
  return std::max<int32_t>(1, static_cast<int32_t>((static_cast<int64_t>(w) * ws_xnum + ws_xden / 2) / ws_xden));
}
// Also keeps a zero or negative denominator away from the divisions in scale_to and scaled_len.
bool scaled() { return ws_xnum != ws_xden && ws_xden > 0; }

WsDisplayFacts display() {
  WsDisplayFacts f{};
  g_ws_gpu_link->display(&f);
  return f;
}
int display_height() {
  const int h = display().height;
  return h > 0 ? h : 240;
}

// The sign of a picks the left edge, the right edge or, for 0, the centre of the local picture: 0,
// 320 and 160 for a 320-wide picture at base 0.
int32_t anchor_point(int a) {
  const int B = ws_local_base(), W = ws_disp_w();
  return a < 0 ? B : a > 0 ? B + W : B + W / 2;
}

bool widened_native_wide() { return ws_mode == 2 && ws_native_wide_active(); }

// The side extension of the frame: O when it is widened, else 0.
int frame_offset() { return widened_native_wide() ? std::max(0, ws_nw_configured_offset()) : 0; }

// Only kRect comes with a size; kPart and kQuad pass null for w and h, so every access to them
// must stay behind a kRect test.
enum Kind { kRect, kPart, kQuad };

// The automatic UI transform of one primitive: n vertices (for a rectangle
// its left-top corner, with *w and *h its size). 1 when it changed it.
int auto_ui(Kind kind, int32_t* xs, int32_t* ys, int n, int32_t* w, int32_t* h) {
  int anchor = 0, projected = 0;
  // An explicit HUD anchor of a mod.
  if (scaled() && !ws_shown_native_43() && ws_explicit_hud_anchor_ex(&anchor, &projected)) {
    const int32_t A = anchor_point(anchor);
    if (projected) {
      // A projected anchor moves the whole primitive by one shift and keeps its size; the other
      // branch squeezes each vertex toward the anchor.
      const int shift = ws_projected_hud_shift(A);
      for (int k = 0; k < n; ++k) xs[k] += shift;
    } else {
      for (int k = 0; k < n; ++k) xs[k] = scale_to(xs[k], A);
      if (kind == kRect) *w = scaled_len(*w);
    }
    return 1;
  }
  // ws_nw_hud_shift and ws_nw_hud_shift_vertices move explicitly anchored primitives in a widened
  // native-wide frame, so changing them here would apply a second movement.
  if (widened_native_wide() && ws_explicit_hud_anchor_ex(nullptr, nullptr)) return 0;
  if (psx_ws_prim_is_tagged()) return 0;
  // Without squashing or without a prepass there is no item to move the
  // primitive with, and nothing below changes it (this runs for every quad
  // drawn).
  if (!ws_auto_ui_squash || ws_ui_prepass_count == 0) return 0;
  const int B = ws_local_base(), W = ws_disp_w(), H = display_height();
  const bool boxy = kind == kRect || (kind == kQuad && ws_axis_aligned_quad(xs, ys));
  if (boxy) {
    int32_t left, right, top, bottom;
    if (kind == kRect) {
      left = xs[0], right = xs[0] + *w, top = ys[0], bottom = ys[0] + *h;
    } else {
      left = *std::min_element(xs, xs + n), right = *std::max_element(xs, xs + n);
      top = *std::min_element(ys, ys + n), bottom = *std::max_element(ys, ys + n);
    }
    if (left <= B && right >= B + W && top <= 0 && bottom >= H) return 0;
    // Large boxes count as backdrops or panels and stay unsqueezed. On a 320x240 picture the
    // limits are 160 and 60, so a 200x80 box is left alone while a 200x40 strip can still be
    // transformed.
    if (right - left > W / 2 && bottom - top > H / 4) return 0;
  }
  const WsUiRecord* item = ws_auto_ui_item();
  if (!item) return 0;
  const int32_t gx = item->anchor_x, gy = item->anchor_y;
  double D = 1.0;
  const double s = static_cast<double>(ws_xnum) / ws_xden;
  if (ws_auto_ui_proportional && ws_mode != 2 && ws_xden > 0) {
    // Below s = 3/4 the proportional setting shrinks both axes by a further D, so pieces do not
    // become too narrow for their height. At s = 1/2, P is 0.667 and D about 0.816, which scales x
    // by about 0.408 and y by 0.816.
    const double P = 1.3333333333333333 * s;
    if (P < 1.0) D = std::sqrt(P);
  }
  if (D == 1.0) {
    for (int k = 0; k < n; ++k) xs[k] = gx + rdiv(static_cast<int64_t>(xs[k] - gx) * ws_xnum, ws_xden);
    if (kind == kRect) *w = scaled_len(*w);
  } else {
    auto tx = [&](int32_t x) { return gx + static_cast<int32_t>(std::lround((x - gx) * s * D)); };
    auto ty = [&](int32_t y) { return gy + static_cast<int32_t>(std::lround((y - gy) * D)); };
    if (kind == kRect) {
      // Both edges are transformed and the size is taken from their difference, so rectangles of
      // one item that share an edge still share it after rounding.
      const int32_t l = tx(xs[0]), r = tx(xs[0] + *w), t = ty(ys[0]), b = ty(ys[0] + *h);
      xs[0] = l, ys[0] = t;
      *w = std::max(1, r - l);
      *h = std::max(1, b - t);
    } else {
      for (int k = 0; k < n; ++k) xs[k] = tx(xs[k]), ys[k] = ty(ys[k]);
    }
  }
  if (ws_shared_ui_copy == 0 || ws_shared_ui_copy == 1) {
    int V;
    if ((kind == kRect && D == 1.0) || (kind == kQuad && boxy)) {
      V = W;
    } else {
      V = display().width;
      if (V <= 0) V = 320;
    }
    // Moves the piece from the picture's centre to the centre of its half: with V = 320, copy 0
    // shifts by 80 - 160 = -80 and copy 1 by 240 - 160 = +80.
    const int shift = (ws_shared_ui_copy == 1 ? 3 * V / 4 : V / 4) - V / 2;
    for (int k = 0; k < n; ++k) xs[k] += shift;
  }
  // Counts item transforms only; the explicit-anchor path above returns 1 without reaching this.
  ++ws_auto_ui_transform_count;
  return 1;
}

}  // namespace

// Gives the local viewport's own width when a layout is in force, not its widened width. The
// fallback of 320 keeps the HUD arithmetic usable while the display reports a width of 0.
int ws_disp_w() {
  int base = 0, local_w = 0, widened_w = 0, extension = 0;
  if (ws_local_viewport_layout(&base, &local_w, &widened_w, &extension)) return local_w;
  const int w = display().width;
  return w > 0 ? w : 320;
}

int ws_local_base() {
  int base = 0, local_w = 0, widened_w = 0, extension = 0;
  return ws_local_viewport_layout(&base, &local_w, &widened_w, &extension) ? base : 0;
}

int ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
  return auto_ui(kRect, x, y, 1, w, h);
}
int ws_auto_ui_transform_part(int32_t xs[3], int32_t ys[3]) { return auto_ui(kPart, xs, ys, 3, nullptr, nullptr); }
int ws_auto_ui_transform_quad(int32_t xs[4], int32_t ys[4]) { return auto_ui(kQuad, xs, ys, 4, nullptr, nullptr); }

int ws_projected_hud_shift(int a) {
  int w0 = display().width;
  const int32_t cx = w0 > 0 ? w0 / 2 : 160;
  // The difference between how far the squeeze moves the anchor and how far it moves the centre,
  // about (a - cx) * (1 - s). At 3/4 and width 320, a = 320 gives 80 - 40 = 40, a = 0 gives -40
  // and the centre gives 0.
  return (a - rdiv(static_cast<int64_t>(a) * ws_xnum, ws_xden)) -
         (cx - rdiv(static_cast<int64_t>(cx) * ws_xnum, ws_xden));
}

// Returns the width to draw, or 0 when no rule applied. The first match wins: the primitive's tag,
// then the automatic UI transform, then the general HUD sprite squash. Only the automatic
// transform can change y and the height.
int ws_sprt_fixed_transform(int* x, int* y, int size, int* out_h) {
  if (!scaled() || (ws_mode != 0 && ws_shown_native_43())) return 0;
  int anchor = 0;
  if (ws_tagged_anchor(&anchor)) {
    *x = scale_to(*x, anchor);
    return scaled_len(size);
  }
  // Works on copies so the caller's values stay intact when the transform declines; without out_h
  // the sprite is taken as square.
  int32_t rx = *x, ry = *y, rw = size, rh = out_h ? *out_h : size;
  if (ws_auto_ui_transform_rect(&rx, &ry, &rw, &rh)) {
    *x = rx;
    *y = ry;
    if (out_h) *out_h = rh;
    return rw;
  }
  if (ws_hud_sprt) {
    // The anchor is chosen in viewport-relative coordinates, so the base is subtracted for the
    // query and added back to the result.
    const int32_t A = ws_local_base() + ws_ui_anchor_for_bounds(*x - ws_local_base(), size, ws_disp_w());
    *x = scale_to(*x, A);
    return scaled_len(size);
  }
  return 0;
}

void ws_screen_transform_quad(int32_t xs[4]) {
  if (!scaled()) return;
  const WsTag* t = ws_screen_tag();
  if (!t) return;
  // A non-empty source range is stretched between its two squeezed ends; an empty one falls back
  // to a plain squeeze, which also avoids dividing by zero. At 3/4, source 100 to 220 with
  // destination anchors 0 and 320 becomes 75 to 245, and x = 160 stays at 160.
  if (t->stretch_src_left < t->stretch_src_right) {
    const int32_t sl = t->stretch_src_left, sr = t->stretch_src_right;
    const int32_t l = scale_to(sl, t->stretch_dst_left), r = scale_to(sr, t->stretch_dst_right);
    for (int k = 0; k < 4; ++k) xs[k] = l + rdiv(static_cast<int64_t>(r - l) * (xs[k] - sl), sr - sl);
  } else {
    for (int k = 0; k < 4; ++k) xs[k] = scale_to(xs[k], t->value);
  }
}

// Returns the outward shift for a piece spanning x to x + w. The order matters: a role decides
// first, then an explicit anchor, and only then the guess from packet address and position.
int ws_nw_hud_shift(int x, int w) {
  if (!widened_native_wide()) return 0;
  int hud = 0, world = 0;
  const bool role = ws_current_role(&hud, &world);
  if (g_bg2d_host_size != 0 && role && world) return 0;
  const int O = ws_nw_configured_offset();
  if (O < 1) return 0;
  if (role && (hud == 1 || hud == -1)) return hud * O;  // no view shift yet
  int anchor = 0;
  if (ws_explicit_hud_anchor_ex(&anchor, nullptr)) return anchor < 0 ? -frame_offset() : anchor > 0 ? frame_offset() : 0;
  int32_t source;
  const uint32_t* words;
  int count;
  ws_gpu_command(&source, &words, &count);
  const uint32_t src = static_cast<uint32_t>(source) & kWsPhysMask;
  // The raw source is compared with -1 because the masked value could pass for a real address. The
  // range is half-open, and lo >= hi switches it off.
  const bool in_range = source != -1 && ws_nw_left_hud_packet_lo < ws_nw_left_hud_packet_hi &&
                        src >= ws_nw_left_hud_packet_lo && src < ws_nw_left_hud_packet_hi;
  if (in_range || ws_nw_hud_corners) {
    if (ws_anchor_addr != 0 && !ws_nw_hud_tag_rects && psx_ws_prim_is_tagged()) return 0;
    const int B = ws_local_base(), W = ws_disp_w();
    // c is six times the piece's centre, so the thirds of the picture are tested without
    // fractions. For W = 320 the limits are 640 and 1280: with w = 40, x = 20 gives 240 and moves
    // left, x = 140 gives 960 and stays, x = 280 gives 1800 and moves right.
    const int64_t c = 6LL * (x - B) + 3LL * w;
    return c < 2 * W ? -O : c > 4 * W ? O : 0;
  }
  return 0;
}

void ws_nw_hud_shift_vertices(int32_t* xs, int count) {
  if (!widened_native_wide()) return;
  int anchor = 0;
  int shift = 0;
  if (ws_explicit_hud_anchor_ex(&anchor, nullptr)) {
    shift = anchor < 0 ? -frame_offset() : anchor > 0 ? frame_offset() : 0;
  } else if (ws_anchor_addr == 0) {
    // Needs at least one vertex. The position guess uses the bounding range, and one shift for all
    // vertices keeps the shape; with ws_anchor_addr set and no explicit anchor nothing moves.
    const int32_t lo = *std::min_element(xs, xs + count), hi = *std::max_element(xs, xs + count);
    shift = ws_nw_hud_shift(lo, hi - lo);
  }
  for (int k = 0; k < count; ++k) xs[k] += shift;
}
