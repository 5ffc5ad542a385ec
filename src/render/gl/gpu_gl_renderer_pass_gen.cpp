// Render-pass generations: the in-between pictures plain passes capture for
// temporal blending. A pass opening a generation captures the picture it
// starts from as image 0 (the baseline); each later pass of the plan adds
// its picture under its phase (a 16.16 share of the generation's window).
// When the guest shows the frame a generation was made for, the blending
// promotes it at the next interval's start and presents its images (or a
// mix of two neighbours) on the display's grid instead of plain blending.
//
// Also here: the planner that decides how many passes fit between presents
// (the cost estimate against the idle time of the last interval), and the
// debugging dump of promoted generations.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "base/png_stored.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "render/gl/gl_host_link.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_pass.h"
#include "widescreen/render_pass.h"
#include "sdl/psx_sdl.h"

namespace glr {

PassGeneration s_pgen[kPassGenerations];
// The three indices into s_pgen: s_pgen_write is the slot passes capture into, s_pgen_cur the one
// pass_gen_present draws from, and s_pgen_promote the match found at a flip that waits for the
// next interval start, with -1 for none.
int s_pgen_cur = 0, s_pgen_write = 1, s_pgen_promote = -1;
int s_pass_flip_shown = 0;
// Counts texture creations, so gl_renderer_pass_note_cost can tell from the difference to
// s_pass_allocs_begin whether a pass had to allocate.
uint64_t s_pass_allocs = 0, s_pass_allocs_begin = 0;

namespace {

// The first s_pgen_alloc_n entries of a row hold textures, all of the row's alloc size. That
// number may exceed the generation's count, because textures are kept for the next generation in
// the slot.
GLuint s_pgen_tex[kPassGenerations][kPassGenerationImages];
int s_pgen_alloc_w[kPassGenerations], s_pgen_alloc_h[kPassGenerations], s_pgen_alloc_n[kPassGenerations];
uint64_t s_pgen_order = 0;
uint64_t s_pgen_presents = 0, s_pgen_blends = 0, s_pgen_late = 0, s_pgen_expired = 0, s_pgen_early = 0,
         s_pgen_promotions = 0, s_pgen_unmatched = 0;

// Planning and cost.
int s_pass_budget_pct = -1;
// Holds only for pictures of s_pass_cost_w by s_pass_cost_h; a cost noted at another size starts
// the model afresh.
RenderPassCostModel s_pass_cost{};
int s_pass_cost_w = 0, s_pass_cost_h = 0;
uint64_t s_pass_cost_rewarms = 0;
// The accum values grow between two plans; gl_renderer_pass_plan moves them to the last values and
// zeroes them.
uint64_t s_pass_ticks_accum = 0, s_pass_ticks_last = 0, s_idle_ticks_accum = 0, s_idle_ticks_last = 0,
         s_present_ticks_accum = 0, s_present_ticks_last = 0, s_intervals_since_plan = 0;
double s_present_cost_ema = 0.0;
GlPassPlanDiag s_pass_plan_diag{};

// Dumps.
char s_pdump_dir[400];
int s_pdump_left = 0;
uint64_t s_pdump_counter = 0;

void mark(int point) {
  if (g_gl_host_link->latency_ring_mark) g_gl_host_link->latency_ring_mark(point);
}

int budget_pct() {
  // -1 means not read yet. The variable is read once, so changing it later in the run has no
  // effect.
  if (s_pass_budget_pct < 0) s_pass_budget_pct = pass_budget_percent(std::getenv("PSX_RENDER_PASS_BUDGET"));
  return s_pass_budget_pct;
}

double ms(double ticks, double f) { return f > 0 ? ticks * 1000.0 / f : 0.0; }

// Leaves the recorded width and height alone, so the caller has to set them for the textures it
// makes next.
void delete_textures(int g) {
  for (int i = 0; i < s_pgen_alloc_n[g]; ++i)
    if (s_pgen_tex[g][i]) glDeleteTextures(1, &s_pgen_tex[g][i]);
  std::memset(s_pgen_tex[g], 0, sizeof(s_pgen_tex[g]));
  s_pgen_alloc_n[g] = 0;
}

// One image of a generation read back and written as a PNG (texture row 0
// is the top VRAM row, so no flip).
void write_image(GLuint tex, int w, int h, const char* path) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  glBindTexture(GL_TEXTURE_2D, tex);
  // Rows in the buffer are exactly w * 3 bytes. With the default alignment of 4, a 5 pixel row
  // would take 16 bytes instead of 15 and the read would run past the end.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  std::string png;
  if (!png_encode_rgb(rgb.data(), w, h, &png) || !psx::atomic_write_file(path, png.data(), png.size(), nullptr))
    std::fprintf(stderr, "kestralon: render pass dump could not write '%s'\n", path);
}

void pass_dump_generation(int gen) {
  const PassGeneration& g = s_pgen[gen];
  char path[512];
  for (uint32_t i = 0; i < g.count; ++i) {
    // The name carries the dump number, the image index and its key: dump 7, image 2 with key
    // 32768 becomes g007_02_a32768.png.
    std::snprintf(path, sizeof(path), "%s/g%03llu_%02u_a%05u.png", s_pdump_dir,
                  static_cast<unsigned long long>(s_pdump_counter), i, g.keys[i]);
    write_image(s_pgen_tex[gen][i], g.img_w, g.img_h, path);
  }
  ++s_pdump_counter;
  --s_pdump_left;
}

}  // namespace

