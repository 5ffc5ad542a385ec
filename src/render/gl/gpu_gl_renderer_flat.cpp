// Untextured primitives: flat and Gouraud triangles, lines and flat
// rectangles, collected in one batch of untextured vertices and drawn with the
// geometry program when a state change, the capacity or a reader forces it.
#include <algorithm>
#include <vector>
#include <cmath>
#include <cstring>

#include "render/gl/gl_host_link.h"
#include "render/gl/gl_internal.h"

namespace glr {

// Takes untextured primitives from the glb_draw_ functions, which may run the software rasteriser
// first, then cull, mark the touched VRAM and append vertices to s_fb. A batch has one set of
// state, so a primitive that differs in blending, mask, gate or depth use flushes it first. The
// flush draws into the VRAM surface, repeats the geometry for the bloom marks and hands the same
// vertices to the windows and the native-wide target. Precise coordinates and depths are read
// while a triangle is appended and cleared right after, so they have to be set before its draw
// call.
int s_fb_n = 0;
uint64_t s_scene_prims = 0, s_scene_prims_tex = 0, s_clipped_prims = 0, s_bdg_prims = 0;
int s_ptrace_n = 0;

namespace {

// Line records are copied behind the batch at flush time, so the array needs room for both: 1365
// lines are 8190 quad vertices plus 2730 line vertices, together 10920.
constexpr int kFlatStorage = 10920;
constexpr int kLineRecords = 1365;

float s_fb[kFlatStorage * kGeoFloats];
// The state shared by the whole batch. A blend value of -1 means opaque and 0 or more a blend
// mode; -2, and -1 for the mask, stand for an empty batch.
GLenum s_fb_mode = GL_TRIANGLES;
int s_fb_semi = -2, s_fb_mask = -1, s_fb_gate = 0, s_fb_depth = 0, s_fb_b3d = 0;
// The two ends of each recorded line; s_fbl_at holds the index in s_fb where the quad standing for
// it begins.
float s_fbl[kLineRecords * 2 * kGeoFloats];
int s_fbl_at[kLineRecords];
int s_fbl_n = 0;

// Widens five bits to eight with the low three left at 0, so 31 becomes 248 / 255, not 1.
float channel8(int k) { return static_cast<float>((k << 3) & 0xF8) / 255.0f; }

// The vertex code word without depth: the mask bit and the dither mark.
float base_code() {
  // The code is a whole number carried in a float: bit 0 is the mask and 262144 the dither mark,
  // so 262145 means both. The mark needs dithering on and a shaded primitive.
  float base = s_mask_set ? 1.0f : 0.0f;
  if (s_dither_mode && s_dither_bit && s_prim_shaded) base = s_mask_set ? 262145.0f : 262144.0f;
  return base;
}

void put_vertex(float* v, float x, float y, uint16_t c, float code) {
  v[0] = x;
  v[1] = y;
  v[2] = channel8(c & 31);
  v[3] = channel8((c >> 5) & 31);
  v[4] = channel8((c >> 10) & 31);
  v[5] = code;
}

// Code for depths too large for the packed form. The depth's own float bits are kept except the
// lowest three, which carry mask, perspective and dither, so those arguments have to be 0 or 1.
// Near 70000 a float steps by 1/128, and losing three bits leaves steps of 1/16. The minus sign
// tells this form from the packed codes.
float far_code(float z, int cp, int dither, int mask) {
  uint32_t bits;
  const float zz = z + 2.0f;
  std::memcpy(&bits, &zz, 4);
  bits = (bits & ~7u) | (static_cast<uint32_t>(cp) << 1) | (static_cast<uint32_t>(dither) << 2) |
         static_cast<uint32_t>(mask);
  float out;
  std::memcpy(&out, &bits, 4);
  return -out;
}

// The code word of a precise-depth vertex.
float depth_code(float base, float z) {
  // Packs fields that do not overlap: mask in bit 0, whole depth times 2, perspective as 131072,
  // dither as 262144. Depth 1000.4 with the mask set gives 1 + 2 * 1000 = 2001. The largest depth,
  // 65535, gives 131070 and stays below the perspective bit. A depth of 0 or less leaves the code
  // without depth.
  const int mask = (static_cast<int>(base) & 1);
  const int dither = base >= 262144.0f ? 1 : 0;
  if (z > 65535.0f) return far_code(z, s_pgxp_cpersp, dither, mask);
  if (z <= 0.0f) return base;
  // Whole depths keep the mask bit in the code's lowest bit.
  const float zi = std::floor(z + 0.5f);
  return base + 2.0f * (zi + 65536.0f * static_cast<float>(s_pgxp_cpersp));
}

// Drops a primitive whose integer box lies more than a pixel outside the drawing area. With a left
// edge of 0, a box ending at -1 is kept and one ending at -2 is dropped. It is not tried when a
// wide target, windows or precise coordinates are in use, as the integer box against this area
// does not then describe what gets drawn.
bool cull_box(const int* xs, const int* ys, int n) {
  if (g_wide_cur || (s_hiw && s_hiw_n > 0) || s_pc_valid || s_pq_valid || s_pz_valid || s_pgxp_seam)
    return false;
  const int minx = *std::min_element(xs, xs + n), maxx = *std::max_element(xs, xs + n);
  const int miny = *std::min_element(ys, ys + n), maxy = *std::max_element(ys, ys + n);
  if (maxx < s_area_x1 - 1 || minx > s_area_x2 + 1 || maxy < s_area_y1 - 1 || miny > s_area_y2 + 1) {
    ++s_clipped_prims;
    return true;
  }
  return false;
}

void upload_geo(const float* data, int floats) {
  p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
  p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(floats) * 4, data, GL_STREAM_DRAW);
}

void set_blend(int semi) {
  if (semi < 0)
    cap_disable(GL_BLEND);
  else
    apply_psx_blend(semi);
}

// The bloom-class passes after a colour draw; `draw` replays the colour
// draw's geometry. The marking runs only while a post effect wants the bloom
// mask (s_bcls_on).
template <class Draw>
void bloom_passes_with(Draw&& draw, int semi, int bloom_flag, int mask_set) {
  if (!s_bcls_on || s_fg_drawing) return;
  bcls_begin(0, semi == 1 || semi == 3);
  // Which marks run depends on blending and flag. Opaque with flag 0 runs the first alone, opaque
  // with flag 1 the second alone, opaque with -1 both, and a blended draw the second alone. The
  // callers pass -1 for lines.
  if (semi < 0 && bloom_flag <= 0) {
    p_glUniform1i(s_geo_uBcls, 2);
    glStencilFunc(GL_ALWAYS, 0, 2);
    draw();
  }
  if (!(semi < 0 && bloom_flag == 0)) {
    p_glUniform1i(s_geo_uBcls, 1);
    glStencilFunc(GL_ALWAYS, 2, 2);
    draw();
  }
  bcls_end_geo(semi, mask_set, s_mask_check);
}

void bloom_passes(GLenum mode, int first, int count, int semi, int bloom_flag, int mask_set) {
  bloom_passes_with([&] { glDrawArrays(mode, first, count); }, semi, bloom_flag, mask_set);
}

}  // namespace

