// Textured primitives: triangles and sprites sample VRAM in the fragment
// program (page, CLUT, depth, window and sampling bounds travel in every
// vertex), collected in the textured batch and drawn in one, two or three
// passes with GL blending set up as the PlayStation's four modes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/hd_gl_images.h"
#include "base/env_switch.h"
#include "render/gl/gl_host_link.h"
#include "render/gl/gl_internal.h"
#include "sdl/psx_sdl.h"

namespace glr {

// Vertices waiting in the batch, added three at a time. Zero means empty: the s_tb_* state below
// then describes no pending work and is taken afresh from the next primitive.
int s_tb_n = 0;
uint64_t s_batch_total = 0;
// Flushes counted by cause: 0 bank, HD texture or a forced break, 1 blend class, 2 mask setting, 3
// filter, 4 gate, 5 texture window, 6 batch full, 7 depth mode. The first cause that matches is
// the one counted.
uint64_t s_batch_reason[8] = {0, 0, 0, 0, 0, 0, 0, 0};
uint64_t s_cw_batches = 0;
double s_cw_flush_ms = 0.0;
int s_cw_flush_depth = 0;

namespace {

// Counted in vertices and a multiple of three (2730 triangles), so a full batch never ends inside
// a triangle.
constexpr int kTexCapacity = 8190;

// A modulation colour channel (8-bit, 128 neutral) as the vertex carries it:
// cut to its 5-bit factor, which the textured program applies.
float factor(int c) { return static_cast<float>(c & 0xF8) / 255.0f; }

float s_tb[kTexCapacity * kTexFloats];
int s_tb_semi = -2, s_tb_mask = 0, s_tb_filter = 0, s_tb_gate = 0, s_tb_depth = 0, s_tb_b3d = 0;
GLuint s_tb_hd_tex = 0;
int s_tb_features = 0;  // 1 when a primitive of the batch filters or replaces texels
int s_tb_features_drawn = 0;  // the flag of the batch being flushed
int s_tb_twin[4] = {0, 0, 0, 0};
uint64_t s_cw_t0 = 0;
uint64_t s_perf_freq = 0;

// One primitive's per-vertex inputs.
struct TexPrim {
  float x[3], y[3];
  float u[3], v[3];
  float col[3][3];  // modulation colour / 255
  int page, clut_x, clut_y, raw, semi;
  // The array is borrowed and has to outlive the draw call. A null pointer also permits the
  // triangle path to shift u and v by one texel.
  const int* bounds;  // u min, v min, u max, v max; null: derive from the triangle
};

// The sampling bounds along one axis over a 256-texel block.
void block_fold(int lo, int hi, int* out_lo, int* out_hi) {
  // Expects lo <= hi. A span inside one block keeps its position in it: 300..310 gives 44..54. A
  // span that crosses a block edge, such as 250..260, wraps round the page and so opens the whole
  // range 0..255.
  if ((lo >> 8) == (hi >> 8)) {
    *out_lo = lo & 255;
    *out_hi = hi & 255;
  } else {
    *out_lo = 0;
    *out_hi = 255;
  }
}

}  // namespace

// Bounds of a triangle along one axis (t = u or v coordinates, moved by one
// texel when the axis runs against the triangle's orientation).
void triangle_axis(const int* xi, const int* yi, float* t, int* lo, int* hi) {
  int ti[3];
  for (int i = 0; i < 3; ++i) ti[i] = static_cast<int>(t[i]);
  int mn = std::min({ti[0], ti[1], ti[2]}), mx = std::max({ti[0], ti[1], ti[2]});
  // With projective weights the coordinates do not run evenly over the screen, so the bounds cover
  // the plain minimum and maximum and t is left unshifted.
  if (s_pq_valid) {
    block_fold(mn, mx, lo, hi);
    return;
  }
  // Twice the signed area, in 64 bits so that the products cannot overflow. Its sign gives the
  // winding; zero is a degenerate triangle with no gradient, which keeps its untrimmed range.
  const int64_t D = static_cast<int64_t>(xi[1] - xi[0]) * (yi[2] - yi[0]) -
                    static_cast<int64_t>(xi[2] - xi[0]) * (yi[1] - yi[0]);
  if (D == 0) {
    block_fold(mn, mx, lo, hi);
    return;
  }
  // A and B are the change of t per pixel in x and in y, each multiplied by D. For corners (0,0),
  // (16,0), (0,16) with t = 0, 16, 0, D is 256, A is 256 and B is 0: t grows along x alone.
  const int64_t A = static_cast<int64_t>(ti[0]) * (yi[1] - yi[2]) + static_cast<int64_t>(ti[1]) * (yi[2] - yi[0]) +
                    static_cast<int64_t>(ti[2]) * (yi[0] - yi[1]);
  const int64_t B = static_cast<int64_t>(ti[0]) * (xi[2] - xi[1]) + static_cast<int64_t>(ti[1]) * (xi[0] - xi[2]) +
                    static_cast<int64_t>(ti[2]) * (xi[1] - xi[0]);
  // A direction counts when t changes along one screen axis alone. If both gradients are non-zero
  // or both zero, s is 0 and neither the bounds nor t change. Dividing by D would flip the sign
  // for the other winding, hence the negation that follows.
  int64_t s = A == 0 ? B : (B == 0 ? A : 0);
  if (D < 0) s = -s;
  // The far edge of a span is exclusive, so its texel is trimmed: t = 0..16 growing samples 0..15.
  // When t falls from 16 to 0 the near end goes instead, leaving 1..16.
  if (s > 0 && mn < mx) --mx;
  else if (s < 0 && mn < mx) ++mn;
  block_fold(mn, mx, lo, hi);
  // Moves a falling axis up by one so that its texels match the trimmed bounds: 16..0 becomes
  // 17..1, which at pixel centres reads 16.5 down to 1.5, with whole parts 16..1. This writes into
  // the caller's array, so a second call on the same values would shift them again.
  if (s < 0)
    for (int i = 0; i < 3; ++i) t[i] += 1.0f;
}

namespace {

// Packs blend mode and dither into one float: 0 is opaque, modes 0..3 become 1..4, and dither adds
// 8. Mode 2 with dither is therefore 3 + 8 = 11.
float semi_code(int semi, bool dither) { return static_cast<float>((semi < 0 ? 0 : semi + 1) + (dither ? 8 : 0)); }

float tex_depth_code(float z) {
  // The sign and size of the result tell three cases apart. Depths up to 65535 go out negative,
  // with 65536 added for colour perspective: 1000 becomes -1000 or -66536. Larger ones stay
  // positive and carry the flag in the low mantissa bits. Zero or less gives 1.0, the same value
  // as a vertex without precise depth.
  if (z > 65535.0f) {
    uint32_t bits;
    // The added 2 outweighs what clearing the three low bits takes away, so the result stays above
    // 65535 and cannot be mistaken for the plain 1.0.
    const float zz = z + 2.0f;
    std::memcpy(&bits, &zz, 4);
    bits = (bits & ~7u) | (static_cast<uint32_t>(s_pgxp_cpersp) << 1);
    float out;
    std::memcpy(&out, &bits, 4);
    return out;
  }
  if (z > 0.0f) return -(z + 65536.0f * static_cast<float>(s_pgxp_cpersp));
  return 1.0f;
}

void bind_batch_resources() {
  // Texels come from the texture bank when one is selected, else from VRAM. The palette follows
  // the bank unless the batch asks for the live CLUT, which is read from VRAM even then. tex_entry
  // and tex_handover repeat the same choice and have to stay in step with this one.
  const GLuint vram_tex = s_tb_bank_tex ? s_tb_bank_tex : s_raw_tex;
  const GLuint palette = (!s_tb_bank_tex || s_tb_bank_live_clut) ? s_raw_tex : s_tb_bank_tex;
  bind_textured_resources(vram_tex, palette, s_tb_hd_tex ? s_tb_hd_tex : s_up_tex);
}

// A textured batch entry of the hand-over queue with the batch's resources.
HiwEntry* tex_entry(int n, int cls, int mask_set) {
  // The entry may be drawn after the batch variables have moved on to other primitives, so it
  // records the texture names and flags itself. Returns null when nothing was queued.
  HiwEntry* e = hiw_enqueue(1, s_tb, n, kTexFloats);
  if (!e) return nullptr;
  e->semi = static_cast<int8_t>(cls);
  e->mask_set = static_cast<uint8_t>(mask_set ? 1 : 0);
  e->tex0 = s_tb_bank_tex ? s_tb_bank_tex : s_raw_tex;
  e->tex1 = (!s_tb_bank_tex || s_tb_bank_live_clut) ? s_raw_tex : s_tb_bank_tex;
  e->tex_hd = s_tb_hd_tex ? s_tb_hd_tex : s_up_tex;
  e->features = static_cast<uint8_t>(s_tb_features_drawn);
  return e;
}

// The hand-over of a textured batch to the surfaces that mirror VRAM: the
// current native-wide target (drawn at once) and the high-resolution
// windows (queued).
void tex_handover(int n, int cls, int mask_set, int bloom, int depth) {
  if (g_wide_cur && s_ws_ablate != 1 && !s_wide_suppress && n > 0 && !centre_only(s_tb, n, kTexFloats)) {
    // Depth and bloom are set just around the enqueue and zeroed straight after, so that they do
    // not carry over to entries queued by other code.
    s_hq_depth_cur = depth;
    s_hq_bloom_cur = bloom;
    HiwEntry* e = tex_entry(n, cls, mask_set);
    s_hq_depth_cur = s_hq_bloom_cur = 0;
    if (e) {
      // The batch's backdrop class decides its stretch in the wide surface.
      hiw_wide_set(e, s_tb_gate);
      // With windows, or with the wide queue on, the second drawing waits in
      // the queue; otherwise it is drawn now.
      const bool queue = s_ws_ablate == 0 && ((s_hiw && s_hiw_n > 0) || (!s_hiw && wide_queue_on()));
      if (!queue) hiw_draw_wide_last();
    }
  }
  if (!(s_hiw && s_hiw_n > 0)) return;
  // The drawing area's right edge is inclusive and a window's x1 exclusive: an area of 100..199
  // misses a window that starts at 200, and an area that starts at 320 misses one with x1 = 320.
  bool overlaps = false;
  for (int i = 0; i < s_hiw_n; ++i)
    if (!(s_area_x2 < s_hiw_t[i].x0 || s_area_x1 >= s_hiw_t[i].x1)) overlaps = true;
  if (!overlaps || s_area_y2 < s_area_y1) return;
  s_hq_depth_cur = depth;
  s_hq_bloom_cur = bloom;
  HiwEntry* e = hiw_enqueue(1, s_tb, n, kTexFloats);
  s_hq_depth_cur = s_hq_bloom_cur = 0;
  if (!e) {
    hiw_flush_pending();
    return;
  }
  e->semi = static_cast<int8_t>(cls);
  e->mask_set = static_cast<uint8_t>(mask_set ? 1 : 0);
  e->tex0 = s_tb_bank_tex ? s_tb_bank_tex : s_raw_tex;
  e->tex1 = (!s_tb_bank_tex || s_tb_bank_live_clut) ? s_raw_tex : s_tb_bank_tex;
  e->tex_hd = s_tb_hd_tex ? s_tb_hd_tex : s_up_tex;
  e->features = static_cast<uint8_t>(s_tb_features_drawn);
}

// Adds one triangle to the batch. Work that could change what it samples or what lies beneath it
// is flushed first, then the batch itself if its state differs, and last the three vertices are
// appended. Nothing is drawn here unless one of those flushes runs. p is not const because
// deriving the bounds may shift its u and v.
void gpu_textured_triangle(TexPrim& p) {
  const bool rect = s_prim_rect != 0;
  // Raw texels carry no modulation to dither, and the console does not dither sprites, so both are
  // left out whatever the dither bit says.
  const bool dither = s_dither_mode && s_dither_bit && !p.raw && !rect;
  // A bank is sampled unfiltered. With precise positions or weights the chosen filter stands, plus
  // 16 for level of detail, so filter 2 becomes 18. Without them, filter 2 falls back to 0.
  int filter;
  if (s_selected_bank_tex)
    filter = 0;
  else if (s_pc_valid || s_pq_valid)
    filter = s_tex_filter + (s_tex_lod ? 16 : 0);
  else
    filter = s_tex_filter == 2 ? 0 : s_tex_filter;

  int xi[3], yi[3];
  for (int i = 0; i < 3; ++i) {
    xi[i] = static_cast<int>(p.x[i]);
    yi[i] = static_cast<int>(p.y[i]);
  }
  // Early rejection is limited to the case where the integer corners decide where the triangle
  // lands; wide surfaces, extra windows, precise positions and seam widening could all bring it
  // into view. One pixel of margin is kept: with s_area_x2 at 319, a triangle starting at 320
  // stays and one at 321 goes.
  if (!g_wide_cur && !(s_hiw && s_hiw_n > 0) && !s_pc_valid && !s_pq_valid && !s_pz_valid && !s_pgxp_seam) {
    const int minx = std::min({xi[0], xi[1], xi[2]}), maxx = std::max({xi[0], xi[1], xi[2]});
    const int miny = std::min({yi[0], yi[1], yi[2]}), maxy = std::max({yi[0], yi[1], yi[2]});
    if (maxx < s_area_x1 - 1 || minx > s_area_x2 + 1 || maxy < s_area_y1 - 1 || miny > s_area_y2 + 1) {
      ++s_clipped_prims;
      return;
    }
  }

  int bounds[4];
  if (p.bounds) {
    std::copy(p.bounds, p.bounds + 4, bounds);
  } else {
    // Rewrites p.u and p.v in place on a falling axis, so a TexPrim without bounds of its own must
    // not be drawn twice. textured_triangle_thin therefore hands over separate copies.
    triangle_axis(xi, yi, p.u, &bounds[0], &bounds[2]);
    triangle_axis(xi, yi, p.v, &bounds[1], &bounds[3]);
  }
  // Page bits 0-3 give the column in steps of 64, bit 4 the row in steps of 256, and bits 7-8 the
  // colour depth. Page 0x9A is column 10, row 1, depth 1: x 640, y 256, 8-bit texels. Depth code 3
  // is treated as 2, direct colour.
  const int page_x = (p.page & 15) * 64, page_y = ((p.page >> 4) & 1) * 256;
  int depth = (p.page >> 7) & 3;
  if (depth == 3) depth = 2;
  ++s_scene_prims_tex;

  // Pending CPU writes to VRAM have to land before this primitive can sample them.
  if (s_raster_ok && s_up_nrects) flush_cpu_upload();
  // Earlier drawing not yet packed back must be visible to a texture or palette read from the same
  // place. With a bank, the live CLUT is the one part still read from VRAM, so the page is passed
  // as -1; with a bank and its own palette there is nothing to check.
  if (s_pack_dirty.valid) {
    if (!s_selected_bank_tex)
      flush_pack_if_sampling(page_x, page_y, depth, p.clut_x, p.clut_y);
    else if (s_selected_bank_live_clut)
      flush_pack_if_sampling(-1, 0, depth, p.clut_x, p.clut_y);
  }
  // HD replacement under HD authority (never with a texture bank): the
  // image's GL texture from the cache, else the native texels.
  GLuint hd_tex = 0;
  // Mode 0 and an empty source rectangle mean native texels. They stay that way when no
  // replacement is found or when its GL texture cannot be had.
  int hd_mode = 0;
  float hd_source[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  GpuHdGlImage hd_image{};
  if (s_hd_native_authority && !s_selected_bank_tex) {
    const uint32_t window = static_cast<uint32_t>(s_tw_mask_x | s_tw_mask_y << 5 | s_tw_off_x << 10 | s_tw_off_y << 15);
    if (gpu_hd_textures_acquire_gl_draw(p.page, p.clut_x, p.clut_y, bounds[0], bounds[1], bounds[2], bounds[3], window,
                                        p.semi >= 0 ? 1 : 0, &hd_image)) {
      hd_tex = hd_gl_cache_texture(hd_image);
      if (hd_tex) {
        hd_mode = hd_image.mode;
        hd_source[0] = static_cast<float>(hd_image.src_x);
        hd_source[1] = static_cast<float>(hd_image.src_y);
        hd_source[2] = static_cast<float>(hd_image.src_w);
        hd_source[3] = static_cast<float>(hd_image.src_h);
        gpu_hd_textures_note_applied();
      }
    }
  }

  mark_primitive(xi, yi, 3);

  // Untextured primitives collected earlier have to be drawn before this one, or the order of
  // overlapping primitives would change.
  flush_flat_at(5107);

  float fx[3] = {p.x[0], p.x[1], p.x[2]};
  const int gate = bd_prim_gate(fx, 3);
  const int batchable = g_gl_host_link->mod_texture_bank_batchable
                            ? g_gl_host_link->mod_texture_bank_batchable(s_selected_bank_tex != 0, s_mask_check, p.semi)
                            : 0;
  // policy.brk isolates a primitive: it forces out whatever is pending before it is added, and
  // again right after, so it is drawn alone.
  const GlBatchClass policy = gl_batch_classify(p.semi, s_mask_check, batchable);
  const int d = pgxp_tri_depth_mode(p.semi);
  if (d == 1) depth_before_tri();
  const int b3d = (s_bcls_on && s_pc_valid && s_pz_valid) ? 1 : 0;
  const int twin[4] = {s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y};

  if (s_tb_n) {
    // These states are uniforms, bindings or GL state shared by the whole draw, so a change ends
    // the batch. Filter and texture window also travel in the vertices, which is why a change of
    // filter matters only under the mask check, and a change of window only there or with window
    // batching off.
    int reason = -1;
    if (s_tb_bank_tex != s_selected_bank_tex || s_tb_bank_live_clut != s_selected_bank_live_clut ||
        s_tb_hd_tex != hd_tex || policy.brk)
      reason = 0;
    else if (s_tb_semi != policy.cls)
      reason = 1;
    else if (s_tb_mask != s_mask_set)
      reason = 2;
    else if (s_mask_check && s_tb_filter != filter)
      reason = 3;
    else if (s_tb_gate != gate)
      reason = 4;
    else if ((s_mask_check || !s_twin_batching) && !std::equal(twin, twin + 4, s_tb_twin))
      reason = 5;
    else if (s_tb_depth != d || (s_bcls_on && s_tb_b3d != b3d))
      reason = 7;
    if (reason >= 0) {
      ++s_batch_reason[reason];
      flush_tex_at(5140);
    } else if (s_tb_n > kTexCapacity - 3) {
      // There is room for one more triangle up to 8187 vertices; at 8190 the batch goes out first.
      ++s_batch_reason[6];
      flush_tex_at(5142);
    }
  }
  // The new state is taken after the flush above, because that flush still binds textures and sets
  // blending from the old one.
  if (!s_tb_n) {
    s_tb_semi = policy.cls;
    s_tb_mask = s_mask_set;
    s_tb_filter = filter;
    s_tb_gate = gate;
    s_tb_depth = d;
    s_tb_b3d = b3d;
    s_tb_bank_tex = s_selected_bank_tex;
    s_tb_bank_live_clut = s_selected_bank_live_clut;
    s_tb_hd_tex = hd_tex;
    std::copy(twin, twin + 4, s_tb_twin);
  }

  float px[3], py[3];
  for (int i = 0; i < 3; ++i) {
    px[i] = s_pc_valid ? s_pc_x[i] : p.x[i];
    py[i] = s_pc_valid ? s_pc_y[i] : p.y[i];
  }
  float u[3] = {p.u[0], p.u[1], p.u[2]}, v[3] = {p.v[0], p.v[1], p.v[2]};
  float col[3][3];
  std::memcpy(col, p.col, sizeof col);
  float q[3] = {0.0f, 0.0f, 0.0f};
  if (s_pq_valid)
    for (int i = 0; i < 3; ++i) q[i] = s_pq[i];
  float z[3] = {s_pz[0], s_pz[1], s_pz[2]};
  const bool precise_depth = s_pc_valid && s_pz_valid;
  // w receives three weights per widened corner, expressing it in the original corners. Every
  // attribute is rebuilt from copies of the originals, since u, v, q and col are overwritten
  // corner by corner.
  if (precise_depth && d == 1 && s_pgxp_seam) {
    float w[9];
    const float width = pgxp_seam_width();
    if (width > 0.0f && seam_expand(px, py, w, width)) {
      const float u0[3] = {u[0], u[1], u[2]}, v0[3] = {v[0], v[1], v[2]}, q0[3] = {q[0], q[1], q[2]};
      float c0[3][3];
      std::memcpy(c0, col, sizeof c0);
      for (int k = 0; k < 3; ++k) {
        const float bw[3] = {w[3 * k], w[3 * k + 1], w[3 * k + 2]};
        // Texture coordinates: perspective-correct with the projective weights.
        float tw[3] = {bw[0], bw[1], bw[2]};
        // Weights each original corner by its q and normalises. With weights 0.5, 0.5, 0 and q of
        // 1, 3 and any third value, the products 0.5 and 1.5 give shares of 0.25 and 0.75. A
        // widened corner lies outside the triangle, where weights can be negative; if the sum is
        // not clearly positive, the plain weights remain.
        if (s_pq_valid) {
          float sum = 0.0f, pw[3];
          for (int j = 0; j < 3; ++j) sum += (pw[j] = q0[j] * bw[j]);
          if (sum > 1e-12f)
            for (int j = 0; j < 3; ++j) tw[j] = pw[j] / sum;
        }
        u[k] = tw[0] * u0[0] + tw[1] * u0[1] + tw[2] * u0[2];
        v[k] = tw[0] * v0[0] + tw[1] * v0[1] + tw[2] * v0[2];
        // Colours: with the projective weights, or 1/z with colour perspective.
        float cw[3] = {bw[0], bw[1], bw[2]};
        if (s_pq_valid || s_pgxp_cpersp) {
          float sum = 0.0f, pw[3];
          for (int j = 0; j < 3; ++j) sum += (pw[j] = bw[j] * (s_pq_valid ? q0[j] : 1.0f / z[j]));
          if (sum > 1e-12f)
            for (int j = 0; j < 3; ++j) cw[j] = pw[j] / sum;
        }
        for (int c = 0; c < 3; ++c) col[k][c] = cw[0] * c0[0][c] + cw[1] * c0[1][c] + cw[2] * c0[2][c];
        const float qa = bw[0] * q0[0] + bw[1] * q0[1] + bw[2] * q0[2];
        // An interpolated weight that is not positive is refused and the corner keeps its old q.
        if (qa > 1e-9f) q[k] = qa;
      }
      // Depth is updated last because the colour weights above divide by the original z of all
      // three corners.
      seam_sz(w, z);
    }
  }

  // Four fields of 5 bits make at most 20 bits, below the 24 a float holds exactly, so the packed
  // window survives the trip through the vertex.
  const float twin_word = static_cast<float>(twin[0] | twin[1] << 5 | twin[2] << 10 | twin[3] << 15);
  float* out = s_tb + s_tb_n * kTexFloats;
  for (int i = 0; i < 3; ++i) {
    float* t = out + i * kTexFloats;
    t[0] = px[i];
    t[1] = py[i];
    t[2] = u[i];
    t[3] = v[i];
    t[4] = col[i][0];
    t[5] = col[i][1];
    t[6] = col[i][2];
    t[7] = precise_depth ? tex_depth_code(z[i]) : 1.0f;
    t[8] = static_cast<float>(page_x);
    t[9] = static_cast<float>(page_y);
    t[10] = static_cast<float>(p.clut_x);
    t[11] = static_cast<float>(p.clut_y);
    t[12] = static_cast<float>(depth);
    t[13] = p.raw ? 1.0f : 0.0f;
    t[14] = static_cast<float>(bounds[0]);
    t[15] = static_cast<float>(bounds[1]);
    t[16] = static_cast<float>(bounds[2]);
    t[17] = static_cast<float>(bounds[3]);
    t[18] = semi_code(p.semi, dither);
    t[19] = q[i];
    t[20] = twin_word;
    t[21] = hd_source[0];
    t[22] = hd_source[1];
    t[23] = hd_source[2];
    t[24] = hd_source[3];
    t[25] = static_cast<float>(hd_mode);
    // A sprite's triangles say so (32): the raster programs leave their
    // texture coordinates to the sprite rules rather than a triangle's walk.
    t[26] = static_cast<float>(filter + (rect ? 32 : 0));
  }
  if (std::FILE* log = pgxp_tri_log()) {
    std::fprintf(log, "%c %d %d %d", 'T', d, p.semi, s_pz_valid);
    for (int i = 0; i < 3; ++i)
      std::fprintf(log, " %.3f %.3f %.1f", out[i * kTexFloats], out[i * kTexFloats + 1],
                   s_pz_valid ? static_cast<double>(z[i]) : 0.0);
    std::fprintf(log, " area %d %d %d %d\n", s_area_x1, s_area_y1, s_area_x2, s_area_y2);
  }
  // One such primitive puts the whole batch on the full program. The sprite marker 32 is not part
  // of filter here, so plain sprites can stay on the nearest-only program.
  if (filter != 0 || hd_mode != 0) s_tb_features = 1;
  s_tb_n += 3;
  if (policy.brk) flush_tex_at(5202);
  // No return lies between the acquire and this line, so each acquired image is released. When
  // nothing was acquired, the zeroed structure is passed.
  gpu_hd_textures_release_image(&hd_image);
}

// Draws a textured triangle, completing a one-pixel-thin column or row at
// raised scale into its whole rectangle.
void textured_triangle_thin(TexPrim& p) {
  if (s_out_scale > 1) {
    // All orders of the corners are tried, so that any of them can be A, the corner shared by the
    // one-pixel edge (to B) and the long edge (to F). The coordinates come from whole numbers,
    // which makes the exact float comparisons valid.
    static const int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& o : kOrders) {
      const int A = o[0], B = o[1], F = o[2];
      const bool across_x = p.y[B] == p.y[A] && std::fabs(p.x[B] - p.x[A]) == 1.0f && p.x[F] == p.x[A] &&
                            p.y[F] != p.y[A];
      const bool across_y = p.x[B] == p.x[A] && std::fabs(p.y[B] - p.y[A]) == 1.0f && p.y[F] == p.y[A] &&
                            p.x[F] != p.x[A];
      if (!across_x && !across_y) continue;
      // With A (10,20), B (11,20) and F (10,60), the first triangle is A, B, F and the second B, F
      // and the new corner (11,60). B borrows A's texture coordinates and colour and the new
      // corner borrows F's, so the picture varies along the strip and not across its one pixel.
      TexPrim t1 = p;
      const int idx1[3] = {A, B, F};
      for (int i = 0; i < 3; ++i) {
        const int s = idx1[i] == B ? A : idx1[i];
        t1.x[i] = p.x[idx1[i]];
        t1.y[i] = p.y[idx1[i]];
        t1.u[i] = p.u[s];
        t1.v[i] = p.v[s];
        std::memcpy(t1.col[i], p.col[s], sizeof t1.col[i]);
      }
      TexPrim t2 = p;
      const float nx = across_x ? p.x[B] : p.x[F];
      const float ny = across_x ? p.y[F] : p.y[B];
      const float xs2[3] = {p.x[B], p.x[F], nx}, ys2[3] = {p.y[B], p.y[F], ny};
      const int src2[3] = {A, F, F};
      for (int i = 0; i < 3; ++i) {
        t2.x[i] = xs2[i];
        t2.y[i] = ys2[i];
        t2.u[i] = p.u[src2[i]];
        t2.v[i] = p.v[src2[i]];
        std::memcpy(t2.col[i], p.col[src2[i]], sizeof t2.col[i]);
      }
      gpu_textured_triangle(t1);
      gpu_textured_triangle(t2);
      return;
    }
  }
  gpu_textured_triangle(p);
}

}  // namespace

// One axis of a sprite: start .. end of the source span; the bounds and the
// coordinates of the two edges.
void sprite_axis(int start, int end, int* lo_b, int* hi_b, float* c0, float* c1) {
  // Same rule as for triangles: 0 to 16 gives bounds 0..15 with edges 0 and 16, while the mirrored
  // 16 to 0 gives bounds 1..16 with edges 17 and 1. With start equal to end nothing is trimmed.
  int hi = std::max(start, end), lo = std::min(start, end);
  if (end > start && lo < hi) --hi;
  else if (end < start && lo < hi) ++lo;
  block_fold(lo, hi, lo_b, hi_b);
  const int shift = end < start ? 1 : 0;
  *c0 = static_cast<float>(start + shift);
  *c1 = static_cast<float>(end + shift);
}

namespace {

void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                       int page) {
  if (w < 1 || h < 1) return;
  int bounds[4];
  float uL, uR, vT, vB;
  sprite_axis(u0, u1, &bounds[0], &bounds[2], &uL, &uR);
  sprite_axis(v0, v1, &bounds[1], &bounds[3], &vT, &vB);
  TexPrim p{};
  p.page = page;
  p.clut_x = clut_x;
  p.clut_y = clut_y;
  p.raw = s_mod_raw;
  p.semi = s_semi_en ? s_semi_mode : -1;
  // Both triangles share the sprite's own bounds. As they are set, gpu_textured_triangle leaves u
  // and v alone, and p can be refilled and used again.
  p.bounds = bounds;
  const float mod[3] = {factor(s_mod_r), factor(s_mod_g), factor(s_mod_b)};
  for (auto& c : p.col) std::memcpy(c, mod, sizeof mod);
  const float X0 = static_cast<float>(x), X1 = static_cast<float>(x + w);
  const float Y0 = static_cast<float>(y), Y1 = static_cast<float>(y + h);
  // Tells gpu_textured_triangle that these are halves of a sprite: no dither, and 32 added to the
  // filter word. It has to be cleared afterwards or later triangles would be treated as sprites.
  s_prim_rect = 1;
  const float tri[2][3][4] = {{{X0, Y0, uL, vT}, {X1, Y0, uR, vT}, {X0, Y1, uL, vB}},
                              {{X1, Y0, uR, vT}, {X0, Y1, uL, vB}, {X1, Y1, uR, vB}}};
  for (const auto& t : tri) {
    for (int i = 0; i < 3; ++i) {
      p.x[i] = t[i][0];
      p.y[i] = t[i][1];
      p.u[i] = t[i][2];
      p.v[i] = t[i][3];
    }
    gpu_textured_triangle(p);
  }
  s_prim_rect = 0;
}

// Precise positions, weights and depths belong to one primitive. The triangle entry points clear
// them after both rasterisers have had their turn, so the next primitive cannot pick up stale
// values.
void clear_precise() { s_pc_valid = s_pq_valid = s_projected_uv_valid = s_pz_valid = 0; }

// Under HD authority the GL draw comes first and the faithful software draw
// follows; otherwise the software rasteriser draws first when its rule asks.
template <class Gl, class Sw>
void textured_op(Gl&& gl, Sw&& sw) {
  // Asked once before either draw, so the answer cannot be altered by the drawing itself.
  const bool soft = sw_first();
  if (s_hd_native_authority && s_raster_ok) {
    gl();
    if (soft) sw_call(sw);
    return;
  }
  if (soft) sw_call(sw);
  if (s_raster_ok) gl();
}

}  // namespace