// Accepts whole numbers from 5 to 100 and answers 80 for everything else: "75" gives 75, while
// null, "", "4", "101" and "50%" give 80. The limit of three characters also keeps n from
// overflowing.
int pass_budget_percent(const char* v) {
  if (!v || !v[0] || std::strlen(v) > 3) return 80;
  int n = 0;
  for (const char* c = v; *c; ++c) {
    if (*c < '0' || *c > '9') return 80;
    n = n * 10 + (*c - '0');
  }
  return n >= 5 && n <= 100 ? n : 80;
}

uint32_t pass_gen_image_cap(int w, int h) {
  if (w <= 0 || h <= 0) return 0;
  // Reckons 12 bytes a pixel against 2^28 bytes, in 64 bits so the product can't overflow an int.
  // At 1280x960 an image counts as 14745600 bytes, so 18 fit before the clamp to
  // kPassGenerationImages; a 5000x5000 picture gives 0.
  const uint64_t per = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 12u;
  return static_cast<uint32_t>(std::min<uint64_t>((uint64_t{1} << 28) / per, kPassGenerationImages));
}

// Makes sure the slot has at least count textures of w by h; count is a total, not an addition.
// Textures already there are reused, so a steady size allocates only while a slot grows. On
// failure the ones made so far stay recorded and a later call continues from them.
int pass_gen_reserve(int gen, uint32_t count, int w, int h, RenderPassGlDiag* diag) {
  // Tested before anything is deleted, so a refused count leaves the slot's textures as they were.
  if (count > pass_gen_image_cap(w, h)) {
    if (diag) diag->resource = "generation_slot_cap";
    return 0;
  }
  // The textures of a slot share one size, so a new size drops them all along with the pictures in
  // them.
  if (s_pgen_alloc_w[gen] != w || s_pgen_alloc_h[gen] != h) {
    delete_textures(gen);
    s_pgen_alloc_w[gen] = w;
    s_pgen_alloc_h[gen] = h;
  }
  while (static_cast<uint32_t>(s_pgen_alloc_n[gen]) < count) {
    if (diag) {
      diag->resource = "generation_texture";
      // Reading the error also clears it, so an older one isn't taken for a failure of the
      // allocation below.
      diag->gl_error_before = static_cast<int32_t>(glGetError());
    }
    GLuint t = 0;
    glGenTextures(1, &t);
    if (!t) return 0;
    glBindTexture(GL_TEXTURE_2D, t);
    texture_filter_clamp(GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    ++s_pass_allocs;
    const GLenum err = glGetError();
    if (diag) diag->gl_error = static_cast<int32_t>(err);
    if (err != GL_NO_ERROR) {
      glDeleteTextures(1, &t);
      return 0;
    }
    // Recorded only after the error check, which keeps the first s_pgen_alloc_n entries valid and
    // without gaps.
    s_pgen_tex[gen][s_pgen_alloc_n[gen]++] = t;
  }
  if (diag) diag->resource = "";
  return 1;
}

// Copies on the GPU from the current frame buffer contents, so it has to run while the wanted
// picture is still there. It reads path, cap and img_w/img_h from g, which must be filled in
// first. After a copy the scissor test is off and the texture and read framebuffer bindings are 0.
void pass_capture_into(uint32_t tex, const PassGeneration& g) {
  hiw_flush_pending();
  glDisable(GL_SCISSOR_TEST);
  if (g.path == 1) {
    // The native-wide target of the frame buffer, whole rows; in fast wide
    // mode its centre is the VRAM picture, copied in first.
    const int slot = g_wide_w > 0 ? wide_slot_of(g.cap[0]) : -1;
    if (slot < 0) return;
    wide_blit_center(s_wide_fbo[slot], g.cap[0]);
    const int WS = s_wide_as[slot] > 0 ? s_wide_as[slot] : 1;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[slot]);
    glBindTexture(GL_TEXTURE_2D, tex);
    // The copy starts at column 0 of the wide target and at the scaled top row. The width is held
    // to the target's present width, which matters if its scale differs from the one the
    // generation was opened with.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, g.cap[1] * WS, std::min(g.img_w, g_wide_w * WS), g.img_h);
  } else {
    const int S = s_hr_scale > 0 ? s_hr_scale : 1;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glBindTexture(GL_TEXTURE_2D, tex);
    // Guest coordinates times the scale: a cap of {320, 8, 256, 224} at scale 2 copies 512x448
    // pixels from (640, 16).
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, g.cap[0] * S, g.cap[1] * S, g.cap[2] * S, g.cap[3] * S);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

uint32_t pass_gen_texture(int gen, uint32_t image) {
  return gen >= 0 && gen < kPassGenerations && image < kPassGenerationImages ? s_pgen_tex[gen][image] : 0;
}

// Returns null on success or a short reason for refusal. With open_generation it restarts the
// write slot and captures the baseline; otherwise it only checks that the open generation belongs
// to the same rectangle. d must not be null, since it gets the capture size even when the pass is
// then refused.
const char* pass_gen_begin(int x, int y, int w, int h, int open_generation, uint32_t period, RenderPassGlDiag* d) {
  InterpPassView iv{};
  interp_pass_view(&iv);
  const int S = s_hr_scale > 0 ? s_hr_scale : 1;
  // The picture the blending shows of this rectangle: the present's crop
  // when there is one, else the whole rectangle.
  int cx = x, cy = y, cw = w, ch = h, path = 0, CS = S;
  const int wslot = iv.source_path == 1 && g_wide_w > 0 ? wide_slot_of(x) : -1;
  if (wslot >= 0) {
    // The blending shows the native-wide target: its whole rows.
    path = 1;
    cw = g_wide_w;
    CS = s_wide_as[wslot] > 0 ? s_wide_as[wslot] : S;
  } else if (s_present_crop_w >= 1 && s_present_crop_h >= 1) {
    const int dx = s_present_crop_dx, dy = s_present_crop_dy;
    // The crop has to lie wholly inside the pass rectangle: with w 320, a 320 wide crop at dx 8
    // would end at 328 and is refused.
    if (dx < 0 || dy < 0 || dx + s_present_crop_w > w || dy + s_present_crop_h > h) return "present_crop";
    cx = x + dx;
    cy = y + dy;
    cw = s_present_crop_w;
    ch = s_present_crop_h;
  }
  d->wide = path;
  d->capture_w = cw * CS;
  d->capture_h = ch * CS;
  PassGeneration& g = s_pgen[s_pgen_write];
  if (open_generation) {
    // pass_gen_present turns down images that differ in size from the blending's picture, so such
    // a generation could not be shown.
    if (cw * CS != iv.w || ch * CS != iv.h) return "capture_size";
    if (!pass_gen_reserve(s_pgen_write, 1, cw * CS, ch * CS, d)) return "generation_reserve";
    g = PassGeneration{};
    // Rises with each opened generation; pass_gen_match_flip uses it to find the oldest match.
    g.order = ++s_pgen_order;
    g.cycle = psx_cycle_count;
    g.cap[0] = cx;
    g.cap[1] = cy;
    g.cap[2] = cw;
    g.cap[3] = ch;
    g.pass[0] = x;
    g.pass[1] = y;
    g.pass[2] = w;
    g.pass[3] = h;
    g.img_w = cw * CS;
    g.img_h = ch * CS;
    g.path = path;
    // At least 1, since the window length and the expiry time are both multiples of it.
    g.period = period ? static_cast<int32_t>(period) : 1;
    g.flip_shown = s_pass_flip_shown;
    // Comes after the fields above because the capture takes its source and size from g.
    pass_capture_into(s_pgen_tex[s_pgen_write][0], g);
    g.count = 1;
    g.live = 1;
  } else if (!g.live || g.promoted || g.pass[0] != x || g.pass[1] != y || g.pass[2] != w || g.pass[3] != h) {
    return "generation_state";
  }
  return nullptr;
}

// Adds the finished pass's picture to the open generation. An order of 0 adds nothing, and the
// count test stops at 17 images, the baseline plus the 16 passes a plan may ask for. A failed
// reserve drops this picture but keeps the generation.
void pass_gen_end_capture(uint32_t order) {
  const int gen = s_pgen_write;
  PassGeneration& g = s_pgen[gen];
  if (!order || !g.live || g.promoted || g.count > 16) return;
  if (g.count >= pass_gen_image_cap(g.img_w, g.img_h)) return;
  if (!pass_gen_reserve(gen, g.count + 1, g.img_w, g.img_h, nullptr)) return;
  GLuint* tex = s_pgen_tex[gen];
  const GLuint t = tex[g.count];
  pass_capture_into(t, g);
  // Sorted by phase; the baseline stays first.
  uint32_t pos = g.count;
  // Moves texture names, not pixels. With keys {baseline, 16384, 49152} and order 32768, pos
  // starts at 3, 49152 moves to 3 and the new image lands at 2. An equal key goes after the one
  // already there, and pos > 1 keeps index 0 out of the sort.
  while (pos > 1 && g.keys[pos - 1] > order) {
    tex[pos] = tex[pos - 1];
    g.keys[pos] = g.keys[pos - 1];
    --pos;
  }
  tex[pos] = t;
  g.keys[pos] = order;
  ++g.count;
}

// Drops the generations and any waiting promotion but keeps the textures for reuse.
void pass_gen_reset() {
  for (PassGeneration& g : s_pgen) g.live = g.promoted = 0;
  s_pgen_promote = -1;
}

// Clears the texture names without deleting them, for a GL context that is already gone. Called
// with the context still alive it would leak them. The zeroed sizes make the next reserve allocate
// anew.
void pass_gen_forget_gl() {
  std::memset(s_pgen_tex, 0, sizeof(s_pgen_tex));
  std::memset(s_pgen_alloc_n, 0, sizeof(s_pgen_alloc_n));
  std::memset(s_pgen_alloc_w, 0, sizeof(s_pgen_alloc_w));
  std::memset(s_pgen_alloc_h, 0, sizeof(s_pgen_alloc_h));
  pass_gen_reset();
}

// Run when the guest flips: retires generations that are too old, collects those whose stored
// picture matches the shown one and notes the oldest. Nothing is presented from the winner until
// pass_gen_promote_interval takes it up.
void pass_gen_match_flip(int cw, int ch, int path, int ox, int oy) {
  uint32_t mask = 0;
  uint64_t orders[kPassGenerations];
  const int32_t current[5] = {ox, oy, path, cw, ch};
  for (int k = 0; k < kPassGenerations; ++k) {
    PassGeneration& g = s_pgen[k];
    // Filled before the skips below, because the whole array is handed on and must be initialised.
    orders[k] = g.order;
    if (!g.live || g.promoted) continue;
    const uint64_t reach = 4ull * g_psx_vblank_cycles * static_cast<uint64_t>(std::max(g.period, 1));
    // The first test catches a cycle counter that went back, where the unsigned subtraction would
    // wrap. The reach is four vblanks for each unit of period, so a period of 2 allows eight.
    if (psx_cycle_count < g.cycle || psx_cycle_count - g.cycle > reach) {
      g.live = 0;  // made for a frame long gone
      continue;
    }
    const int32_t stored[5] = {g.cap[0], g.cap[1], g.path, g.img_w, g.img_h};
    if (render_pass_gen_flip_matches(g.flip_shown, stored, current)) mask |= 1u << k;
  }
  const int winner = render_pass_generation_oldest(mask, orders, kPassGenerations);
  if (winner >= 0) {
    s_pgen_promote = winner;
    return;
  }
  // No generation fits the new picture, so the one on show must not go on over it. A promotion
  // already waiting is left in place.
  PassGeneration& c = s_pgen[s_pgen_cur];
  if (c.live) ++s_pgen_unmatched;
  c.live = c.promoted = 0;
}

void pass_gen_promote_interval() {
  // Counted even when nothing is promoted, because gl_renderer_pass_plan refuses to plan if no
  // interval began since its last call.
  ++s_intervals_since_plan;
  if (s_pgen_promote < 0) return;
  const int k = s_pgen_promote;
  // The slot shown so far is retired first, unless the same slot is promoted again.
  if (s_pgen_cur != k) s_pgen[s_pgen_cur].live = s_pgen[s_pgen_cur].promoted = 0;
  s_pgen_cur = k;
  s_pgen_promote = -1;
  PassGeneration& g = s_pgen[k];
  const FrameInterpolationSchedule* s = interp_schedule();
  g.promoted = 1;
  g.start = s->start;
  // The window spans period intervals: start 1000, end 1100 and period 2 give a length of 200
  // ticks.
  g.length = static_cast<double>(g.period) * (s->end - s->start);
  // Drawn into the buffer now shown: the baseline is that picture as shown.
  if (!g.flip_shown) pass_capture_into(s_pgen_tex[k][0], g);
  ++s_pgen_promotions;
  // Comes after the baseline was taken again, so the files show the images that will be presented.
  if (s_pdump_left > 0) pass_dump_generation(k);
}

// Draws the picture for time t and returns 1, or returns 0 when this generation has nothing to
// show and the present is still to be done. Path and size must still agree with the blending's,
// which may have changed since the capture.
int pass_gen_present(uint64_t t) {
  PassGeneration& g = s_pgen[s_pgen_cur];
  InterpPassView iv{};
  interp_pass_view(&iv);
  if (!g.live || !g.promoted || !(g.length > 0) || g.path != iv.source_path || g.img_w != iv.w ||
      g.img_h != iv.h)
    return 0;
  // Position in the window, 0 at its start and 1 at its end: start 1000, length 200 and t 1150
  // give 0.75.
  const double d = (static_cast<double>(t) - g.start) / g.length;
  uint32_t a = 0, b = 0;
  float weight = 0.0f;
  if (!render_pass_gen_select_mode(g.keys, g.count, iv.hold, &a, &b, &weight, d)) {
    ++s_pgen_expired;
    // Once no image can be chosen the generation is retired, so later presents fail at the first
    // test and it is counted as expired once.
    g.live = 0;
    return 0;
  }
  if (!s_ctx || !iv.enabled) return 0;
  if (interp_xr_gate()) return 0;
  interp_pass_view(&iv);  // the gate may have started blending afresh
  // g refers to shared state, so live is tested again after the gate.
  if (iv.suspended || iv.valid <= 0 || !g.live) return 0;
  if (!interp_present_pair(s_pgen_tex[s_pgen_cur][a], s_pgen_tex[s_pgen_cur][b], iv.blend_mode, weight)) return 0;
  ++s_pgen_presents;
  if (a != b) ++s_pgen_blends;
  // Late means more than 1/64 past the window's end: for a length of 6400 ticks, over 100 ticks.
  if (d > 1.015625) ++s_pgen_late;
  return 1;
}

void pass_gen_note_idle(uint64_t ticks) { s_idle_ticks_accum += ticks; }

void pass_gen_note_present(uint64_t ticks) {
  s_present_ticks_accum += ticks;
  s_present_cost_ema = render_pass_ema(s_present_cost_ema, static_cast<double>(ticks));
}

}  // namespace glr

