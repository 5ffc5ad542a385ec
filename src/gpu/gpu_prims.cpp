// GP0 primitives: polygons (triangles and quads), lines and rectangles, and
// the vertex decoder shared by every drawing command.
#include <algorithm>
#include <cstdlib>

#include "core/mod_memory.h"
#include "core/memory.h"
#include "exec/gte.h"
#include "exec/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_links.h"
#include "gpu/gpu_render.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_bg2d.h"
#include "widescreen/ws_tags.h"

// Shaded-quad capture (diagnostic): armed by the debug tools.
int32_t sq_cap_armed = 0;
int32_t sq_cap_count = 0;
SqCapRecord sq_cap_buf[32];

namespace {

// x scaled by the widescreen scale about the anchor, halves moving away
// from the anchor.
int32_t scale_x_about(int32_t anchor, int32_t x) {
  const int64_t d = static_cast<int64_t>(x - anchor) * ws_xnum;
  const int64_t half = (x - anchor) < 0 ? -(ws_xden / 2) : ws_xden / 2;
  return anchor + static_cast<int32_t>((d + half) / ws_xden);
}

bool wide_scene() {
  return ws_mode == 2 && !(s_ws_native_scene_predicate && s_ws_native_scene_predicate()) &&
         !gpu_ws_present_native_43();
}

// A packet of the background layer arena (drawn at 16-bit x).
bool bg_arena_packet() { return ws_bg2d_arena_packet(gp0_cmd_source_addr) != 0; }

// A packet whose primitive role carries the wide flag (native-wide, wide scene).
bool wide_role_packet() {
  if (gp0_cmd_source_addr == -1 || !wide_scene()) return false;
  const uint32_t key = psx_gpu_packet_key(static_cast<uint32_t>(gp0_cmd_source_addr) - 4);
  if (key == 0) return false;
  const uint32_t frame = gpu_frame_counter();
  for (uint32_t k = 0; k < 4; ++k) {
    const WsPrimitiveRole& r = ws_primitive_roles[(key / 4 + k) % kWsPrimitiveRoles];
    if (r.key == key && frame - r.frame <= 2) return r.world != 0;
  }
  return false;
}

bool wide_packet() {
  if (g_bg2d_host_size == 0) return false;
  if (bg_arena_packet()) return true;
  return wide_role_packet();
}

uint16_t tex_page_from_env() {
  return static_cast<uint16_t>(texpage_x | texpage_y << 4 | semi_transparency << 5 |
                               texpage_colors << 7);
}

void store_page_attribute(uint32_t page) {
  texpage_x = static_cast<int32_t>(page & 15);
  texpage_y = static_cast<int32_t>((page >> 4) & 1);
  semi_transparency = static_cast<int32_t>((page >> 5) & 3);
  texpage_colors = static_cast<int32_t>((page >> 7) & 3);
}

void set_modulation(uint32_t word) {
  gr_set_color_modulation(static_cast<int>(word & 0xFF), static_cast<int>((word >> 8) & 0xFF),
                          static_cast<int>((word >> 16) & 0xFF), static_cast<int>((word >> 24) & 1));
}

void set_semi(uint32_t word) {
  gr_set_semi_transparency(static_cast<int>((word >> 25) & 1), semi_transparency);
}

bool quad_culled(const int32_t* xs, const int32_t* ys) {
  int left = draw_area_left, right = draw_area_right;
  draw_area_host_x_bounds(&left, &right);
  return *std::max_element(xs, xs + 4) < left || *std::min_element(xs, xs + 4) > right ||
         *std::max_element(ys, ys + 4) < draw_area_top ||
         *std::min_element(ys, ys + 4) > draw_area_bottom;
}

// Everything a polygon command carries, decoded.
struct Polygon {
  uint32_t opcode;
  bool textured, shaded, quad;
  int n;
  int word[4];  // index of each vertex word in the command buffer
  int32_t x[4], y[4];
  int u[4], v[4];
  uint32_t colour24[4];
  int clut_x, clut_y, page;
};

Polygon decode_polygon(uint32_t opcode) {
  Polygon p{};
  p.opcode = opcode;
  p.textured = opcode & 0x04;
  p.shaded = opcode & 0x10;
  p.quad = opcode & 0x08;
  p.n = p.quad ? 4 : 3;
  const int stride = 1 + (p.textured ? 1 : 0) + (p.shaded ? 1 : 0);
  for (int k = 0; k < p.n; ++k) {
    p.word[k] = 1 + k * stride;
    parse_vertex(gp0_cmd_buf[p.word[k]], &p.x[k], &p.y[k]);
    p.colour24[k] = (k == 0 || !p.shaded ? gp0_cmd_buf[0] : gp0_cmd_buf[p.word[k] - 1]) & 0xFFFFFF;
    if (p.textured) {
      const uint32_t t = gp0_cmd_buf[p.word[k] + 1];
      p.u[k] = static_cast<int>(t & 0xFF);
      p.v[k] = static_cast<int>((t >> 8) & 0xFF);
    }
  }
  if (p.textured) {
    const uint32_t t0 = gp0_cmd_buf[p.word[0] + 1];
    const uint32_t t1 = gp0_cmd_buf[p.word[1] + 1];
    p.clut_x = static_cast<int>(((t0 >> 16) & 0x3F) * 16);
    p.clut_y = static_cast<int>((t0 >> 22) & 0x1FF);
    p.page = static_cast<int>((t1 >> 16) & 0x1FF);
  }
  return p;
}

// Draws triangle (a, b, c) of the polygon (vertex numbers).
void draw_triangle(const Polygon& p, int a, int b, int c) {
  const int32_t xs[3] = {p.x[a], p.x[b], p.x[c]};
  const int32_t ys[3] = {p.y[a], p.y[b], p.y[c]};
  prepare_precise_triangle(p.word[a], p.word[b], p.word[c], xs, ys);
  if (p.textured) prepare_texture_triangle(p.word[a], p.word[b], p.word[c]);
  if (!p.textured && !p.shaded) {
    gr_draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], gpu_color15(p.colour24[0]));
  } else if (!p.textured) {
    gr_draw_gouraud_triangle(xs[0], ys[0], gpu_color15(p.colour24[a]), xs[1], ys[1],
                             gpu_color15(p.colour24[b]), xs[2], ys[2], gpu_color15(p.colour24[c]));
  } else if (!p.shaded) {
    gr_draw_textured_triangle(xs[0], ys[0], p.u[a], p.v[a], xs[1], ys[1], p.u[b], p.v[b], xs[2],
                              ys[2], p.u[c], p.v[c], p.clut_x, p.clut_y, p.page);
  } else {
    gr_draw_shaded_textured_triangle(xs[0], ys[0], p.u[a], p.v[a], p.colour24[a], xs[1], ys[1],
                                     p.u[b], p.v[b], p.colour24[b], xs[2], ys[2], p.u[c], p.v[c],
                                     p.colour24[c], p.clut_x, p.clut_y, p.page,
                                     static_cast<int>((gp0_cmd_buf[0] >> 24) & 1));
  }
}