bool centre_only(const float* vertices, int count, int stride) {
  // Fast wide mode leaves a batch inside the frame buffer's columns to the
  // centre copy, unless backdrops are being stretched.
  if (g_ws_bd_stretch_on || count <= 0 || !wide_fast_in_effect()) return false;
  // The span is widened to whole columns before the test, so a vertex at -0.3 counts as column -1
  // and keeps the batch out of the centre copy. stride is in floats.
  float mn = vertices[0], mx = vertices[0];
  for (int i = 1; i < count; ++i) {
    mn = std::min(mn, vertices[i * stride]);
    mx = std::max(mx, vertices[i * stride]);
  }
  return mirror_x_center_only(std::floor(mn), std::ceil(mx)) != 0;
}

namespace {

// The hand-over to the surfaces that mirror VRAM: the high-resolution
// windows (queued) and the current native-wide target, whose second drawing
// of a triangle batch waits in the same queue (with windows, or with the
// wide queue on) or is drawn at once.
void geo_handover(const float* vertices, int count, int semi, int mask_set, int depth, int gate, int bloom) {
  if (count <= 0) return;
  // Depth and bloom values reach the queue through these two variables, not as arguments, so they
  // are set before anything is queued and zeroed at the end so that they do not leak into a later
  // entry.
  s_hq_depth_cur = depth;
  s_hq_bloom_cur = bloom;
  const bool tiles = s_hiw && s_hiw_n > 0;
  if (tiles) hiw_enqueue_geo(vertices, count, semi, mask_set, 0, gate);
  if (g_wide_cur && s_ws_ablate != 1 && !s_wide_suppress && !centre_only(vertices, count, kGeoFloats)) {
    // If the queue is not in use or does not take the batch, the second half of the condition
    // makes an entry and draws it at once, so the wide target does not miss it.
    const bool queue = s_ws_ablate == 0 && (tiles || (!s_hiw && wide_queue_on()));
    if (!(queue && hiw_enqueue_geo(vertices, count, semi, mask_set, 1, gate)) &&
        hiw_wide_entry(2, vertices, count, semi, mask_set, gate))
      hiw_draw_wide_last();
  }
  s_hq_depth_cur = s_hq_bloom_cur = 0;
}

// A batch of real lines is drawn into the native-wide target at once as the
// same lines (a line batch exists only at internal scale 1 without windows,
// so nothing queues it); fast wide mode may leave a centre batch to the
// centre copy like any other.
void lines_wide_handover(const float* vertices, int count, int semi, int mask_set, int bloom) {
  if (!g_wide_cur || s_ws_ablate == 1 || s_wide_suppress || count < 2) return;
  if (centre_only(vertices, count, kGeoFloats)) return;
  s_hq_bloom_cur = bloom;
  if (HiwEntry* e = hiw_wide_entry(2, vertices, count, semi, mask_set, 0)) {
    // The entry is marked as lines before it is drawn; unmarked, it would look like the triangle
    // batches that share this path.
    e->lines = 1;
    hiw_draw_wide_last();
  }
  s_hq_bloom_cur = 0;
}

}  // namespace