// Class below 0 is opaque, 0..3 are the console's blend modes in two passes, and higher classes
// blend in a single pass. The textured program has to be current, with its uniform locations in
// place.
void tex_draw_passes_ex(int count, int cls, int mask_set, int mask_check, int bloom, int keep_stencil) {
  p_glUniform1i(s_uSemimode, cls < 0 ? 0 : cls);
  if (cls < 0) {
    cap_disable(GL_BLEND);
    mask_stencil_ex(mask_set, mask_check);
    p_glUniform1i(s_uSemipass, 0);
    glDrawArrays(GL_TRIANGLES, 0, count);
    if (mask_check) {
      // The texels with bit 15 set their stencil bit too.
      glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
      mask_stencil_ex(1, mask_check);
      p_glUniform1i(s_uSemipass, 2);
      glDrawArrays(GL_TRIANGLES, 0, count);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    } else if (!mask_set && !keep_stencil) {
      // Texels with bit 15 were drawn without a pass that marks them in the stencil, so the
      // stencil no longer matches the mask bits and must be rebuilt before use. keep_stencil
      // suppresses this.
      s_stencil_valid = 0;
    }
  } else if (cls <= 3) {
    // The console blends only texels that have bit 15 set. The first pass draws the others
    // opaquely; the second draws the marked ones blended, with the mask stencil set to 1 because
    // their bit 15 is stored too.
    cap_disable(GL_BLEND);
    mask_stencil_ex(mask_set, mask_check);
    p_glUniform1i(s_uSemipass, 1);
    glDrawArrays(GL_TRIANGLES, 0, count);
    apply_psx_blend(cls);
    mask_stencil_ex(1, mask_check);
    p_glUniform1i(s_uSemipass, 2);
    glDrawArrays(GL_TRIANGLES, 0, count);
  } else {
    p_glUniform1i(s_uSemipass, 0);
    cap_enable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    // Dual-source blending: the colour is the source plus the destination times the alpha of the
    // program's second output. Each texel can thus choose how much background it keeps, and opaque
    // and blended texels share one draw.
    p_glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
    if (!mask_set) {
      cap_disable(GL_STENCIL_TEST);
      if (!keep_stencil) s_stencil_valid = 0;
    } else {
      cap_enable(GL_STENCIL_TEST);
      glStencilMask(1);
      glStencilFunc(GL_ALWAYS, 1, 1);
      glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
    glDrawArrays(GL_TRIANGLES, 0, count);
  }
  // Draws the same vertices again to record their class in stencil bit 2: cleared for opaque
  // batches without bloom, set for the rest. Colour writes, blending and the mask stencil are then
  // put back to suit the batch's class.
  if (s_bcls_on && !s_fg_drawing) {
    bcls_begin(1, 0);
    if (cls < 0 && bloom == 0) {
      p_glUniform1i(s_tex_uBcls, 2);
      glStencilFunc(GL_ALWAYS, 0, 2);
    } else {
      p_glUniform1i(s_tex_uBcls, 1);
      glStencilFunc(GL_ALWAYS, 2, 2);
    }
    glDrawArrays(GL_TRIANGLES, 0, count);
    p_glUniform1i(s_tex_uBcls, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (cls < 0 || cls == 4) {
      if (cls < 0) cap_disable(GL_BLEND);
      mask_stencil_ex(mask_set, mask_check);
    } else {
      apply_psx_blend(cls);
      mask_stencil_ex(1, mask_check);
    }
  }
}

// Takes colours already in vertex form, not 8-bit channels, and skips the thin-triangle
// completion. Projected texture coordinates, when valid, replace the ones passed in.
void tex_projected_triangle(const int xs[3], const int ys[3], const float us[3], const float vs[3],
                            const float col[3][3], int page, int clut_x, int clut_y, int raw, int semi,
                            const int bounds[4]) {
  if (s_raster_ok && s_up_nrects) flush_cpu_upload();
  TexPrim p{};
  p.page = page;
  p.clut_x = clut_x;
  p.clut_y = clut_y;
  p.raw = raw;
  p.semi = semi;
  p.bounds = bounds;
  for (int i = 0; i < 3; ++i) {
    p.x[i] = static_cast<float>(xs[i]);
    p.y[i] = static_cast<float>(ys[i]);
    p.u[i] = s_projected_uv_valid ? s_projected_u[i] : us[i];
    p.v[i] = s_projected_uv_valid ? s_projected_v[i] : vs[i];
    std::memcpy(p.col[i], col[i], sizeof p.col[i]);
  }
  gpu_textured_triangle(p);
}

// Drops the collected triangles without drawing them; a caller that still needs them has to flush
// first.
void tex_batch_reset() {
  s_tb_features = 0;
  s_tb_n = 0;
  s_tb_semi = -2;
}

// With background B and source F, mode 0 is (B + F) / 2, 1 is B + F, 2 is B - F and 3 is B + F /
// 4. For B 100 and F 200 that is about 150, 255 after clamping, 0 and about 150. Alpha takes the
// source's value in all four, as it carries the mask bit.
void apply_psx_blend(int mode) {
  cap_enable(GL_BLEND);
  switch (mode & 3) {
    case 0: {
      const float k = s_accurate_blend ? 128.0f / 255.0f : 0.5f;
      p_glBlendColor(k, k, k, k);
      p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      p_glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
      break;
    }
    case 1:
      p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
      break;
    case 2:
      // Only colour is subtracted. Were alpha subtracted too, with its factors of one and zero, it
      // would clamp to 0 and the mask bit would be lost.
      p_glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
      p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
      break;
    default: {
      const float k = s_accurate_blend ? 64.0f / 255.0f : 0.25f;
      p_glBlendColor(k, k, k, k);
      p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      p_glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
      break;
    }
  }
}

void bind_textured_resources(GLuint vram_tex, GLuint palette_tex, GLuint hd_tex) {
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, vram_tex);
  p_glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, palette_tex);
  p_glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, hd_tex);
  p_glActiveTexture(GL_TEXTURE0);
  // The environment is read once and the answer kept. With the variable at "0" the sampler units
  // are sent again at each bind, which needs use_tex_program to have run first, since the
  // locations are those of the current program.
  static int units_every_bind = -1;
  if (units_every_bind < 0) {
    const char* v = psx::env_get("PSX_GL_SAMPLER_UNITS_ONCE");
    units_every_bind = (v && std::strcmp(v, "0") == 0) ? 1 : 0;
  }
  if (units_every_bind) {
    p_glUniform1i(s_uVram, 0);
    p_glUniform1i(s_uPalette, 1);
    p_glUniform1i(s_uHdTexture, 2);
  }
}