// Flat quad drawn as one rectangle when semi-transparent and axis-aligned,
// so no pixel along the diagonal is blended twice.
bool flat_quad_as_rect(const Polygon& p) {
  if (!(gp0_cmd_buf[0] & (1u << 25)) || !ws_axis_aligned_quad(p.x, p.y)) return false;
  const int32_t x0 = *std::min_element(p.x, p.x + 4), x1 = *std::max_element(p.x, p.x + 4);
  const int32_t y0 = *std::min_element(p.y, p.y + 4), y1 = *std::max_element(p.y, p.y + 4);
  if (x1 - x0 <= 0 || y1 - y0 <= 0) return false;
  gr_draw_flat_rect(x0, y0, x1 - x0, y1 - y0, gpu_color15(p.colour24[0]));
  return true;
}

// Textured quad drawn as a rectangle when it is an axis-aligned sprite whose
// texture follows the same axes; mirrored sprites keep their orientation.
bool textured_quad_as_rect(const Polygon& p) {
  const bool rect = p.y[0] == p.y[1] && p.y[2] == p.y[3] && p.x[0] == p.x[2] && p.x[1] == p.x[3];
  const bool axes = p.u[0] == p.u[2] && p.u[1] == p.u[3] && p.v[0] == p.v[1] && p.v[2] == p.v[3];
  if (!rect || !axes) return false;
  if ((gte_geometry_correction_enabled() || gpu_texture_correction_enabled()) &&
      gp0_cmd_source_addr != -1) {
    int precise = 0;
    for (int k = 0; k < 4; ++k) {
      const int32_t w = p.word[k];
      if (pgxp_probe_precise_vertex(static_cast<uint32_t>(gp0_cmd_source_addr + 4 * w),
                                    gp0_cmd_buf[w], p.x[k], p.y[k]) == 2)
        ++precise;
    }
    if (precise == 4) {
      pgxp_note_rect_bypass(1);
      return false;
    }
    if (precise > 0) pgxp_note_rect_bypass(0);
  }
  const int x = std::min(p.x[0], p.x[1]), y = std::min(p.y[0], p.y[2]);
  const int w = std::abs(p.x[1] - p.x[0]), h = std::abs(p.y[2] - p.y[0]);
  if (w == 0 || h == 0) return false;
  const int left_col = p.x[0] <= p.x[1] ? 0 : 1;  // vertex column at x
  const int top_row = p.y[0] <= p.y[2] ? 0 : 2;   // vertex row at y
  const int near_v = top_row + left_col, far_v = (2 - top_row) + (1 - left_col);
  const int u = p.u[near_v], v = p.v[near_v], fu = p.u[far_v], fv = p.v[far_v];
  if (fu - u == w && fv - v == h)
    gr_draw_textured_rect(x, y, w, h, u, v, p.clut_x, p.clut_y, p.page);
  else
    gr_draw_textured_rect_scaled(x, y, w, h, u, v, fu, fv, p.clut_x, p.clut_y, p.page);
  return true;
}