// Throws the waiting vertices away without drawing them.
void flat_batch_reset() {
  s_fb_n = 0;
  s_fbl_n = 0;
  s_fb_mode = GL_TRIANGLES;
  s_fb_semi = -2;
  s_fb_mask = -1;
}

// Appends a quad that stands for a depth clear. It overwrites the state of the whole batch without
// flushing, so vertices waiting with other state have to be flushed before the call. At flush time
// depth value 2 clears the VRAM surface's depth instead of drawing, while the quad itself goes on
// to the windows and the wide target.
void flat_batch_put_depth_clear(float x0, float y0, float x1, float y1) {
  s_fb_mode = GL_TRIANGLES;
  s_fb_semi = -1;
  s_fb_mask = s_mask_set;
  s_fb_gate = 0;
  s_fb_depth = 2;
  s_fb_b3d = 0;
  const float corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x0, y1}, {x1, y1}};
  for (int i = 0; i < 6; ++i) {
    float* v = s_fb + (s_fb_n + i) * kGeoFloats;
    v[0] = corners[i][0];
    v[1] = corners[i][1];
    v[2] = v[3] = v[4] = 0.0f;
    v[5] = -1.0f;  // a depth-clear vertex
  }
  s_fb_n += 6;
}

int bd_prim_gate(const float* xs, int count) {
  // Returns 1 for a primitive treated as backdrop, which then keeps a batch of its own. Lines, and
  // frames without backdrop stretching, give 0.
  if (g_wide_w <= 0 || !g_ws_bd_stretch_on || count == 2) return 0;
  // On the render thread the primitive's answers were recorded with it.
  const bool rt = rt_on_render_thread();
  const GlHostLink& h = *g_gl_host_link;
  const bool flat = rt ? s_rths_flat_bd != 0 : (h.gpu_ws_nw_flat_backdrop_enabled && h.gpu_ws_nw_flat_backdrop_enabled());
  if (flat) return 1;
  if (g_ws_bd_phase_mode) {
    if (rt) return s_rthx_prim ? s_rthx_backdrop : 0;
    return h.psx_ws_prim_in_backdrop ? h.psx_ws_prim_in_backdrop() : 0;
  }
  // Without other information the horizontal span decides. With a centre of 320, base 0 and
  // threshold 8 the limits are -8 and 328: a triangle from -5 to 325 counts, one reaching 330 does
  // not.
  const int c = g_wide_w - 2 * g_wide_off;
  if (c <= 0) return 0;
  const bool tagged = rt ? (s_rthx_prim && s_rthx_tagged) : (h.psx_ws_prim_is_tagged && h.psx_ws_prim_is_tagged());
  if (tagged) return 0;
  const float mn = *std::min_element(xs, xs + count), mx = *std::max_element(xs, xs + count);
  const float lo = static_cast<float>(g_wide_cur_base - g_ws_bd_phase_thresh);
  const float hi = static_cast<float>(c + g_wide_cur_base + g_ws_bd_phase_thresh);
  return (mn >= lo && mx <= hi) ? 1 : 0;
}

// Turns a line into two triangles one pixel thick, lengthened by half a pixel at both ends along
// the longer axis. From (0, 0) to (3, 0) the quad covers x 0 to 4 and y 0 to 1, exactly the four
// pixels of the line. Colour and code are copied from the nearer end, so shading runs along the
// line. out needs room for six vertices.
void line_to_quad(const float* a, const float* b, float* out) {
  const float p0x = a[0] + 0.5f, p0y = a[1] + 0.5f, p1x = b[0] + 0.5f, p1y = b[1] + 0.5f;
  const float dx = p1x - p0x, dy = p1y - p0y;
  auto sign = [](float t) { return t < 0.0f ? -1.0f : 1.0f; };
  float sx, sy, wx, wy;
  if (std::fabs(dx) >= std::fabs(dy)) {
    // Both ends in one place: the slope would be 0 / 0, so a fixed half-pixel extension yields a
    // one-pixel square.
    if (dx == 0.0f && dy == 0.0f) {
      sx = 0.5f;
      sy = 0.0f;
    } else {
      sx = sign(dx) * 0.5f;
      sy = dy * (sign(dx) * 0.5f) / dx;
    }
    wx = 0.0f;
    wy = 0.5f;
  } else {
    sx = dx * (sign(dy) * 0.5f) / dy;
    sy = sign(dy) * 0.5f;
    wx = 0.5f;
    wy = 0.0f;
  }
  const float ax = p0x - sx, ay = p0y - sy, bx = p1x + sx, by = p1y + sy;
  const float pos[6][2] = {{ax - wx, ay - wy}, {bx - wx, by - wy}, {ax + wx, ay + wy},
                           {bx - wx, by - wy}, {ax + wx, ay + wy}, {bx + wx, by + wy}};
  const bool from_a[6] = {true, false, true, false, true, false};
  for (int i = 0; i < 6; ++i) {
    float* v = out + i * kGeoFloats;
    std::memcpy(v, from_a[i] ? a : b, kGeoFloats * sizeof(float));
    v[0] = pos[i][0];
    v[1] = pos[i][1];
  }
}

