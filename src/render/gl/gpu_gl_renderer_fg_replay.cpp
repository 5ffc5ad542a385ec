// Primitive replay: one in-between frame drawn by replaying a captured
// frame's records into a scratch copy of the internal-scale surface, every
// triangle moved to where the fitted camera motion puts it at the frame's
// phase and HUD pieces interpolated between their two places. The result
// is presented with the kept real frame's overlays. Everything the replay
// changes in the renderer is saved first and put back, and nothing reaches
// the guest's VRAM (s_fg_drawing), so the game's own frames are unchanged.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "render/gl/fg_camera_fit.h"
#include "render/gl/fg_capture.h"
#include "render/gl/fg_classes.h"
#include "render/gl/fg_placement.h"
#include "render/gl/fg_reproject.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_fit.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/thread/render_thread.h"
#include "render/sw/sw_renderer.h"
#include "assets/hd_textures.h"

namespace glr {

FgMargins s_fg_margin = {};
int s_fg_replay_objects_only = 0, s_fg_reprojected_now = 0;

extern GLuint s_fg_hr_tex, s_fg_hr_rb, s_fg_hr_fbo;
extern GLuint s_fg_w_tex, s_fg_w_rb, s_fg_w_fbo;
extern GLuint s_fg_q[4];
extern int s_fg_hr_S, s_fg_w_S;

namespace {

int32_t iw(const void* p, int i) {
  int32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + 4 * i, 4);
  return v;
}

// Word positions of the three vertices' x (y follows) in triangle records.
constexpr int kPos[4][3] = {{0, 2, 4}, {0, 3, 6}, {0, 4, 8}, {0, 5, 10}};

struct Saved {
  FgDrawState state;
  int wide_cur;
  float depth_last_avg;
  uint64_t depth_clear_reason[5];
  int depth_need_clear, depth_need_reason, depth_used;
  uint64_t depth_tris, depth_clears;
  int pc_valid, pq_valid, pz_valid, puv_valid;
  float pc_x[3], pc_y[3], pq[3], pz[3], pu[3], pv[3];
  Rect pack_dirty, stencil_stale, cpu_dirty;
  int stencil_valid, gpu_dirty, dither, skip_field;
  uint64_t present_dirty[32];
  int rthx_prim, rthx_tagged, rthx_backdrop;
};

void save(Saved* s) {
  fg_state_capture(&s->state);
  s->wide_cur = g_wide_cur;
  s->depth_last_avg = s_depth_last_avg;
  std::memcpy(s->depth_clear_reason, s_depth_clear_reason, sizeof s->depth_clear_reason);
  s->depth_need_clear = s_depth_need_clear;
  s->depth_need_reason = s_depth_need_reason;
  s->depth_used = s_depth_used;
  s->depth_tris = s_depth_tris;
  s->depth_clears = s_depth_clears;
  s->pc_valid = s_pc_valid;
  s->pq_valid = s_pq_valid;
  s->pz_valid = s_pz_valid;
  s->puv_valid = s_projected_uv_valid;
  std::memcpy(s->pc_x, s_pc_x, sizeof s->pc_x);
  std::memcpy(s->pc_y, s_pc_y, sizeof s->pc_y);
  std::memcpy(s->pq, s_pq, sizeof s->pq);
  std::memcpy(s->pz, s_pz, sizeof s->pz);
  std::memcpy(s->pu, s_projected_u, sizeof s->pu);
  std::memcpy(s->pv, s_projected_v, sizeof s->pv);
  s->pack_dirty = s_pack_dirty;
  s->stencil_stale = s_stencil_stale;
  s->cpu_dirty = s_cpu_dirty;
  s->stencil_valid = s_stencil_valid;
  s->gpu_dirty = s_gpu_dirty;
  s->dither = s_dither_bit;
  s->skip_field = s_skip_field;
  std::memcpy(s->present_dirty, s_present_dirty, sizeof s->present_dirty);
  s->rthx_prim = s_rthx_prim;
  s->rthx_tagged = s_rthx_tagged;
  s->rthx_backdrop = s_rthx_backdrop;
}

void restore(const Saved& s) {
  fg_state_apply(&s.state, s.wide_cur);
  s_depth_last_avg = s.depth_last_avg;
  std::memcpy(s_depth_clear_reason, s.depth_clear_reason, sizeof s.depth_clear_reason);
  s_depth_need_clear = s.depth_need_clear;
  s_depth_need_reason = s.depth_need_reason;
  s_depth_used = s.depth_used;
  s_depth_tris = s.depth_tris;
  s_depth_clears = s.depth_clears;
  s_pc_valid = s.pc_valid;
  s_pq_valid = s.pq_valid;
  s_pz_valid = s.pz_valid;
  s_projected_uv_valid = s.puv_valid;
  std::memcpy(s_pc_x, s.pc_x, sizeof s.pc_x);
  std::memcpy(s_pc_y, s.pc_y, sizeof s.pc_y);
  std::memcpy(s_pq, s.pq, sizeof s.pq);
  std::memcpy(s_pz, s.pz, sizeof s.pz);
  std::memcpy(s_projected_u, s.pu, sizeof s.pu);
  std::memcpy(s_projected_v, s.pv, sizeof s.pv);
  s_pack_dirty = s.pack_dirty;
  s_stencil_stale = s.stencil_stale;
  s_cpu_dirty = s.cpu_dirty;
  s_stencil_valid = s.stencil_valid;
  s_gpu_dirty = s.gpu_dirty;
  s_dither_bit = s.dither;
  GL_BACKEND.set_skip_field(s.skip_field);
  std::memcpy(s_present_dirty, s.present_dirty, sizeof s.present_dirty);
  s_rthx_prim = s.rthx_prim;
  s_rthx_tagged = s.rthx_tagged;
  s_rthx_backdrop = s.rthx_backdrop;
  // The software rasteriser follows the restored drawing state.
  sw_set_semi_transparency(s_semi_en, s_semi_mode);
  sw_set_mask_bits(s_mask_set, s_mask_check);
  sw_set_draw_area(s_area_x1, s_area_y1, s_area_x2, s_area_y2);
  sw_set_draw_offset(s_off_x, s_off_y);
  sw_set_color_modulation(s_mod_r, s_mod_g, s_mod_b, s_mod_raw);
  sw_set_texture_window(static_cast<uint32_t>(s_tw_mask_x) | static_cast<uint32_t>(s_tw_mask_y) << 5 |
                        static_cast<uint32_t>(s_tw_off_x) << 10 | static_cast<uint32_t>(s_tw_off_y) << 15);
  sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
  sw_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
}

// Pending drawing, uploads and window work, counted under the caller's
// flush sites.
void flush_all(int flat_site, int tex_site) {
  flush_batches(flat_site, tex_site);
  flush_line_batch();
  if (s_raster_ok && s_up_nrects) flush_cpu_upload();
}

bool overlaps(int x1, int y1, int x2, int y2, const int32_t r[4]) {
  return x2 >= r[0] && x1 < r[0] + r[2] && y2 >= r[1] && y1 < r[1] + r[3];
}

int32_t fixed16(float v) { return static_cast<int32_t>(std::lround(static_cast<double>(v) * 65536.0)); }

// One triangle record at placed positions (list-relative, origin ox, oy).
// False when it was skipped.
bool replay_triangle(int type, const uint8_t* p, uint32_t bytes, const float* px, const float* py, int ox,
                     int oy) {
  float x[3], y[3];
  for (int k = 0; k < 3; ++k) {
    x[k] = px[k] + static_cast<float>(ox);
    y[k] = py[k] + static_cast<float>(oy);
    if (std::isnan(x[k]) || std::isnan(y[k])) return false;
  }
  uint32_t buf[64];
  if (bytes > sizeof buf) return false;
  std::memcpy(buf, p, bytes);
  if (type == 28) {
    // Homogeneous positions: x and y scale with the vertex's weight, so its
    // screen position (x / w) lands on the placed one.
    double v[3][8];
    std::memcpy(v, buf, sizeof v);
    for (int k = 0; k < 3; ++k) {
      const double w = v[k][2] > 0.0 ? v[k][2] : 1.0;
      v[k][0] = static_cast<double>(x[k]) * w;
      v[k][1] = static_cast<double>(y[k]) * w;
    }
    std::memcpy(buf, v, sizeof v);
    rth_apply_record(28, buf);
    return true;
  }
  int ix[3], iy[3];
  bool whole = !s_pz_valid;
  for (int k = 0; k < 3; ++k) {
    ix[k] = static_cast<int>(std::floor(x[k] + 0.5f));
    iy[k] = static_cast<int>(std::floor(y[k] + 0.5f));
    whole = whole && static_cast<float>(ix[k]) == x[k] && static_cast<float>(iy[k]) == y[k];
  }
  if (!whole) {
    GL_BACKEND.set_precise_triangle(1, fixed16(x[0]), fixed16(y[0]), fixed16(x[1]), fixed16(y[1]), fixed16(x[2]),
                             fixed16(y[2]));
  }
  const int* at = kPos[type - 9];
  for (int k = 0; k < 3; ++k) {
    std::memcpy(&buf[at[k]], &ix[k], 4);
    std::memcpy(&buf[at[k] + 1], &iy[k], 4);
  }
  rth_apply_record(type, buf);
  return true;
}

// Where the uncovered margins are copied: from the real surface into the
// scratch one, columns offset by o (a wide list's side) and limited to L,
// x added to both sides' columns (a frame buffer's place in VRAM).
struct EdgeSurfaces {
  GLuint real_fbo, scratch_fbo;
  int S, o, L, x;
};

// Fills the margins the moved camera uncovers with the real frame.
void edge_fill(const FgFrameList& src, const FgMargins& m, const EdgeSurfaces& e, int y0, int y1, int shift) {
  const int S = e.S;
  for (unsigned v = 0; v < s_fg_fit.views && v < 4; ++v) {
    const float* r = s_fg_fit.view[v].rect;
    int c0 = static_cast<int>(std::floor(r[0])) + e.o, c1 = static_cast<int>(std::ceil(r[2])) + e.o + 1;
    if (c0 < 0) c0 = 0;
    if (c1 > e.L) c1 = e.L;
    int r0 = src.rect[1] + static_cast<int>(r[1]), r1 = src.rect[1] + static_cast<int>(r[3]) + 1;
    if (r0 < y0) r0 = y0;
    if (r1 > y1) r1 = y1;
    if (c0 >= c1 || r0 >= r1) continue;
    const int W = c1 - c0, H = r1 - r0;
    const auto px = [](float f, int lim) {
      int n = f > 0.0f ? static_cast<int>(std::ceil(f)) + 1 : 0;
      return n > lim ? lim : n;
    };
    const FgViewMargins& mv = m.view[v];
    const int mL = px(mv.left, W), mT = px(mv.top, H), mR = px(mv.right, W), mB = px(mv.bottom, H);
    const int x = e.x;
    const auto strip = [&](int cx, int cy, int w, int h) {
      if (w > 0 && h > 0)
        fg_blit2(e.real_fbo, e.scratch_fbo, (x + cx) * S, (cy + shift) * S, (x + cx) * S, cy * S, w * S, h * S);
    };
    strip(c0, r0, mL, H);
    strip(c1 - mR, r0, mR, H);
    strip(c0, r0, W, mT);
    strip(c0, r1 - mB, W, mB);
  }
}

// The share of the largest fitted view covered by source-less geometry
// drawn after the sourced scene began: such geometry cannot be placed, and
// a reprojected frame would leave it behind.
double unplaced_share(const FgFrameList& l) {
  double largest = 0.0;
  for (unsigned v = 0; v < s_fg_fit.views && v < 4; ++v) {
    const float* r = s_fg_fit.view[v].rect;
    const double a = static_cast<double>(r[2] - r[0]) * static_cast<double>(r[3] - r[1]);
    if (a > largest) largest = a;
  }
  if (largest <= 0.0) return 0.0;
  double unplaced = 0.0;
  bool sourced = false;
  for (uint32_t i = 0; i < l.count; ++i) {
    uint32_t head;
    std::memcpy(&head, l.bytes + l.offsets[i], 4);
    const int type = static_cast<int>(head & 0xFFFFu);
    if (!((type >= 9 && type <= 12) || type == 28) || !l.map || i >= l.map_cap || l.map[i] < 0) continue;
    const FgPrim& p = l.prims.items[l.map[i]];
    if (p.src[0] || p.src[1] || p.src[2]) {
      sourced = true;
      continue;
    }
    if (!sourced || (p.depth[0] >= 1.0f && p.depth[1] >= 1.0f && p.depth[2] >= 1.0f)) continue;
    const float w = std::fmax(std::fmax(p.sx[0], p.sx[1]), p.sx[2]) - std::fmin(std::fmin(p.sx[0], p.sx[1]), p.sx[2]);
    const float h = std::fmax(std::fmax(p.sy[0], p.sy[1]), p.sy[2]) - std::fmin(std::fmin(p.sy[0], p.sy[1]), p.sy[2]);
    if (w <= 160.0f && h <= 120.0f && (w < 24.0f || h < 24.0f)) continue;
    const double cross = (static_cast<double>(p.sx[1]) - p.sx[0]) * (static_cast<double>(p.sy[2]) - p.sy[0]) -
                         (static_cast<double>(p.sx[2]) - p.sx[0]) * (static_cast<double>(p.sy[1]) - p.sy[0]);
    unplaced += 0.5 * std::fabs(cross);
  }
  return unplaced / largest;
}

double unplaced_limit() {
  static double limit = -1.0;
  if (limit < 0.0) {
    const char* v = std::getenv("PSX_FG_MAX_UNPLACED");
    limit = v && *v ? std::strtod(v, nullptr) : 0.02;
    if (!(limit >= 0.0)) limit = 0.0;
  }
  return limit;
}

// Objects-only replay over a reprojected background: which primitives are
// drawn (small textured objects moving by themselves, and the moving 2D
// elements), and where at phase t. False skips the primitive.
struct ObjectsOnly {
  bool view_met[5] = {};
  bool place(const FgFrameList& l, int type, uint32_t pi, int mode, const uint8_t* needle, uint32_t needle_n,
             double t, float* px, float* py) {
    if (mode == 2 && needle && pi < needle_n && needle[pi]) {
      for (int k = 0; k < 3; ++k) {
        px[k] = s_fg_px[3 * pi + k];
        py[k] = s_fg_py[3 * pi + k];
      }
      return true;
    }
    const FgPlace* pl = s_fg_verts + 3 * pi;
    int v = 4;
    for (int k = 0; k < 3; ++k)
      if (pl[k].view >= 0) {
        v = pl[k].view > 3 ? 4 : pl[k].view;
        break;
      }
    if (!view_met[v]) {
      // Whatever a view draws before its first camera-placed primitive
      // (its backdrop) is part of the reprojected picture.
      if (pl[0].state == 1 || pl[1].state == 1 || pl[2].state == 1) view_met[v] = true;
      return false;
    }
    if (type != 11 && type != 12 && type != 28) return false;
    if (!rp_is_car(&l, pi, &s_fg_fit, s_fg_verts)) return false;
    const FgPrim& p = l.prims.items[pi];
    const float w = std::fmax(std::fmax(p.sx[0], p.sx[1]), p.sx[2]) - std::fmin(std::fmin(p.sx[0], p.sx[1]), p.sx[2]);
    const float h = std::fmax(std::fmax(p.sy[0], p.sy[1]), p.sy[2]) - std::fmin(std::fmin(p.sy[0], p.sy[1]), p.sy[2]);
    if (w > 96.0f || h > 64.0f) return false;
    for (int k = 0; k < 3; ++k) {
      const double X = p.pos[3 * k], Y = p.pos[3 * k + 1], Z = p.pos[3 * k + 2], P = p.proj[k];
      const double Xo = pl[k].prev[0], Yo = pl[k].prev[1], Zo = pl[k].prev[2];
      const double z = (Z - Zo) * t + Zo;
      if (Z < 1.0 || z < 1.0) return false;
      px[k] = static_cast<float>(p.sx[k] + P * (((X - Xo) * t + Xo) / z - X / Z));
      py[k] = static_cast<float>(p.sy[k] + P * (((Y - Yo) * t + Yo) / z - Y / Z));
    }
    return true;
  }
};

}  // namespace

