#pragma once
// The OpenGL back end's side of render passes: a transaction over the drawn
// VRAM (backup of a rectangle, journal of writes outside it, restore, and a
// bit-exact check in verification mode), and the view sets that stereo and
// local multi-view passes fill, publish and present.
//
// Every entry takes the context from the render thread first. Main thread.

#include <cstdint>

struct RenderPassGlDiag;

// Availability: 0 available; 1 the renderer cannot (no context, no raster,
// a 24-bit display, or for plain passes no blending that follows the
// guest's flips); 2 refused by the configuration (CPU-authority or HD-native
// modes, windows, native-wide output for stereo, or the forced refusal); 6
// for plain passes: the blending holds no picture yet.
int gl_renderer_pass_unavailable();
int gl_renderer_stereo_unavailable();
int gl_renderer_local_pair_unavailable();
int gl_renderer_local_view_unavailable();

// A plain pass opens a generation (its baseline captured at begin) or adds
// a picture to the open one at its end.
int gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, uint32_t period, int reuse);
void gl_renderer_pass_end(uint32_t order, int commit);

int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse);
int gl_renderer_local_pair_begin(int x, int y, int w, int h, int reuse);
int gl_renderer_local_view_begin(int x, int y, int w, int h);
// Ends an eye (0, 1) or view (0..3) pass; with commit the picture becomes
// that view of the staging set. 1 when ended as asked.
int gl_renderer_stereo_end(uint32_t view, int commit);
int gl_renderer_local_view_end(int commit);

void gl_renderer_pass_begin_diag(RenderPassGlDiag* out);
uint32_t gl_renderer_pass_leaks();
int gl_renderer_pass_verify_vram();
uint64_t gl_renderer_pass_journaled();
uint64_t gl_renderer_pass_backups_reused();
void gl_renderer_pass_force_refuse(int on);
int gl_renderer_pass_set_flip_shown(int on);
uint64_t gl_renderer_perf_ticks();
uint64_t gl_renderer_perf_frequency();

// View sets.
void gl_renderer_stereo_stage_reset();
int gl_renderer_stereo_publish(uint64_t stamp_a, uint64_t stamp_b, const void* params24);
int gl_renderer_local_grid_publish(uint64_t stamp_a, uint64_t stamp_b, const void* params, uint32_t views);
int gl_renderer_stereo_set_presentation(uint32_t mode);
int gl_renderer_local_pair_set_presentation(int on);
int gl_renderer_local_grid_set_presentation(int on);
int gl_renderer_local_triple_set_presentation(int on);
void gl_renderer_stereo_reset();
// The staged eyes read as w x 2h RGBA (GL row order: bottom row first, eye
// 0 in the first h rows); 1 when read.
int gl_renderer_stereo_stage_readback_pair(uint32_t w, uint32_t h, void* dst);

struct GlStereoDiag {
  uint64_t stamp_a, stamp_b, presents;
  int32_t valid, stage_mask, mode, view_w, view_h;
};
void gl_renderer_stereo_diag(GlStereoDiag* out);

// Arms dumps of the next `count` published stereo pairs into `dir` (at most
// 100); 1 when armed, 0 when disarmed.
int gl_renderer_stereo_dump_arm(const char* dir, int count);

// One published stereo pair that was dumped: its stamps, size and the 24
// bytes of view parameters (two views of x, y, z offsets).
struct GlStereoCaptureRecord {
  uint64_t stamp_a, stamp_b;
  int32_t width, height;
  int32_t view[2][3];
};
// Copies up to `max` records (at most 100 are kept); the number copied, 0
// when dst is null.
int gl_renderer_stereo_capture_records(GlStereoCaptureRecord* dst, uint32_t max);

// The freshness rule of published sets: 1 when a set stamped at guest cycle
// `stamp` may still be shown. Installed by the program (without it every set
// counts as fresh).
void gl_renderer_stereo_set_freshness(int (*fresh)(uint64_t stamp));