// Fills by clearing, which ignores blending but obeys scissor and write masks: the scissor test
// has to be on already, and the colour and stencil masks are opened here. Alpha and stencil become
// 0 along with the colour.
void fill_segment(int x, int y, int w, int h, float r, float g, float b) {
  const int S = s_hr_scale;
  glScissor(x * S, y * S, w * S, h * S);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(r, g, b, 0.0f);
  glClearStencil(0);
  glStencilMask(0xFF);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  // Inclusive ends cut to VRAM: x = 1000 with width 64 ends at 1023, not 1063. An empty result
  // marks nothing dirty.
  const int x1 = std::min(x + w - 1, 1023), y1 = std::min(y + h - 1, 511);
  if (x1 < x || y1 < y) return;
  rect_grow(&s_pack_dirty, x, y, x1, y1);
  if (!s_cpu_auth_dual && !s_hd_native_authority && !s_depth24_skip_up) rect_grow(&s_cpu_dirty, x, y, x1, y1);
}

void flush_line_batch() {
  if (s_fb_n && s_fb_mode == GL_LINES) flush_flat_at(5022);
}

void flush_flat_batch_impl() {
  wide_stencil_ready();
  if (s_fb_mode != GL_TRIANGLES && !(s_hiw && s_hiw_n > 0)) hiw_flush_pending();
  // The counts are taken and zeroed before drawing starts, so a flush reached from the calls below
  // finds an empty batch and does not draw it twice.
  const int n = s_fb_n, r = s_fbl_n;
  s_fb_n = 0;
  s_fbl_n = 0;
  if (n == 0) return;
  const int bloom = r ? -1 : s_fb_b3d;
  hr_begin(1);
  set_blend(s_fb_semi);
  mask_stencil_ex(s_fb_mask, s_mask_check);
  if (s_fb_mode == GL_LINES) glLineWidth(static_cast<float>(s_hr_scale));
  p_glUseProgram(s_geo_prog);
  p_glBindVertexArray(s_geo_vao);
  if (r) {
    // The records go behind the batch's n vertices, so one upload serves quads and real lines. The
    // 12 is two vertices of six floats and has to change with kGeoFloats.
    std::memcpy(s_fb + n * kGeoFloats, s_fbl, static_cast<size_t>(r) * 2 * kGeoFloats * sizeof(float));
    upload_geo(s_fb, kGeoFloats * n + 12 * r);
  } else {
    upload_geo(s_fb, kGeoFloats * n);
  }
  // Triangles follow the software walk for their colours; lines never.
  const bool walk = s_fb_mode == GL_TRIANGLES && !r && bind_batch_texture(s_geo_batch_tex, s_geo_vbo);
  p_glUniform1i(s_geo_uWalk, walk ? 1 : 0);
  depth_apply_ex(s_fb_depth, 0);
  if (s_fb_depth == 2) {
    // glClear writes depth only while the depth mask is open.
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
  } else {
    if (r) {
      // The marks follow the real lines the surface received, not the quads.
      flat_batch_draw_hr_lines(n, r);
      bloom_passes_with([&] { flat_batch_draw_hr_lines(n, r); }, s_fb_semi, bloom, s_fb_mask);
    } else {
      glDrawArrays(s_fb_mode, 0, n);
      bloom_passes(s_fb_mode, 0, n, s_fb_semi, bloom, s_fb_mask);
    }
  }
  // Runs before the hand-over, with the batch's vertices still bound and the VRAM surface still
  // the target.
  if (s_fb_depth) depth_restore_ex(s_fb_depth, 0, n);
  // The windows take the batch as triangles (a line batch's quads).
  geo_handover(s_fb, s_fb_mode == GL_TRIANGLES ? n : 0, s_fb_semi, s_fb_mask, s_fb_depth, s_fb_gate, bloom);
  if (s_fb_mode == GL_LINES) lines_wide_handover(s_fb, n, s_fb_semi, s_fb_mask, bloom);
  hr_end();
}