namespace {

// Sets an int uniform in a program, looking its location up on first use,
// and leaves the current program as it was.
void set_program_int(GLuint prog, GLint* location, const char* name, int value) {
  if (!prog) return;
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  // A location of -1 means both not looked up yet and not present in the program. An absent
  // uniform is searched for again on each call and then skipped.
  if (*location < 0) *location = p_glGetUniformLocation(prog, name);
  p_glUseProgram(prog);
  if (*location >= 0) p_glUniform1i(*location, value);
  p_glUseProgram(static_cast<GLuint>(current));
}

// The per-batch uniform locations of the two textured programs.
struct TexLocations {
  GLint vram, palette, hd, semipass, semimode, maskset, bcls, zbias, features, walk;
  GLint aniso, accurate, dither, skip_field;  // the settings, looked up on first use
};
TexLocations s_tex_loc[2];  // 0: the whole program, 1: nearest only

GLuint tex_program(int index) { return index == 0 ? s_tex_prog : s_tex_nearest_prog; }

// A setting uniform in both textured programs; the whole program's location
// is the named one of the back end's state.
void set_tex_int(GLint* full_location, GLint TexLocations::*near, const char* name, int value) {
  set_program_int(s_tex_prog, full_location, name, value);
  set_program_int(s_tex_nearest_prog, &(s_tex_loc[1].*near), name, value);
}

}  // namespace