using namespace glr;

// Serves presents that fall due between passes, so the extra drawing doesn't hold them up. It does
// nothing while a pass is active.
void gl_renderer_pass_service_presents() {
  handover("pass_service_presents");
  if (gl_renderer_pass_unavailable() || s_pass_active) return;
  InterpPassView iv{};
  interp_pass_view(&iv);
  FrameInterpolationSchedule* s = interp_schedule();
  const double f = static_cast<double>(psx_sdl_performance_frequency());
  const double P = iv.source_hz > 0 ? f / iv.source_hz : 0.0;
  // The limit handed to the schedule is one source period past the interval's end, or the end
  // itself when the source rate is unknown.
  const double latest_d = s->end + P;
  const uint64_t latest = latest_d > 0 ? static_cast<uint64_t>(latest_d) : 0;
  uint64_t p = 0;
  while (frame_interpolation_schedule_due(s, psx_sdl_performance_counter(), &p, latest)) {
    mark(2);
    const int shown = pass_gen_present(p);
    mark(3);
    // The present is consumed only once drawn. Leaving here keeps it due for others, and going on
    // would meet the same present again.
    if (!shown) break;
    frame_interpolation_schedule_consume(s);
    ++s_pgen_early;
  }
}

// Writes the chosen phases and returns how many; count receives the number wanted, which may
// differ. A return of 0 means no extra passes.
int gl_renderer_pass_plan(uint32_t a, uint32_t b, int32_t* phases, uint32_t max, uint32_t* count) {
  handover("pass_plan");
  if (count) *count = 0;
  // Done before the early returns, so even a refused call begins a new measuring span.
  s_idle_ticks_last = s_idle_ticks_accum;
  s_pass_ticks_last = s_pass_ticks_accum;
  s_present_ticks_last = s_present_ticks_accum;
  s_idle_ticks_accum = s_pass_ticks_accum = s_present_ticks_accum = 0;
  const uint64_t intervals = s_intervals_since_plan;
  s_intervals_since_plan = 0;
  ++s_pass_plan_diag.calls;
  s_pass_plan_diag.frame = host_frame_low();
  s_pass_plan_diag.candidates = 0;
  s_pass_plan_diag.result = 0;
  if (gl_renderer_pass_unavailable() || intervals == 0 || !phases || max == 0) return 0;
  const FrameInterpolationSchedule* s = interp_schedule();
  if (s->period <= 0 || s->anchor <= 0) return 0;
  InterpPassView iv{};
  interp_pass_view(&iv);
  const uint32_t limit = pass_gen_image_cap(iv.w, iv.h);
  if (limit < 2) return 0;
  // One image is taken by the baseline: a limit of 10 with max 16 allows 9 passes. The test above
  // has made sure that at least one is left.
  const uint32_t allowed = std::min({limit - 1, 16u, max});
  const double f = static_cast<double>(psx_sdl_performance_frequency());
  const double P = iv.source_hz > 0 ? f / iv.source_hz : 0.0;
  const bool sized = s_pass_cost_w == iv.w && s_pass_cost_h == iv.h;
  // Idle and present time together, less a reserve for two presents at the smoothed cost. Idle
  // 500, presents 200 and a smoothed cost of 150 leave 400; a negative rest becomes 0.
  const double idle = std::max(0.0, static_cast<double>(s_idle_ticks_last) +
                                        static_cast<double>(s_present_ticks_last) - 2.0 * s_present_cost_ema);
  RenderPassPlanWindow win{};
  win.origin = s->next_present;
  win.step = s->period;
  // The window opens b source periods after the anchor and lasts a periods: a 2, b 1, P 1000 and
  // anchor 5000 give 6000 to 8000.
  win.window_start = b * P + s->anchor;
  win.window_length = a * P;
  // Costs measured at another picture size say nothing about this one, so the estimate is then 0.
  win.cost = sized ? render_pass_cost_estimate(&s_pass_cost) : 0.0;
  win.budget = render_pass_budget(idle, static_cast<double>(s_pass_ticks_last), win.window_length,
                                  budget_pct() / 100.0);
  win.max_count = allowed;
  uint32_t wanted = 0;
  uint32_t* out = reinterpret_cast<uint32_t*>(phases);
  uint32_t result = render_pass_plan_phases(&win, out, &wanted);
  // When the cost model calls for it, the plan is made again at cost 0, so that passes can run and
  // supply new measurements instead of an old estimate ruling them out. The order of the tests
  // means the model is told only of plans that wanted passes at a measured size.
  if (wanted > 0 && sized && render_pass_cost_note_plan(&s_pass_cost)) {
    ++s_pass_cost_rewarms;
    win.cost = 0.0;
    result = render_pass_plan_phases(&win, out, &wanted);
  }
  GlPassPlanDiag& dg = s_pass_plan_diag;
  if (wanted > 0 && result == 0 && !(win.budget > 0)) ++dg.budget_refused;
  dg.idle_ms = ms(static_cast<double>(s_idle_ticks_last), f);
  dg.present_ms = ms(static_cast<double>(s_present_ticks_last), f);
  dg.pass_ms = ms(static_cast<double>(s_pass_ticks_last), f);
  dg.present_reserve_ms = ms(2.0 * s_present_cost_ema, f);
  dg.spare_ms = ms(idle, f);
  dg.window_ms = ms(win.window_length, f);
  dg.cost_ms = ms(win.cost, f);
  dg.budget_ms = win.budget < 0 ? -1.0 : ms(win.budget, f);
  dg.candidates = static_cast<int32_t>(wanted);
  dg.result = static_cast<int32_t>(result);
  if (count) *count = wanted;
  return static_cast<int>(result);
}