// A batch holding line records: the VRAM surface gets real lines of its
// width while the quads standing for them are skipped.
void flat_batch_draw_hr_lines(int first, int count) {
  glLineWidth(static_cast<float>(s_hr_scale));
  int drawn = 0;  // batch vertices drawn so far
  int k = 0;
  // Lines whose quads follow each other are drawn in one call, and the triangles between runs are
  // drawn in their place, so blending keeps the submission order. With first = 18 and quads at 3
  // and 9, it draws triangles from vertices 0 to 2, two lines from vertex 18 on, then triangles
  // from 15 to 17.
  while (k < count) {
    int run = 1;
    while (k + run < count && s_fbl_at[k + run] == s_fbl_at[k + run - 1] + 6) ++run;
    const int quad0 = s_fbl_at[k];
    if (quad0 > drawn) glDrawArrays(GL_TRIANGLES, drawn, quad0 - drawn);
    glDrawArrays(GL_LINES, first + 2 * k, 2 * run);
    drawn = s_fbl_at[k + run - 1] + 6;
    k += run;
  }
  if (first > drawn) glDrawArrays(GL_TRIANGLES, drawn, first - drawn);
}

namespace {

// Batches one triangle or line (count 3 or 2); semi is -1 or the mode.
void batch_geometry(GLenum mode, const int* xs, const int* ys, const uint16_t* colours, int count, int semi) {
  const float base = base_code();
  if (mode == GL_TRIANGLES) {
    float fx[3];
    for (int i = 0; i < 3; ++i) fx[i] = static_cast<float>(xs[i]);
    const int g = bd_prim_gate(fx, 3);
    const int d = pgxp_tri_depth_mode(semi);
    if (d == 1) depth_before_tri();
    const int b = (s_bcls_on && s_pc_valid && s_pz_valid) ? 1 : 0;
    // The flush applies one set of state to the whole batch, so a difference in any of these has
    // to draw what is waiting first. The room test follows, since a triangle must not be split
    // between two batches.
    if (s_fb_n && (s_fb_mode != GL_TRIANGLES || s_fb_semi != semi || s_fb_mask != s_mask_set || s_fb_gate != g ||
                   s_fb_depth != d || s_fb_b3d != b))
      flush_flat_at(4970);
    if (s_fb_n > kFlatCapacity - 3) flush_flat_at(4972);
    s_fb_mode = GL_TRIANGLES;
    s_fb_semi = semi;
    s_fb_mask = s_mask_set;
    s_fb_gate = g;
    s_fb_depth = d;
    s_fb_b3d = b;
    float px[3], py[3];
    for (int i = 0; i < 3; ++i) {
      // Precise positions replace the integer ones here, while the backdrop gate above was decided
      // from the integers.
      px[i] = s_pc_valid ? s_pc_x[i] : static_cast<float>(xs[i]);
      py[i] = s_pc_valid ? s_pc_y[i] : static_cast<float>(ys[i]);
    }
    float* v = s_fb + s_fb_n * kGeoFloats;
    for (int i = 0; i < 3; ++i) put_vertex(v + i * kGeoFloats, px[i], py[i], colours[i], base);
    if (s_pc_valid && s_pz_valid) {
      float z[3] = {s_pz[0], s_pz[1], s_pz[2]};
      float w[9];
      const float width = pgxp_seam_width();
      // Widens the triangle to close seams. w holds three weights per moved corner, relative to
      // the old corners. The old colours are copied out first, because the loop overwrites them in
      // place while later corners still need them.
      if (d == 1 && s_pgxp_seam && width > 0.0f && seam_expand(px, py, w, width)) {
        float col[3][3];
        for (int i = 0; i < 3; ++i)
          for (int c = 0; c < 3; ++c) col[i][c] = v[i * kGeoFloats + 2 + c];
        for (int k = 0; k < 3; ++k) {
          float wt[3] = {w[3 * k], w[3 * k + 1], w[3 * k + 2]};
          // Perspective-correct colours weight each corner by 1 / z: weights 0.5 and 0.5 at depths
          // 100 and 300 become 0.75 and 0.25. If the sum is 0, negative or tiny, the linear
          // weights stay.
          if (s_pgxp_cpersp) {
            float pw[3], sum = 0.0f;
            for (int j = 0; j < 3; ++j) {
              pw[j] = wt[j] / z[j];
              sum += pw[j];
            }
            if (sum > 1e-12f)
              for (int j = 0; j < 3; ++j) wt[j] = pw[j] / sum;
          }
          for (int c = 0; c < 3; ++c)
            v[k * kGeoFloats + 2 + c] = wt[0] * col[0][c] + wt[1] * col[1][c] + wt[2] * col[2][c];
        }
        // Comes after the colour loop, which divides by the depths of the unmoved corners.
        seam_sz(w, z);
        for (int i = 0; i < 3; ++i) {
          v[i * kGeoFloats] = px[i];
          v[i * kGeoFloats + 1] = py[i];
        }
      }
      for (int i = 0; i < 3; ++i) v[i * kGeoFloats + 5] = depth_code(base, z[i]);
    }
    s_fb_n += 3;
    if (std::FILE* log = pgxp_tri_log()) {
      std::fprintf(log, "%c %d %d %d", 'G', d, semi, s_pz_valid);
      for (int i = 0; i < 3; ++i)
        std::fprintf(log, " %.3f %.3f %.1f", v[i * kGeoFloats], v[i * kGeoFloats + 1],
                     s_pz_valid ? static_cast<double>(s_pz[i]) : 0.0);
      std::fprintf(log, " area %d %d %d %d\n", s_area_x1, s_area_y1, s_area_x2, s_area_y2);
    }
    return;
  }

  float a[kGeoFloats], b[kGeoFloats];
  put_vertex(a, static_cast<float>(xs[0]), static_cast<float>(ys[0]), colours[0], base);
  put_vertex(b, static_cast<float>(xs[1]), static_cast<float>(ys[1]), colours[1], base);
  // Lines take one of three paths. At internal scale 1 with a wide target and no windows they are
  // batched as real lines; at an output scale above 1 they join the triangle batch as quads;
  // otherwise they are drawn at once.
  if (s_hr_scale == 1 && !s_hiw && g_wide_cur) {
    if (s_fb_n && !(s_fb_mode == GL_LINES && s_fb_semi == semi && s_fb_mask == s_mask_set && s_fb_gate == 0 &&
                    s_fb_depth == 0))
      flush_flat_at(4824);
    if (s_fb_n > kFlatCapacity - 2) flush_flat_at(4826);
    s_fb_mode = GL_LINES;
    s_fb_semi = semi;
    s_fb_mask = s_mask_set;
    s_fb_gate = s_fb_depth = 0;
    std::memcpy(s_fb + s_fb_n * kGeoFloats, a, sizeof a);
    std::memcpy(s_fb + (s_fb_n + 1) * kGeoFloats, b, sizeof b);
    s_fb_n += 2;
    return;
  }
  if (s_out_scale > 1) {
    if (s_fb_n && !(s_fb_mode == GL_TRIANGLES && s_fb_semi == semi && s_fb_mask == s_mask_set &&
                    s_fb_gate == 0 && s_fb_depth == 0))
      flush_flat_at(4871);
    if (s_fb_n > kFlatCapacity - 6) flush_flat_at(4873);
    s_fb_mode = GL_TRIANGLES;
    s_fb_semi = semi;
    s_fb_mask = s_mask_set;
    s_fb_gate = s_fb_depth = 0;
    // With windows on, the real line is remembered beside its quad for the VRAM surface. Once the
    // records are full the quad is still batched and simply drawn as triangles.
    if (s_hiw && s_fbl_n < kLineRecords) {
      std::memcpy(s_fbl + s_fbl_n * 2 * kGeoFloats, a, sizeof a);
      std::memcpy(s_fbl + (s_fbl_n * 2 + 1) * kGeoFloats, b, sizeof b);
      s_fbl_at[s_fbl_n++] = s_fb_n;
    }
    line_to_quad(a, b, s_fb + s_fb_n * kGeoFloats);
    s_fb_n += 6;
    return;
  }
  // Native scale without a native-wide target: the line is drawn at once.
  flush_flat_at(4893);
  if (!(s_hiw && s_hiw_n > 0)) hiw_flush_pending();
  hr_begin(1);
  set_blend(semi);
  mask_stencil_ex(s_mask_set, s_mask_check);
  glLineWidth(static_cast<float>(s_hr_scale));
  p_glUseProgram(s_geo_prog);
  p_glBindVertexArray(s_geo_vao);
  float line[2 * kGeoFloats];
  std::memcpy(line, a, sizeof a);
  std::memcpy(line + kGeoFloats, b, sizeof b);
  upload_geo(line, 2 * kGeoFloats);
  // Set explicitly, because a triangle flush may have left the software walk switched on in this
  // program.
  p_glUniform1i(s_geo_uWalk, 0);
  glDrawArrays(GL_LINES, 0, 2);
  bloom_passes(GL_LINES, 0, 2, semi, -1, s_mask_set);
  hr_end();
}

}  // namespace