// Locations are valid for one linked program, so this has to follow a rebuild of the programs and
// come before use_tex_program. The nearest-only program's setting locations go back to -1 and are
// looked up on the next change of setting.
void tex_program_locations() {
  for (int i = 0; i < 2; ++i) {
    const GLuint p = tex_program(i);
    TexLocations& l = s_tex_loc[i];
    l.vram = p_glGetUniformLocation(p, "u_vram");
    l.palette = p_glGetUniformLocation(p, "u_palette");
    l.hd = p_glGetUniformLocation(p, "u_hd_texture");
    l.semipass = p_glGetUniformLocation(p, "u_semipass");
    l.semimode = p_glGetUniformLocation(p, "u_semimode");
    l.maskset = p_glGetUniformLocation(p, "u_maskset");
    l.bcls = p_glGetUniformLocation(p, "u_bcls");
    l.zbias = p_glGetUniformLocation(p, "u_zbias");
    l.features = p_glGetUniformLocation(p, "u_features");
    l.walk = p_glGetUniformLocation(p, "u_walk");
    l.aniso = l.accurate = l.dither = l.skip_field = -1;
  }
}

void use_tex_program(int filtered) {
  const int i = filtered ? 0 : 1;
  p_glUseProgram(tex_program(i));
  const TexLocations& l = s_tex_loc[i];
  // The two programs may place a uniform differently, so the shared location variables are
  // switched along with the program. Binding a textured program without this would send the
  // per-batch values to the wrong uniforms.
  s_uVram = l.vram;
  s_uPalette = l.palette;
  s_uHdTexture = l.hd;
  s_uSemipass = l.semipass;
  s_uSemimode = l.semimode;
  s_uMaskset = l.maskset;
  s_tex_uBcls = l.bcls;
  s_tex_uZbias = l.zbias;
  s_tex_uFeatures = l.features;
  s_tex_uWalk = l.walk;
}