void capture_shaded_quad(const Polygon& p) {
  if (!sq_cap_armed || sq_cap_count >= 32) return;
  SqCapRecord& r = sq_cap_buf[sq_cap_count++];
  for (int k = 0; k < 4; ++k) {
    r.x[k] = p.x[k];
    r.y[k] = p.y[k];
    r.colour[k] = gp0_cmd_buf[2 * k] & 0xFFFFFF;
  }
}

// A shaded textured triangle of a mod's texture bank: only OpenGL draws it.
void draw_bank_triangle(const Polygon& p, uint32_t bank) {
  if (gr_backend() != 1) return;
  if (!g_gpu_links.gl->gl_renderer_select_texture_bank(static_cast<int>(bank))) return;
  const int32_t xs[3] = {p.x[0], p.x[1], p.x[2]}, ys[3] = {p.y[0], p.y[1], p.y[2]};
  prepare_precise_triangle(p.word[0], p.word[1], p.word[2], xs, ys);
  prepare_texture_triangle(p.word[0], p.word[1], p.word[2]);
  float weights[3], pos[6];
  if (g_gpu_links.mod->mod_texture_packet_precision(static_cast<uint32_t>(gp0_cmd_source_addr), weights, pos)) {
    int32_t fx[6];
    for (int i = 0; i < 3; ++i) {
      fx[2 * i] = static_cast<int32_t>((pos[2 * i] + draw_offset_x) * 65536.0f);
      fx[2 * i + 1] = static_cast<int32_t>((pos[2 * i + 1] + draw_offset_y) * 65536.0f);
    }
    gr_set_precise_triangle(1, fx[0], fx[1], fx[2], fx[3], fx[4], fx[5]);
    gr_set_perspective_triangle(1, weights[0], weights[1], weights[2]);
  }
  gr_draw_shaded_textured_triangle(xs[0], ys[0], p.u[0], p.v[0], p.colour24[0], xs[1], ys[1],
                                   p.u[1], p.v[1], p.colour24[1], xs[2], ys[2], p.u[2], p.v[2],
                                   p.colour24[2], p.clut_x, p.clut_y, p.page,
                                   static_cast<int>((gp0_cmd_buf[0] >> 24) & 1));
  g_gpu_links.gl->gl_renderer_select_texture_bank(0);
}

// A flat quad in a widened frame that a mod tagged as a screen mask
// (letterbox bar, curtain) or as a revealed edge is continued into the side
// areas by rectangles of its colour; the quad is drawn afterwards as usual.
// Coordinates are screen coordinates (before the drawing offset). The side
// rectangles lie outside the drawing area, so VRAM is not changed.
void flat_quad_side_fills(const Polygon& p, bool mask) {
  const int reveal = mask ? 0 : ws_nw_reveal_edges(5);
  if ((!mask && reveal == 0) || !ws_nw_area_draws_wide()) return;
  const int O = ws_nw_offset(), B = ws_local_base(), W = ws_disp_w();
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  const int H = info.height > 0 ? info.height : 240;
  const int32_t x0 = *std::min_element(p.x, p.x + 4), x1 = *std::max_element(p.x, p.x + 4);
  const int32_t y0 = *std::min_element(p.y, p.y + 4), y1 = *std::max_element(p.y, p.y + 4);
  if (y1 <= y0) return;
  const bool full_height = y0 <= 0 && y1 >= H, full_width = x0 <= B && x1 >= B + W;
  bool left = false, right = false;
  if (mask) {
    if (!full_height && !full_width) return;
    left = true;
    right = true;
  } else {
    if (!ws_axis_aligned_quad(p.x, p.y) || (full_height && full_width)) return;
    left = (reveal & 1) != 0;
    right = (reveal & 2) != 0;
  }
  const uint16_t colour = gpu_color15(p.colour24[0]);
  if (left && x0 <= B && x0 > B - O)
    gr_draw_flat_rect(B - O + draw_offset_x, y0 + draw_offset_y, x0 - (B - O), y1 - y0, colour);
  if (right && x1 >= B + W && x1 < B + W + O)
    gr_draw_flat_rect(x1 + draw_offset_x, y0 + draw_offset_y, B + W + O - x1, y1 - y0, colour);
}