void mark_primitive(const int* xs, const int* ys, int count) {
  ++s_scene_prims;
  int minx = *std::min_element(xs, xs + count), maxx = *std::max_element(xs, xs + count);
  int miny = *std::min_element(ys, ys + count), maxy = *std::max_element(ys, ys + count);
  // Precise positions can lie a fraction beyond the integer corners, so the box grows by one pixel
  // to the right and down.
  if (s_pc_valid) {
    ++maxx;
    ++maxy;
  }
  ++s_bdg_prims;
  if (s_ptrace_n < 200) ++s_ptrace_n;
  const int ax0 = std::max(s_area_x1, minx), ax1 = std::min(s_area_x2, maxx);
  const int ay0 = std::max(s_area_y1, miny), ay1 = std::min(s_area_y2, maxy);
  const int x0 = std::max(ax0, 0), x1 = std::min(ax1, 1023);
  const int y0 = std::max(ay0, 0), y1 = std::min(ay1, 511);
  const bool box = x1 >= x0 && y1 >= y0;
  // Clipping to the drawing area and to the 1024 x 512 VRAM can leave nothing, and an empty box
  // must not stretch the dirty rectangles.
  if (box) {
    rect_grow(&s_pack_dirty, x0, y0, x1, y1);
    if (s_out_scale > 1) rect_grow(&s_stencil_stale, x0, y0, x1, y1);
  }
  // The CPU copy is marked stale unless one of these modes says otherwise; s_prim_cpu_mirrored is
  // set by a caller that draws the same pixels there itself.
  if (!s_cpu_auth_dual && !s_hd_native_authority && !s_prim_cpu_mirrored && !s_depth24_skip_up) {
    s_gpu_dirty = 1;
    if (box) rect_grow(&s_cpu_dirty, x0, y0, x1, y1);
  }
  coh_record(5, ax0, ay0, ax1, ay1);
}