// Plain passes feed in-between pictures ("generations") to the temporal
// blending when its source is the guest's frame flips.
int gl_renderer_pass_ready();
// Plans the phases (16.16 shares of a window of `a` source intervals
// starting `b` intervals on) of the passes worth running before the next
// present; `count` gets how many the window held. The number planned.
int gl_renderer_pass_plan(uint32_t a, uint32_t b, int32_t* phases, uint32_t max, uint32_t* count);
struct GlPassPlanDiag {
  uint64_t calls, frame, budget_refused;
  double idle_ms, present_ms, pass_ms, present_reserve_ms, spare_ms, window_ms, cost_ms, budget_ms;
  int32_t candidates, result;
};
void gl_renderer_pass_plan_diag(GlPassPlanDiag* out);
// Records one plain pass's cost; the new estimate in ticks.
double gl_renderer_pass_note_cost(uint64_t ticks);
// Presents generation pictures that fell due while passes ran.
void gl_renderer_pass_service_presents();
struct GlPassGenDiag {
  uint64_t promotions, presents, blends, expired, unmatched, early, cost_us, images, late, rewarms;
};
void gl_renderer_pass_diag(GlPassGenDiag* out);
// Generation textures allocated; `bytes` their size.
int gl_renderer_pass_image_textures(uint64_t* bytes);
// Dumps the next `count` promoted generations into `dir`; 1 when armed.
int gl_renderer_pass_dump_arm(const char* dir, int count);
struct GlPassGenerationInfo {
  int32_t live, promoted;
  uint32_t count;
  int32_t width, height, period, flip_shown;
  uint32_t keys[17];
  int32_t cap[4];
};
int gl_renderer_pass_generation_info(int gen, GlPassGenerationInfo* out);
int gl_renderer_pass_current_generation();

namespace glr {
inline constexpr int kPassGenerations = 3;
inline constexpr uint32_t kPassGenerationImages = 17;
struct PassGeneration {
  int32_t live, promoted;
  uint64_t order, cycle;
  int32_t cap[4], pass[4];
  int32_t img_w, img_h, path;
  uint32_t count;
  uint32_t keys[kPassGenerationImages];  // phase of each image; image 0 the baseline
  int32_t period, flip_shown;
  double start, length;  // presentation, in performance-counter ticks
};
extern PassGeneration s_pgen[kPassGenerations];
extern int s_pgen_cur, s_pgen_write, s_pgen_promote, s_pass_flip_shown;
// The render pass's backup of the surfaces is usable.
extern int s_pb_valid;
// GL allocations made for passes, and their count at the last begin.
extern uint64_t s_pass_allocs, s_pass_allocs_begin;
// "PSX_RENDER_PASS_BUDGET": a decimal 5..100, else 80.
int pass_budget_percent(const char* v);
// At most 17 images, and 2^28 bytes for three generations of w x h.
uint32_t pass_gen_image_cap(int w, int h);
// 1 when generation `gen` holds at least `count` textures of w x h.
int pass_gen_reserve(int gen, uint32_t count, int w, int h, RenderPassGlDiag* diag);
void pass_capture_into(uint32_t tex, const PassGeneration& g);
uint32_t pass_gen_texture(int gen, uint32_t image);
// A plain pass's generation step at begin: null, or the refusal reason.
const char* pass_gen_begin(int x, int y, int w, int h, int open_generation, uint32_t period, RenderPassGlDiag* d);
// A committed plain pass's picture joins the generation under `order`.
void pass_gen_end_capture(uint32_t order);
void pass_gen_forget_gl();
// The front (published) set's view `view`: its framebuffer, texture and
// size; 0 without a valid set or with no such view.
int stereo_front_view(int view, uint32_t* fbo, uint32_t* texture, int* width, int* height);
// The VRAM present path's view-set present: 1 when a published set replaced
// the picture of the displayed rectangle (x, y, w, h).
int stereo_present_view_set(int x, int y, int w, int h);
// In a local layout mode without a fresh set: the picture just drawn at
// (x, y, w, h) of the window repeated in every cell of the layout, whose
// rectangle is written back. Called for every present but view-set ones.
void local_pair_present_shared(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
// Forgets every pass and view-set GL object (the context is going away).
void pass_forget_gl();
}  // namespace glr