void quad_widescreen_steps(Polygon& p) {
  switch (p.opcode & 0xFC) {
    case 0x28:
      if (!ws_nw_radial_mask_transform(p.x, p.y)) {
        ws_auto_ui_transform_quad(p.x, p.y);
        ws_screen_transform_quad(p.x);
        ws_nw_backdrop_stretch_quad(p.x, p.y);
        ws_nw_hud_shift_vertices(p.x, 4);
      } else {
        ws_screen_transform_quad(p.x);
      }
      break;
    case 0x2C: {
      int anchor = 0;
      if (ws_tagged_anchor(&anchor) && ws_xden != 0)
        for (int k = 0; k < 4; ++k) p.x[k] = scale_x_about(anchor, p.x[k]);
      ws_auto_ui_transform_quad(p.x, p.y);
      ws_nw_backdrop_stretch_quad(p.x, p.y);
      ws_nw_hud_shift_vertices(p.x, 4);
      break;
    }
    case 0x38:
      if (!ws_nw_radial_mask_transform(p.x, p.y)) {
        ws_screen_transform_quad(p.x);
        ws_auto_ui_transform_quad(p.x, p.y);
        ws_nw_backdrop_stretch_quad(p.x, p.y);
        ws_nw_hud_shift_vertices(p.x, 4);
      }
      break;
    default:  // 3C
      ws_screen_transform_quad(p.x);
      ws_auto_ui_transform_quad(p.x, p.y);
      ws_nw_hud_shift_vertices(p.x, 4);
      break;
  }
}

// Fixed-size sprite: the transform's width (nominal kept for 0 or the
// nominal size); false when the sprite is dropped.
bool fixed_size(int size, int* x, int* y, int* w, int* h) {
  *w = size;
  *h = size;
  const int r = ws_sprt_fixed_transform(x, y, size, h);
  if (r < 0 || *h < 1) return false;
  if (r > 0) *w = r;
  return true;
}

void draw_textured_fixed(int x, int y, int w, int h, int size, int u, int v, int cx, int cy) {
  if (w == size && h == size)
    gr_draw_textured_rect(x, y, size, size, u, v, cx, cy, tex_page_from_env());
  else
    gr_draw_textured_rect_scaled(x, y, w, h, u, v, u + size, v + size, cx, cy,
                                 tex_page_from_env());
}

// The widescreen HUD scaling of a textured rectangle at raw x, w wide: the
// drawn width (the texture extent stays w), x moved in place. A tagged
// anchor scales it about that anchor; else the automatic UI transform
// squeezes it toward its group's anchor; otherwise, with HUD sprite
// anchoring on, about the left edge, the centre or the right edge of the
// screen by the third its centre lies in, so that a corner HUD keeps to its
// corner.
int hud_scaled_rect(int32_t* x, int32_t* y, int w, int* h) {
  if (ws_xnum == ws_xden || ws_xden == 0 || w <= 0) return w;
  if (ws_mode != 0 && ws_shown_native_43()) return w;
  int anchor = 0;
  if (!ws_tagged_anchor(&anchor)) {
    int32_t rw = w, rh = *h;
    if (ws_auto_ui_transform_rect(x, y, &rw, &rh)) {
      *h = rh;
      return rw;
    }
    if (!ws_hud_sprt) return w;
    anchor = ws_local_base() + ws_ui_anchor_for_bounds(*x - ws_local_base(), w, ws_disp_w());
  }
  *x = scale_x_about(anchor, *x);
  return std::max(1, static_cast<int>((static_cast<int64_t>(w) * ws_xnum + ws_xden / 2) / ws_xden));
}