void gl_renderer_pass_plan_diag(GlPassPlanDiag* out) {
  if (out) *out = s_pass_plan_diag;
}

// Takes the ticks of one finished pass, feeds the cost model and returns its new estimate. The
// same ticks go into the sum that the next plan uses for its budget.
double gl_renderer_pass_note_cost(uint64_t ticks) {
  handover("pass_note_cost");
  InterpPassView iv{};
  interp_pass_view(&iv);
  if (iv.w != s_pass_cost_w || iv.h != s_pass_cost_h) {
    s_pass_cost = RenderPassCostModel{};
    s_pass_cost_w = iv.w;
    s_pass_cost_h = iv.h;
  }
  const double e =
      render_pass_cost_add(&s_pass_cost, s_pass_allocs != s_pass_allocs_begin ? 1 : 0, static_cast<double>(ticks));
  s_pass_ticks_accum += ticks;
  if (s_dyn_on) s_dyn_ledger.pass_ticks += ticks;
  return e;
}

void gl_renderer_pass_diag(GlPassGenDiag* out) {
  handover("pass_diag");
  if (!out) return;
  const double f = static_cast<double>(psx_sdl_performance_frequency());
  const double est = render_pass_cost_estimate(&s_pass_cost);
  const PassGeneration& c = s_pgen[s_pgen_cur];
  *out = GlPassGenDiag{s_pgen_promotions,
                       s_pgen_presents,
                       s_pgen_blends,
                       s_pgen_expired,
                       s_pgen_unmatched,
                       s_pgen_early,
                       f > 0 ? static_cast<uint64_t>(std::llround(est * 1e6 / f)) : 0,
                       c.live ? c.count : 0,
                       s_pgen_late,
                       s_pass_cost_rewarms};
}