void lod_apply_uniforms() { set_tex_int(&s_uAniso, &TexLocations::aniso, "u_aniso", s_tex_aniso); }

// Covers the shader side alone; apply_psx_blend reads the same setting for its blend constants
// each time it runs.
void accurate_apply_uniforms() {
  set_tex_int(&s_uAccurate, &TexLocations::accurate, "u_accurate", s_accurate_blend);
  set_program_int(s_geo_prog, &s_geo_uAccurate, "u_accurate", s_accurate_blend);
}

void dither_apply_uniforms() {
  set_program_int(s_geo_prog, &s_geo_uDither, "u_dither", s_dither_mode);
  set_tex_int(&s_tex_uDither, &TexLocations::dither, "u_dither", s_dither_mode);
}

void skip_field_apply_uniforms() {
  set_program_int(s_geo_prog, &s_geo_uSkipField, "u_skip_field", s_skip_field);
  set_tex_int(&s_tex_uSkipField, &TexLocations::skip_field, "u_skip_field", s_skip_field);
}

void flush_tex_batch_impl() {
  wide_stencil_ready();
  const int n = s_tb_n;
  // Emptied before any drawing, so a flush reached from within this one finds nothing to do. The
  // vertices themselves stay in s_tb and are read again by tex_handover below.
  s_tb_n = 0;
  if (n == 0) return;
  ++s_cw_batches;
  ++s_batch_total;
  // Timing starts and ends at the outermost flush, so nested ones are not counted twice.
  if (s_cw_flush_depth++ == 0) s_cw_t0 = psx_sdl_performance_counter();
  hr_begin(1);
  use_tex_program(s_tb_features);
  bind_batch_resources();
  p_glUniform1i(s_uMaskset, s_tb_mask);
  p_glUniform1i(s_tex_uFeatures, s_tb_features);
  // The flag is cleared here for the next batch, while the queued copies made by tex_handover
  // still need this batch's value.
  s_tb_features_drawn = s_tb_features;
  s_tb_features = 0;
  p_glBindVertexArray(s_tex_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
  p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n) * kTexFloats * 4, s_tb, GL_STREAM_DRAW);
  p_glUniform1i(s_tex_uWalk, bind_batch_texture(s_tex_batch_tex, s_tex_vbo) ? 1 : 0);
  depth_apply_ex(s_tb_depth, 1);
  // The mask check is read live and is not stored with the batch, so a batch has to be flushed
  // before that setting changes.
  tex_draw_passes_ex(n, s_tb_semi, s_tb_mask, s_mask_check, s_tb_b3d, 0);
  if (s_tb_depth) depth_restore_ex(s_tb_depth, 1, n);
  tex_handover(n, s_tb_semi, s_tb_mask, s_tb_b3d, s_tb_depth);
  hr_end();
  if (--s_cw_flush_depth == 0) {
    if (!s_perf_freq) {
      s_perf_freq = psx_sdl_performance_frequency();
      // A frequency of zero becomes 1 to keep the division below defined.
      if (!s_perf_freq) s_perf_freq = 1;
    }
    s_cw_flush_ms += static_cast<double>(psx_sdl_performance_counter() - s_cw_t0) * 1000.0 /
                     static_cast<double>(s_perf_freq);
  }
}

}  // namespace glr