// A tagged textured rectangle in a widened frame (VRAM coordinates): a
// black reveal rectangle clears the side margins of the wide surface over
// its rows; a repeated strip is continued into the side areas by copies of
// itself (at most 128 copies, else none), cut to the sides.
void textured_rect_sides(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y) {
  if (ws_mode != 2) return;
  int target = 0;
  if (h > 0 && ws_reveal_clear_rect() && ws_nw_wide_target_x(&target)) {
    const int first = std::max(y, static_cast<int>(draw_area_top));
    const int last = std::min(y + h - 1, static_cast<int>(draw_area_bottom));
    if (last >= first) gr_wide_clear_margins(target, first, last - first + 1, 0, 3);
  }
  int G = 0;
  if (!ws_repeat_rect_period(&G) || !ws_nw_area_draws_wide()) return;
  const int O = ws_nw_offset(), D = ws_disp_w(), left = draw_area_left;
  if (draw_area_right - draw_area_left + 1 != D) return;
  if (G < 1 || G > 4096 || x < -8192 || x > 8192 || w < 1 || w > 256 || u + w > 256 || D < 1 || D > 1024 ||
      left > 1023 || O > 2048)
    return;
  const auto floor_div = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  // Copy k covers [x + k G, x + k G + w); the copies reaching into [s0, s1).
  const auto reaching = [&](int64_t s0, int64_t s1, int64_t* k0, int64_t* k1) {
    *k0 = floor_div(s0 - w - x, G) + 1;
    *k1 = -floor_div(-(s1 - x), G) - 1;
  };
  int64_t l0, l1, r0, r1;
  reaching(static_cast<int64_t>(left) - O, left, &l0, &l1);
  reaching(static_cast<int64_t>(left) + D, static_cast<int64_t>(left) + D + O, &r0, &r1);
  const int64_t nl = std::max<int64_t>(0, l1 - l0 + 1), nr = std::max<int64_t>(0, r1 - r0 + 1);
  const int64_t shared = (nl && nr) ? std::max<int64_t>(0, std::min(l1, r1) - std::max(l0, r0) + 1) : 0;
  if (nl + nr - shared > 128) return;
  const int sides[2][2] = {{left - O, left}, {left + D, left + D + O}};
  int pieces = 0;
  for (int64_t k = std::min(l0, r0); k <= std::max(l1, r1); ++k) {
    if (!((k >= l0 && k <= l1) || (k >= r0 && k <= r1))) continue;
    const int a = static_cast<int>(x + k * G), b = a + w;
    for (const auto& side : sides) {
      const int p0 = std::max(a, side[0]), p1 = std::min(b, side[1]);
      if (p1 <= p0 || pieces >= 128) continue;
      ++pieces;
      if (draw_area_out_rect(p0, y, p1 - p0, h)) continue;
      gr_draw_textured_rect(p0, y, p1 - p0, h, u + (p0 - a), v, clut_x, clut_y, tex_page_from_env());
    }
  }
}

// A tagged feedback rectangle (a 15-bit texture read from a displayed frame
// buffer, drawn over a drawing area one display wide) that reaches a side of
// the picture: the margin beyond that side is filled from the same place of
// the wide surface of the frame buffer it reads, so the sides show the
// matching part of the previous frame.
void feedback_rect_sides(uint32_t cmd, int x, int y, int w, int h, int u, int v) {
  if (ws_mode != 2 || gp0_cmd_source_addr == -1 || texpage_colors != 2 || !ws_nw_area_draws_wide()) return;
  const int O = ws_nw_offset(), W = ws_disp_w(), left = draw_area_left;
  if (O < 1 || W < 1 || left + W != draw_area_right + 1 || !ws_feedback_rect_tagged()) return;
  const int c = u + 64 * texpage_x;
  const int n = std::clamp(static_cast<int>(ws_fb_n), 0, 4);
  int base = -1;
  for (int i = 0; i < n && base < 0; ++i)
    if (c >= ws_fb_base[i] && c < ws_fb_base[i] + W) base = ws_fb_base[i];
  if (base < 0) return;
  const int sy = v + 256 * texpage_y, raw = (cmd >> 24) & 1;
  const int r = cmd & 0xFF, g = (cmd >> 8) & 0xFF, b = (cmd >> 16) & 0xFF;
  const int right = left + W;
  if (x <= left && left < x + w) gr_wide_feedback_rect(base, left + c - O - x, sy, left - O, y, O, h, r, g, b, raw);
  if (x < right && right <= x + w) gr_wide_feedback_rect(base, c + right - x, sy, right, y, O, h, r, g, b, raw);
}