// Counts what is allocated, including textures no live generation uses, at 4 bytes a pixel for
// RGBA8. Three images of 1280x960 make 14745600 bytes.
int gl_renderer_pass_image_textures(uint64_t* bytes) {
  handover("pass_image_textures");
  int n = 0;
  uint64_t total = 0;
  for (int g = 0; g < kPassGenerations; ++g) {
    n += s_pgen_alloc_n[g];
    total += static_cast<uint64_t>(s_pgen_alloc_n[g]) * static_cast<uint64_t>(s_pgen_alloc_w[g]) *
             static_cast<uint64_t>(s_pgen_alloc_h[g]) * 4u;
  }
  if (bytes) *bytes = total;
  return n;
}

// Arms the dump for the next count promoted generations, not images. A missing or empty directory,
// one of 400 characters or more, or a count below 1 disarms it and returns 0.
int gl_renderer_pass_dump_arm(const char* dir, int count) {
  handover("pass_dump_arm");
  if (dir && dir[0] && count > 0 && std::strlen(dir) < sizeof(s_pdump_dir)) {
    std::snprintf(s_pdump_dir, sizeof(s_pdump_dir), "%s", dir);
    s_pdump_left = count;
    return 1;
  }
  s_pdump_dir[0] = 0;
  s_pdump_left = 0;
  return 0;
}

// Also answers for retired slots, whose old values remain, so look at live before using the rest.
int gl_renderer_pass_generation_info(int gen, GlPassGenerationInfo* out) {
  if (gen < 0 || gen >= kPassGenerations || !out) return 0;
  const PassGeneration& g = s_pgen[gen];
  *out = GlPassGenerationInfo{g.live, g.promoted, g.count, g.img_w, g.img_h, g.period, g.flip_shown, {}, {}};
  std::memcpy(out->keys, g.keys, sizeof(g.keys));
  std::memcpy(out->cap, g.cap, sizeof(g.cap));
  return 1;
}

int gl_renderer_pass_current_generation() { return s_pgen_cur; }