void gpu_geometry(GLenum mode, const int* xs, const int* ys, const uint16_t* colours, int count, int semi) {
  // Waiting textured vertices and CPU uploads came earlier in the command order, so they reach the
  // surface before this primitive joins the flat batch.
  if (s_tb_n) flush_tex_at(4800);
  if (s_raster_ok && s_up_nrects) flush_cpu_upload();
  mark_primitive(xs, ys, count);
  batch_geometry(mode, xs, ys, colours, count, semi);
}

}  // namespace glr

using namespace glr;

namespace {

int current_semi() { return s_semi_en ? s_semi_mode : -1; }

// Precise data describes a single primitive. Left valid, it would move the next one to the wrong
// place.
void clear_precise() { s_pc_valid = s_pq_valid = s_projected_uv_valid = s_pz_valid = 0; }

void geometry_triangle(const int* xs, const int* ys, const uint16_t* cs) {
  if (!cull_box(xs, ys, 3)) gpu_geometry(GL_TRIANGLES, xs, ys, cs, 3, current_semi());
}

}  // namespace

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
  if (sw_first()) sw_call([&] { sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour); });
  if (s_raster_ok) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint16_t cs[3] = {colour, colour, colour};
    geometry_triangle(xs, ys, cs);
  }
  // Runs even when the triangle was culled or GL drawing is off, so its precise data does not
  // carry over.
  clear_precise();
}

void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2) {
  if (sw_first()) sw_call([&] { sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); });
  if (s_raster_ok) {
    // base_code reads the flag while the vertices are appended, not at the flush, so it can be
    // cleared as soon as the call returns.
    s_prim_shaded = 1;
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint16_t cs[3] = {c0, c1, c2};
    geometry_triangle(xs, ys, cs);
    s_prim_shaded = 0;
  }
  clear_precise();
}

void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
  if (sw_first()) sw_call([&] { sw_draw_line(x0, y0, x1, y1, colour); });
  if (!s_raster_ok) return;
  const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
  const uint16_t cs[2] = {colour, colour};
  if (!cull_box(xs, ys, 2)) gpu_geometry(GL_LINES, xs, ys, cs, 2, current_semi());
}

void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  if (sw_first()) sw_call([&] { sw_draw_shaded_line(x0, y0, c0, x1, y1, c1); });
  if (!s_raster_ok) return;
  s_prim_shaded = 1;
  const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
  const uint16_t cs[2] = {c0, c1};
  if (!cull_box(xs, ys, 2)) gpu_geometry(GL_LINES, xs, ys, cs, 2, current_semi());
  s_prim_shaded = 0;
}