void gp0_exec_textured_rect() {
  const uint32_t cmd = gp0_cmd_buf[0];
  int32_t x, y;
  parse_vertex(gp0_cmd_buf[1], &x, &y);
  const int u = static_cast<int>(gp0_cmd_buf[2] & 0xFF);
  const int v = static_cast<int>((gp0_cmd_buf[2] >> 8) & 0xFF);
  const int clut_x = static_cast<int>(((gp0_cmd_buf[2] >> 16) & 0x3F) * 16);
  const int clut_y = static_cast<int>((gp0_cmd_buf[2] >> 22) & 0x1FF);
  const int w = static_cast<int>(gp0_cmd_buf[3] & 0x3FF);
  const int h = static_cast<int>((gp0_cmd_buf[3] >> 16) & 0x1FF);
  int drawn_h = h;
  const int drawn_w = hud_scaled_rect(&x, &y, w, &drawn_h);
  x += ws_nw_hud_shift(x, w) + draw_offset_x;
  y += draw_offset_y;
  if (drawn_w <= 0 || drawn_h <= 0 || draw_area_out_rect(x, y, drawn_w, drawn_h)) return;
  set_modulation(cmd);
  set_semi(cmd);
  if (drawn_w == w && drawn_h == h)
    gr_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, tex_page_from_env());
  else
    gr_draw_textured_rect_scaled(x, y, drawn_w, drawn_h, u, v, u + w, v + h, clut_x, clut_y,
                                 tex_page_from_env());
  textured_rect_sides(x, y, w, h, u, v, clut_x, clut_y);
  if ((cmd >> 24) >= 0x64 && (cmd >> 24) <= 0x67) feedback_rect_sides(cmd, x, y, w, h, u, v);
}

}  // namespace

bool gpu_bg_arena_packet() { return bg_arena_packet(); }

// The projected redraw of a textured polygon: where the GTE saturated a
// vertex at the 11-bit limit or a vertex lies nearer than its projection's
// limit (native-wide with projection correction), or in a projective render
// pass, the polygon is drawn by OpenGL from PGXP's homogeneous projections
// instead of its clamped screen words.
int native_wide_projective_draw() {
  const GpuGlLink& gl = *g_gpu_links.gl;
  if (gp0_cmd_source_addr == -1 || gr_backend() != 1 || !gl.gl_renderer_projective_supported()) return 0;
  const bool pass = gpu_render_projective_enabled() != 0;
  if (!pass && !(pgxp_projection_tracking() && s_native_wide_projection_correction && ws_nw_offset() >= 1)) return 0;
  const uint32_t cmd = gp0_cmd_buf[0], op = cmd >> 24;
  if (op < 0x20 || op > 0x3F || !(op & 4)) return 0;
  const bool shaded = op & 0x10;
  const int n = (op & 8) ? 4 : 3, stride = shaded ? 3 : 2;
  float rec[4][4];
  bool needed = pass;
  for (int k = 0; k < n; ++k) {
    const int index = 1 + stride * k;
    const uint32_t word = gp0_cmd_buf[index];
    const uint32_t address = static_cast<uint32_t>(gp0_cmd_source_addr) + 4u * static_cast<uint32_t>(index);
    if (!pgxp_load_projection(address, word, rec[k])) {
      // A render pass counts which vertex had no projection.
      static const char* const kMiss[4] = {"vr.projective.miss0", "vr.projective.miss1", "vr.projective.miss2",
                                           "vr.projective.miss3"};
      if (pass) g_gpu_links.mod->psx_mod_counter_add(kMiss[k], 1);
      return 0;
    }
    const int32_t x = gpu_sext11(word), y = gpu_sext11(word >> 16);
    if (rec[k][2] < rec[k][3] || x == -1024 || x == 1023 || y == -1024 || y == 1023) needed = true;
  }
  if (!needed) return 0;
  if (pass) g_gpu_links.mod->psx_mod_counter_add("vr.projective.packet", 1);
  const uint32_t clut = gp0_cmd_buf[2] >> 16, page = gp0_cmd_buf[2 + stride] >> 16;
  store_page_attribute(page);
  double v[4][8];
  for (int k = 0; k < n; ++k) {
    const int index = 1 + stride * k;
    const uint32_t uv = gp0_cmd_buf[index + 1];
    const uint32_t colour = shaded && k > 0 ? gp0_cmd_buf[index - 1] : cmd;
    const double w = rec[k][2];
    v[k][0] = rec[k][0] + static_cast<double>(draw_offset_x) * w;
    v[k][1] = rec[k][1] + static_cast<double>(draw_offset_y) * w;
    v[k][2] = w;
    v[k][3] = static_cast<double>(uv & 0xFF);
    v[k][4] = static_cast<double>((uv >> 8) & 0xFF);
    v[k][5] = static_cast<double>(colour & 0xFF) / 255.0;
    v[k][6] = static_cast<double>((colour >> 8) & 0xFF) / 255.0;
    v[k][7] = static_cast<double>((colour >> 16) & 0xFF) / 255.0;
  }
  const int clut_x = static_cast<int>((clut << 4) & 0x3F0), clut_y = static_cast<int>((clut >> 6) & 0x1FF);
  const int raw = (cmd >> 24) & 1, semi = (cmd >> 25) & 1 ? static_cast<int>((page >> 5) & 3) : -1;
  const int perspective = pass ? 1 : gpu_texture_correction_enabled();
  const int triangles[2][3] = {{0, 1, 2}, {1, 2, 3}};
  for (int t = 0; t < n - 2; ++t) {
    ProjectedTriangle tri{};
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 8; ++c) tri.v[i][c] = v[triangles[t][i]][c];
    gl.gl_renderer_draw_projected_triangle(&tri, static_cast<int>(page), clut_x, clut_y, raw, semi, perspective);
    if (pass) g_gpu_links.mod->psx_mod_counter_add("vr.projective.draw", 1);
  }
  return 1;
}