using namespace glr;

namespace {

// Bounds stay null, so gpu_textured_triangle derives them from the corners. A semi value of -1
// marks an opaque primitive.
TexPrim flat_prim(int page, int clut_x, int clut_y, int raw) {
  TexPrim p{};
  p.page = page;
  p.clut_x = clut_x;
  p.clut_y = clut_y;
  p.raw = raw;
  p.semi = s_semi_en ? s_semi_mode : -1;
  return p;
}

}  // namespace

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, int clut_x, int clut_y, int page) {
  // Both lambdas capture by reference, which holds because textured_op runs them before it
  // returns.
  textured_op(
      [&] {
        TexPrim p = flat_prim(page, clut_x, clut_y, s_mod_raw);
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        const float mod[3] = {factor(s_mod_r), factor(s_mod_g), factor(s_mod_b)};
        for (int i = 0; i < 3; ++i) {
          p.x[i] = static_cast<float>(xs[i]);
          p.y[i] = static_cast<float>(ys[i]);
          p.u[i] = static_cast<float>(us[i]);
          p.v[i] = static_cast<float>(vs[i]);
          std::memcpy(p.col[i], mod, sizeof mod);
        }
        textured_triangle_thin(p);
      },
      [&] {
        sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page);
      });
  clear_precise();
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                       int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                       int clut_x, int clut_y, int page, int raw) {
  textured_op(
      [&] {
        TexPrim p = flat_prim(page, clut_x, clut_y, raw);
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        const uint32_t cs[3] = {c0, c1, c2};
        for (int i = 0; i < 3; ++i) {
          p.x[i] = static_cast<float>(xs[i]);
          p.y[i] = static_cast<float>(ys[i]);
          p.u[i] = static_cast<float>(us[i]);
          p.v[i] = static_cast<float>(vs[i]);
          // Red is the lowest byte: 0x204080 is red 0x80, green 0x40, blue 0x20. The neutral 0x80
          // becomes 128 / 255, about 0.502.
          p.col[i][0] = factor(static_cast<int>(cs[i] & 0xFF));
          p.col[i][1] = factor(static_cast<int>((cs[i] >> 8) & 0xFF));
          p.col[i][2] = factor(static_cast<int>((cs[i] >> 16) & 0xFF));
        }
        textured_triangle_thin(p);
      },
      [&] {
        sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                         clut_y, page, raw);
      });
  clear_precise();
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int page) {
  // The end coordinates are exclusive: u = 8 with w = 16 spans 8 to 24 and samples texels 8..23.
  textured_op([&] { gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, page); },
              [&] { sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page); });
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                                   int clut_y, int page) {
  // The source span is independent of w and h, so the sprite can be stretched, and an end below
  // its start mirrors that axis.
  textured_op([&] { gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page); },
              [&] { sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page); });
}