namespace {

// Rows y .. bottom of the current native-wide target filled over its whole
// width in a rectangle's colour, blended and masked as a flushed batch.
void wide_full_width_rect(int y, int bottom, uint16_t colour) {
  wide_stencil_ready();
  hiw_flush_pending();
  // Grows the matching target's rectangle by the filled rows. Its ends are exclusive, so x0 >= x1
  // means empty and the rectangle is set rather than joined. While the mask is being checked it is
  // left as it is.
  for (int i = 0; i < 4; ++i) {
    if (!s_wide_fbo[i] || static_cast<int>(s_wide_fbo[i]) != g_wide_cur || s_mask_check) continue;
    const int y0 = std::max(y, 0), y1 = std::min(bottom, 512);
    if (y0 >= y1) continue;
    if (s_wst_x0[i] >= s_wst_x1[i] || s_wst_y0[i] >= s_wst_y1[i]) {
      s_wst_x0[i] = 0, s_wst_x1[i] = g_wide_w, s_wst_y0[i] = y0, s_wst_y1[i] = y1;
    } else {
      s_wst_x0[i] = 0, s_wst_x1[i] = std::max(s_wst_x1[i], g_wide_w);
      s_wst_y0[i] = std::min(s_wst_y0[i], y0), s_wst_y1[i] = std::max(s_wst_y1[i], y1);
    }
  }
  // In the target's own columns: the second drawing's translation is undone.
  const float shift = static_cast<float>(wide_draw_xoff());
  // With a width of 426 and a shift of 53 the corners are -53 and 373, which the translation turns
  // into 0 and 426.
  const float x0 = -shift, x1 = static_cast<float>(g_wide_w) - shift;
  const float fy0 = static_cast<float>(y), fy1 = static_cast<float>(bottom);
  const float corners[6][2] = {{x0, fy0}, {x1, fy0}, {x0, fy1}, {x1, fy0}, {x0, fy1}, {x1, fy1}};
  float v[6 * kGeoFloats];
  const float code = s_mask_set ? 1.0f : 0.0f;
  for (int k = 0; k < 6; ++k) put_vertex(v + k * kGeoFloats, corners[k][0], corners[k][1], colour, code);
  if (hiw_wide_entry(2, v, 6, current_semi(), s_mask_set, 0)) hiw_draw_wide_last();
}

}  // namespace

void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
  const bool sw = sw_first();
  if (sw) sw_call([&] { sw_draw_flat_rect(x, y, w, h, colour); });
  if (!s_raster_ok || w < 1 || h < 1) return;
  const int right = x + w, bottom = y + h;
  // Two triangles sharing the diagonal from the top right to the bottom left; right and bottom are
  // exclusive.
  const int xs[2][3] = {{x, right, x}, {right, x, right}};
  const int ys[2][3] = {{y, y, bottom}, {y, bottom, bottom}};
  const uint16_t cs[3] = {colour, colour, colour};
  auto through_gl = [&] {
    for (int t = 0; t < 2; ++t) geometry_triangle(xs[t], ys[t], cs);
  };
  // A small rectangle away from the CPU-stale region is cheaper to draw on
  // the CPU copy and upload than to batch.
  if (!s_depth24_skip_up && !s_cpu_auth_dual && !s_hd_native_authority && !s_pass_active && !s_rth_on &&
      !s_fg_drawing && static_cast<int64_t>(w) * h <= 256) {
    // The clipped box has inclusive ends. If it overlaps the region where the CPU copy is stale,
    // the shortcut is left out, because drawing there would build on old pixels. The size limit
    // admits 16 x 16 but not 16 x 17, and its product is taken in 64 bits so that large sizes
    // cannot overflow.
    const int cx0 = std::max(x, s_area_x1), cx1 = std::min(right - 1, s_area_x2);
    const int cy0 = std::max(y, s_area_y1), cy1 = std::min(bottom - 1, s_area_y2);
    const Rect& d = s_cpu_dirty;
    const bool overlaps = d.valid && !(cx0 > d.x1 || cx1 < d.x0 || cy0 > d.y1 || cy1 < d.y0);
    if (cx1 >= cx0 && cy1 >= cy0 && !overlaps) {
      if (current_semi() < 0 && !g_wide_cur) {
        sw_draw_flat_rect(x, y, w, h, colour);
        up_add_transfer(cx0, cy0, cx1 - cx0 + 1, cy1 - cy0 + 1);
        coh_record(9, cx0, cy0, cx1, cy1);
        ++s_readback_diag[1];
        ++s_scene_prims;
        return;
      }
      // Blended, or with a wide target: GL draws it as usual and the CPU copy gets the same
      // rectangle. The flag keeps mark_primitive from marking as stale the pixels that are about
      // to be written there.
      s_prim_cpu_mirrored = 1;
      through_gl();
      s_prim_cpu_mirrored = 0;
      sw_draw_flat_rect(x, y, w, h, colour);
      ++s_readback_diag[1];
      return;
    }
  }
  // A rectangle filling the whole centre of a native-wide target is a
  // background fill: the VRAM surface gets it as it is, the target over its
  // whole width.
  const int c = g_wide_w - 2 * g_wide_off;
  // The rectangle has to span the centre completely: with a centre of 320 and base 0, x = 0 and
  // width 320 qualify, width 319 does not.
  if (g_wide_cur && c > 0 && x <= g_wide_cur_base && right - g_wide_cur_base >= c) {
    flush_flat_at(s_fb_mode == GL_LINES ? 5022 : 5269);
    flush_tex_at(5270);
    // The hand-over to the wide target happens at flush time. Earlier batches are therefore
    // flushed before this is set, so they still reach the target, and the rectangle is flushed
    // before it is cleared, so its centre-sized form does not.
    s_wide_suppress = 1;
    through_gl();
    flush_flat_at(5278);
    s_wide_suppress = 0;
    if (s_ws_ablate != 1) wide_full_width_rect(y, bottom, colour);
    return;
  }
  through_gl();
}