void parse_vertex(uint32_t word, int32_t* x, int32_t* y) {
  *y = gpu_sext11(word >> 16);
  if (wide_packet())
    *x = static_cast<int16_t>(word & 0xFFFF);
  else
    *x = gpu_sext11(word);
}

void gpu_dispatch_polygon(uint32_t opcode) {
  Polygon p = decode_polygon(opcode);
  if (p.textured && native_wide_projective_draw()) return;
  if (p.textured) store_page_attribute(static_cast<uint32_t>(p.page));

  bool first = !gpu_triangle_rejected(p.x, p.y, 0, 2);
  bool second = p.quad && !gpu_triangle_rejected(p.x, p.y, 2, 3);
  if (!first && !second) return;

  const bool flat_quad = (opcode & 0xFC) == 0x28;
  // A screen mask keeps its coordinates (no HUD transforms).
  const bool mask = flat_quad && ws_screen_mask_quad();
  Polygon screen;
  if (flat_quad) screen = p;
  if (p.quad) {
    if (!mask) quad_widescreen_steps(p);
  } else {
    ws_auto_ui_transform_part(p.x, p.y);
    ws_nw_hud_shift_vertices(p.x, 3);
  }
  for (int k = 0; k < p.n; ++k) {
    p.x[k] += draw_offset_x;
    p.y[k] += draw_offset_y;
  }
  if (p.quad ? quad_culled(p.x, p.y) : draw_area_out_bbox(p.x, p.y)) return;
  if ((opcode & 0xFC) == 0x38) capture_shaded_quad(p);

  if (p.textured && !p.shaded) set_modulation(gp0_cmd_buf[0]);
  set_semi(gp0_cmd_buf[0]);
  if (flat_quad) flat_quad_side_fills(screen, mask);

  if ((opcode & 0xFC) == 0x28 && flat_quad_as_rect(p)) return;
  if ((opcode & 0xFC) == 0x2C && textured_quad_as_rect(p)) return;

  if ((opcode & 0xFC) == 0x34) {
    const uint32_t bank =
        g_gpu_links.mod->mod_texture_packet_bank(static_cast<uint32_t>(gp0_cmd_source_addr), gp0_cmd_buf, 9) &
        0xFFFF;
    if (bank != 0) {
      draw_bank_triangle(p, bank);
      return;
    }
  }
  if (first) draw_triangle(p, 0, 1, 2);
  if (second) draw_triangle(p, 2, 1, 3);
}

void gp0_exec_mono_quad() { gpu_dispatch_polygon(gp0_cmd_buf[0] >> 24); }
void gp0_exec_textured_quad() { gpu_dispatch_polygon(gp0_cmd_buf[0] >> 24); }
void gp0_exec_shaded_textured_tri() { gpu_dispatch_polygon(gp0_cmd_buf[0] >> 24); }

void gpu_dispatch_line(uint32_t opcode) {
  const uint32_t cmd = gp0_cmd_buf[0];
  const bool shaded = opcode & 0x10;
  int32_t xs[2], ys[2];
  parse_vertex(gp0_cmd_buf[1], &xs[0], &ys[0]);
  parse_vertex(gp0_cmd_buf[shaded ? 3 : 2], &xs[1], &ys[1]);
  const uint16_t c0 = gpu_color15(cmd);
  const uint16_t c1 = shaded ? gpu_color15(gp0_cmd_buf[2]) : c0;
  if (std::abs(xs[1] - xs[0]) > 1023 || std::abs(ys[1] - ys[0]) > 511) return;
  if (!shaded && xs[0] == xs[1] &&
      ws_local_viewport_divider(xs[0], ys[0], xs[1], ys[1], c0, (cmd >> 25) & 1)) {
    gr_wide_disable_target();
    gr_set_semi_transparency(0, semi_transparency);
    gr_draw_line(xs[0] + draw_offset_x, ys[0] + draw_offset_y, xs[1] + draw_offset_x,
                 ys[1] + draw_offset_y, c0);
    ws_nw_sync_target();
    return;
  }
  ws_nw_hud_shift_vertices(xs, 2);
  for (int k = 0; k < 2; ++k) {
    xs[k] += draw_offset_x;
    ys[k] += draw_offset_y;
  }
  int left = draw_area_left, right = draw_area_right;
  draw_area_host_x_bounds(&left, &right);
  if ((xs[0] < left && xs[1] < left) || (xs[0] > right && xs[1] > right) ||
      (ys[0] < draw_area_top && ys[1] < draw_area_top) ||
      (ys[0] > draw_area_bottom && ys[1] > draw_area_bottom))
    return;
  set_semi(cmd);
  if (shaded)
    gr_draw_shaded_line(xs[0], ys[0], c0, xs[1], ys[1], c1);
  else
    gr_draw_line(xs[0], ys[0], xs[1], ys[1], c0);
}