void fg_generate_timed(double phase) {
  rthf_pause();
  if (s_fg_pb >= 0) fg_surfaces_ensure(s_fg_l[s_fg_pb].wide);
  if (s_fg_reproject) rp_resources();
  // Timer query.
  if (s_fg_qok < 0) {
    s_fg_qok = (p_glGenQueries && p_glBeginQuery && p_glEndQuery && p_glGetQueryObjectui64v) ? 1 : 0;
    if (s_fg_qok) p_glGenQueries(4, s_fg_q);
  }
  // One time-elapsed query at a time: the overlay's scene query ends first.
  const bool query = s_fg_qok > 0 && s_fg_qh - s_fg_qt < 4;
  if (query) {
    if (s_pf_scene_active) {
      p_glEndQuery(GL_TIME_ELAPSED);
      s_pf_scene_active = 0;
    }
    p_glBeginQuery(GL_TIME_ELAPSED, s_fg_q[s_fg_qh % 4]);
  }
  const uint64_t cpu0 = rt_clock_ns();
  const uint64_t swap0 = s_rthf_swap_ns;
  if (s_fg_real_p && s_fg_real_bytes >= 88) rth_overlay_from_payload(s_fg_real_p);

  bool drawn = false;
  bool usable = s_fg_pa >= 0 && s_fg_pb >= 0 && s_fg_l[s_fg_pa].valid && s_fg_l[s_fg_pb].valid && !s_hiw;
  // A wide list is replayed into the wide scratch surface, the width it was
  // drawn at still configured, from the native-wide target it was shown from.
  const bool wide = usable && s_fg_l[s_fg_pb].wide;
  if (wide && (g_wide_w < 1 || g_wide_w != s_fg_l[s_fg_pb].wide_w)) usable = false;
  const int slot = wide && usable ? wide_slot_of(s_fg_l[s_fg_pb].rect[0]) : -1;
  if (wide && slot < 0) usable = false;
  // Too much geometry the fit cannot place: a reprojected frame would
  // leave it where it was.
  if (usable && s_fg_reproject && s_fg_fit.ok && unplaced_share(s_fg_l[s_fg_pb]) > unplaced_limit()) {
    ++s_fg_skip_unplaced;
    usable = false;
  }
  if (usable) {
    flush_all(13081, 13081);
    // Drawn areas still waiting to be packed into the 1x copy are packed
    // now, before the replay's own drawing joins them (not while a
    // generated frame is already being drawn, whose drawing never reaches it).
    if (s_pack_dirty.valid && !__atomic_load_n(&s_fg_drawing, __ATOMIC_ACQUIRE)) pack_flush();
    if (fg_surfaces_ensure(wide ? 1 : 0)) {
      Saved saved;
      save(&saved);
      int wst[4] = {0, 0, 0, 0};
      if (wide) {
        wst[0] = s_wst_x0[slot], wst[1] = s_wst_y0[slot], wst[2] = s_wst_x1[slot], wst[3] = s_wst_y1[slot];
      }
      s_pz_valid = 0;
      s_depth_need_clear = 1;
      const FgFrameList& newer = s_fg_l[s_fg_pb];
      const FgFrameList& src = s_fg_src_older ? s_fg_l[s_fg_pa] : newer;
      const FgFrameList& other = s_fg_src_older ? newer : s_fg_l[s_fg_pa];
      const double t = s_fg_src_older ? 1.0 - phase : phase;
      const int ny0 = newer.rect[1] > 0 ? newer.rect[1] : 0;
      const int ny1 = newer.rect[1] + newer.rect[3] < 512 ? newer.rect[1] + newer.rect[3] : 512;
      const int y0 = src.rect[1] > 0 ? src.rect[1] : 0;
      const int y1 = src.rect[1] + src.rect[3] < 512 ? src.rect[1] + src.rect[3] : 512;
      if (src.rect[0] == newer.rect[0] && y1 - y0 == ny1 - ny0 && src.rect[2] == newer.rect[2] && y1 > y0 &&
          src.rect[2] > 0 && src.wide == newer.wide && src.wide_w == newer.wide_w) {
        const int S = s_hr_scale;
        const int x = src.rect[0];
        const GLuint real_tex = s_hr_tex, real_fbo = s_hr_fbo, real_rb = s_hr_rb;
        const int rows = y1 - y0;
        // The wide target as it was (its surface, scale and drawn extent).
        const int Sw = wide ? s_wide_as[slot] : S;
        const GLuint real_wtex = wide ? s_wide_tex[slot] : 0, real_wfbo = wide ? s_wide_fbo[slot] : 0,
                     real_wrb = wide ? s_wide_rb[slot] : 0;
        // Reprojection draws its own background from the source layer; the
        // replay otherwise starts from a copy of the real frame.
        const bool attempt =
            s_fg_reproject && !s_fg_src_older && s_fg_fit.ok &&
            (wide ? rp_layer_holds(s_fg_pb, Sw, g_wide_w * Sw, rows * Sw)
                  : rp_layer_holds(s_fg_pb, S, src.rect[2] * S, rows * S));
        const auto copy_real = [&]() {
          fg_blit2(real_fbo, s_fg_hr_fbo, x * S, ny0 * S, x * S, y0 * S, src.rect[2] * S, rows * S);
          if (wide) fg_blit2(real_wfbo, s_fg_w_fbo, 0, ny0 * Sw, 0, y0 * Sw, g_wide_w * Sw, rows * Sw);
        };
        if (!attempt) copy_real();
        s_hr_tex = s_fg_hr_tex;
        s_hr_fbo = s_fg_hr_fbo;
        s_hr_rb = s_fg_hr_rb;
        if (wide) {
          s_wide_tex[slot] = s_fg_w_tex;
          s_wide_fbo[slot] = s_fg_w_fbo;
          s_wide_rb[slot] = s_fg_w_rb;
          s_wide_as[slot] = s_fg_w_S;
          // The whole rows of the wide surface are redrawn: their stencil
          // no longer follows their alpha.
          if (s_wst_x0[slot] >= s_wst_x1[slot] || s_wst_y0[slot] >= s_wst_y1[slot]) {
            s_wst_x0[slot] = 0, s_wst_x1[slot] = g_wide_w, s_wst_y0[slot] = y0, s_wst_y1[slot] = y1;
          } else {
            s_wst_x0[slot] = 0, s_wst_x1[slot] = std::max(s_wst_x1[slot], g_wide_w);
            s_wst_y0[slot] = std::min(s_wst_y0[slot], y0), s_wst_y1[slot] = std::max(s_wst_y1[slot], y1);
          }
        }
        s_stencil_valid = 0;
        const int sx0 = x < 0 ? 0 : (x > 1023 ? 1023 : x);
        int sx1 = x + src.rect[2] - 1;
        sx1 = sx1 < 0 ? 0 : (sx1 > 1023 ? 1023 : sx1);
        rect_grow(&s_stencil_stale, sx0, y0, sx1, y1 - 1);
        __atomic_store_n(&s_fg_drawing, 1, __ATOMIC_RELEASE);

        // Replayed draws are not dumped as HD textures a second time.
        gpu_hd_textures_suppress_dumps(1);
        int reprojected = 0;
        if (attempt) {
          flush_all(13203, 13204);
          reprojected =
              rp_resources() &&
                      (wide ? fg_reproject(&src, &s_fg_l[s_fg_pa], s_fg_w_fbo, 0, y0, g_wide_w, t,
                                           static_cast<float>(src.wide_off), rows, Sw)
                            : fg_reproject(&src, &s_fg_l[s_fg_pa], s_fg_hr_fbo, x, y0, src.rect[2], t, 0.0f, rows, S))
                  ? 1
                  : 0;
          if (!reprojected) copy_real();
        }
        s_fg_replay_objects_only = reprojected;
        const bool objects_only = s_fg_replay_objects_only != 0;

        // Positions.
        s_fg_margin = FgMargins{};
        int mode = 0;
        const uint8_t* needle = objects_only ? s_rp_needle : nullptr;
        const uint32_t needle_n = objects_only ? s_rp_needle_n : 0;
        if (objects_only) {
          if (needle && needle_n == src.prims.count && fg_grow_positions(src.prims.count)) {
            for (uint32_t k = 0; k < src.prims.count; ++k)
              for (int v = 0; v < 3; ++v) {
                s_fg_px[3 * k + v] = src.prims.items[k].sx[v];
                s_fg_py[3 * k + v] = src.prims.items[k].sy[v];
              }
            fg_hud_lerp(&src.prims, &other.prims, s_fg_px, s_fg_py, 1.0 - t, 24.0f);
            mode = 2;
          }
        } else if (s_fg_verts && s_fg_verts_cap >= src.prims.count && fg_grow_positions(src.prims.count)) {
          fg_cam_place(&src.prims, &s_fg_fit, s_fg_verts, s_fg_px, s_fg_py, &s_fg_margin, t);
          fg_hud_lerp(&src.prims, &other.prims, s_fg_px, s_fg_py, 1.0 - t, 24.0f);
          mode = 1;
        }
        // The list's wide target, when it was the frame buffer shown, is the
        // wide scratch surface now.
        fg_state_apply(&src.state,
                       wide && src.state.w[18] && src.state.w[19] == x ? static_cast<int>(s_fg_w_fbo) : 0);
        s_dither_bit = src.dither;
        bool any = false;
        ObjectsOnly objects;
        for (uint32_t i = 0; i < src.count; ++i) {
          const uint8_t* rec = src.bytes + src.offsets[i];
          uint32_t head[2];
          std::memcpy(head, rec, 8);
          const int type = static_cast<int>(head[0] & 0xFFFFu);
          const int flags = static_cast<int>(head[0] >> 16);
          const uint8_t* p = rec + 8;
          s_rthx_prim = flags & 1;
          s_rthx_tagged = (flags >> 1) & 1;
          s_rthx_backdrop = (flags >> 2) & 3;
          const bool inside = !objects_only && overlaps(s_area_x1, s_area_y1, s_area_x2, s_area_y2, src.rect);
          switch (type) {
            case 1: case 2: case 3: case 4: case 6: case 20: case 21: case 23: case 25: case 33: case 39:
            case 41: case 44:
              rth_apply_record(type, p);
              break;
            case 7:
              if (any && !objects_only && overlaps(iw(p, 0), iw(p, 1), iw(p, 0) + iw(p, 2) - 1, iw(p, 1) + iw(p, 3) - 1, src.rect))
                rth_apply_record(type, p);
              break;
            case 9: case 10: case 11: case 12: case 28: {
              const int32_t pi = src.map && i < src.map_cap ? src.map[i] : -1;
              if (pi >= 0 && static_cast<uint32_t>(pi) < src.prims.count) {
                float px[3], py[3];
                bool draw = true;
                if (objects_only) {
                  draw = s_fg_verts && s_fg_verts_cap >= src.prims.count &&
                         objects.place(src, type, static_cast<uint32_t>(pi), mode, needle, needle_n, t, px, py);
                } else {
                  for (int k = 0; k < 3; ++k) {
                    px[k] = mode ? s_fg_px[3 * pi + k] : src.prims.items[pi].sx[k];
                    py[k] = mode ? s_fg_py[3 * pi + k] : src.prims.items[pi].sy[k];
                  }
                }
                if (draw && replay_triangle(type, p, head[1], px, py, src.rect[0], src.rect[1])) any = true;
              }
              s_pc_valid = s_pq_valid = s_projected_uv_valid = s_pz_valid = 0;
              break;
            }
            case 13: case 14: case 15: case 16: case 17:
              if (inside) {
                rth_apply_record(type, p);
                any = true;
              }
              break;
            case 24:
              flush_batches(14133, 14134);
              g_wide_cur_base = iw(p, 0);
              g_wide_cur = wide && iw(p, 0) == x ? static_cast<int>(s_fg_w_fbo) : 0;
              break;
            case 26: case 27:
              if (!objects_only && wide && iw(p, 0) == x) rth_apply_record(type, p);
              break;
            default:
              break;  // uploads, copies, precise positions and the rest belong to the real frame
          }
        }
        s_rthx_prim = 0;
        flush_all(14194, 14194);
        gpu_hd_textures_suppress_dumps(0);
        s_fg_replay_objects_only = 0;
        // Margins are non-zero only where placement moved geometry away
        // from a view's edge.
        const EdgeSurfaces e = wide ? EdgeSurfaces{real_wfbo, s_fg_w_fbo, Sw, src.wide_off, g_wide_w, 0}
                                    : EdgeSurfaces{real_fbo, s_fg_hr_fbo, S, 0, src.rect[2], x};
        edge_fill(src, s_fg_margin, e, y0, y1, ny0 - y0);
        s_fg_reprojected_now = reprojected;

        // Present.
        int W = 0, H = 0;
        window_size_px(&W, &H);
        const GlViewport vp = newer.force43 && !wide ? gl_fit_4_3(W, H)
                                                     : gl_fit_aspect(W, H, s_aspect_num, s_aspect_den);
        // A replayed wide picture gets its centre from the frame buffer in
        // fast wide mode (a reprojected one has it already).
        if (wide && !objects_only) wide_blit_center(s_fg_w_fbo, x);
        if (vp.x != 0 || vp.y != 0 || vp.w != W || vp.h != H) {
          clear_window(W, H);
          if (s_bezel_tex && !wide) present_bezel(W, H);
        } else {
          p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
          glDisable(GL_SCISSOR_TEST);
          glViewport(0, 0, W, H);
        }
        float ext_w = 1024.0f, ext_h = 512.0f;
        if (s_fg_hr_S > S && S > 0) {
          const float k = static_cast<float>(s_fg_hr_S) / static_cast<float>(S);
          ext_w *= k;
          ext_h *= k;
        }
        // The present record's linear switch: the fifth argument of a VRAM
        // present, the fourth of a wide one.
        const int li = wide ? 16 : 17;
        const int linear = s_fg_real_p && s_fg_real_bytes >= static_cast<uint32_t>(li + 1) * 4 ? iw(s_fg_real_p, li) : 0;
        if (wide) {
          const float fy = static_cast<float>(src.rect[1]), fh = static_cast<float>(src.rect[3]);
          const float fw = static_cast<float>(g_wide_w);
          present_target_quad(s_fg_w_tex, 0.0f, fy, fw, fh, linear, fw, 512.0f, vp.x, vp.y, vp.w, vp.h, 1, 1,
                              s_out_scale);
          if (postfx_any_on()) {
            postfx_note_source(s_fg_w_fbo, s_fg_w_tex, 0.0f, fy, fw, fh, fw, 512.0f);
            postfx_present(1, 0, vp.x, vp.y, vp.w, vp.h);
          }
        } else {
        present_target_quad(s_fg_hr_tex, static_cast<float>(x), static_cast<float>(src.rect[1]),
                            static_cast<float>(src.rect[2]), static_cast<float>(src.rect[3]), linear, ext_w, ext_h,
                            vp.x, vp.y, vp.w, vp.h, 1, 1, s_out_scale);
        if (postfx_any_on()) {
          postfx_note_source(s_fg_hr_fbo, s_fg_hr_tex, static_cast<float>(x), static_cast<float>(src.rect[1]),
                             static_cast<float>(src.rect[2]), static_cast<float>(src.rect[3]), ext_w, ext_h);
          postfx_present(1, 0, vp.x, vp.y, vp.w, vp.h);
        }
        }
        s_fg_reprojected_now = 0;
        __atomic_store_n(&s_fg_drawing, 0, __ATOMIC_RELEASE);
        s_hr_tex = real_tex;
        s_hr_fbo = real_fbo;
        s_hr_rb = real_rb;
        if (wide) {
          s_wide_tex[slot] = real_wtex;
          s_wide_fbo[slot] = real_wfbo;
          s_wide_rb[slot] = real_wrb;
          s_wide_as[slot] = Sw;
        }
        drawn = true;
      }
      restore(saved);
      if (wide) {
        s_wst_x0[slot] = wst[0], s_wst_y0[slot] = wst[1], s_wst_x1[slot] = wst[2], s_wst_y1[slot] = wst[3];
      }
    }
  }

  // Account: every begun query is a cost sample, a refused frame's too.
  const uint64_t cpu1 = rt_clock_ns();
  if (query) {
    p_glEndQuery(GL_TIME_ELAPSED);
    const uint64_t swaps = s_rthf_swap_ns - swap0;
    const uint64_t spent = cpu1 - cpu0;
    s_fg_q_cpu[s_fg_qh % 4] = spent > swaps ? spent - swaps : 0;
    ++s_fg_qh;
  }
  if (drawn) {
    s_fg_presenting = 1;
    gl_swap_with_osd();
    s_fg_presenting = 0;
    __atomic_fetch_add(&s_fg_generated, 1, __ATOMIC_SEQ_CST);
    s_fg_last_gen_ns = rt_clock_ns();
  }
  s_rth_ov.active = 0;
  rthf_resume();
}

}  // namespace glr