void gpu_dispatch_rect(uint32_t opcode) {
  const uint32_t cmd = gp0_cmd_buf[0];
  const uint16_t colour = gpu_color15(cmd);
  if ((opcode & 0xFC) == 0x64) {
    gp0_exec_textured_rect();
    return;
  }
  int32_t x, y;
  parse_vertex(gp0_cmd_buf[1], &x, &y);
  if ((opcode & 0xFC) == 0x60) {
    const uint32_t size = gp0_cmd_buf[2];
    int w = (size & 0xFC00) ? 1023 : static_cast<int>(size & 0x3FF);
    int h = std::min(static_cast<int>(size >> 16), 511);
    if (ws_local_viewport_divider(x, y, x + w, y + h, colour, (cmd >> 25) & 1)) {
      gr_wide_disable_target();
      gr_set_semi_transparency(0, semi_transparency);
      gr_draw_flat_rect(x + draw_offset_x, y + draw_offset_y, w, h, colour);
      ws_nw_sync_target();
      return;
    }
    ws_expand_fullscreen_rect(&x, &y, &w, &h);
    if (ws_xnum != ws_xden && ws_xden != 0) ws_auto_ui_transform_rect(&x, &y, &w, &h);
    x += ws_nw_hud_shift(x, w) + draw_offset_x;
    y += draw_offset_y;
    if (draw_area_out_rect(x, y, w, h)) return;
    set_semi(cmd);
    gr_draw_flat_rect(x, y, w, h, colour);
    return;
  }

  const bool textured = opcode & 0x04;
  const int u = textured ? static_cast<int>(gp0_cmd_buf[2] & 0xFF) : 0;
  const int v = textured ? static_cast<int>((gp0_cmd_buf[2] >> 8) & 0xFF) : 0;
  const int clut_x = textured ? static_cast<int>(((gp0_cmd_buf[2] >> 16) & 0x3F) * 16) : 0;
  const int clut_y = textured ? static_cast<int>((gp0_cmd_buf[2] >> 22) & 0x1FF) : 0;
  const int size = (opcode & 0x18) == 0x08 ? 1 : (opcode & 0x18) == 0x10 ? 8 : 16;
  int w = size, h = size;

  if (size == 1) {
    ws_sprt_fixed_transform(&x, &y, 1, &h);
    x += ws_nw_hud_shift(x, 1) + draw_offset_x;
    y += draw_offset_y;
    if (!textured) {
      int left = draw_area_left, right = draw_area_right;
      draw_area_host_x_bounds(&left, &right);
      if (x < left || x > right || y < draw_area_top || y > draw_area_bottom) return;
      set_semi(cmd);
      gr_draw_flat_rect(x, y, 1, 1, colour);
    } else {
      // A textured dot is passed on even outside the drawing area.
      set_modulation(cmd);
      set_semi(cmd);
      gr_draw_textured_rect(x, y, 1, 1, u, v, clut_x, clut_y, tex_page_from_env());
    }
    return;
  }

  // A 16 x 16 flat sprite is never dropped by the transform: it keeps the
  // nominal width unless given a new one, and the height it is given.
  const bool kept = fixed_size(size, &x, &y, &w, &h);
  if (!kept && !(size == 16 && !textured)) return;
  x += ws_nw_hud_shift(x, w) + draw_offset_x;
  y += draw_offset_y;
  const bool cull = !(size == 16 && !textured);
  if (cull && draw_area_out_rect(x, y, w, h)) return;
  if (textured) set_modulation(cmd);
  set_semi(cmd);
  if (textured)
    draw_textured_fixed(x, y, w, h, size, u, v, clut_x, clut_y);
  else
    gr_draw_flat_rect(x, y, w, h, colour);
}
