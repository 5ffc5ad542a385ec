#pragma once
// Render transactions: run a piece of the game's drawing code once more for
// an extra picture (an in-between frame, a stereo eye, a local view), then
// put the emulated machine back exactly as it was. The machine is
// checkpointed, guest time frozen, the caller's pass callback runs guest
// code, the renderer keeps or discards what the pass drew, and everything is
// rolled back. Device reads the checkpoint does not cover abort the pass,
// device stores are dropped, a guest-cycle watchdog bounds it, and with
// PSX_RENDER_PASS_VERIFY the rollback is proven by hashing the machine.
// Emulation thread only.

#include <cstdint>

#include "widescreen/render_pass.h"

struct CPUState;

// The caller's request (16 bytes, read-only).
struct RenderPassRequest {
  uint32_t struct_size;  // at least 16
  uint32_t alpha_q16;    // 1..65535 for a plain pass; 0 for eyes and views
  uint16_t x, y, w, h;   // the pass rectangle in VRAM pixels
};
static_assert(sizeof(RenderPassRequest) == 16, "a 16-byte request");

// Runs guest code on the live CPU; non-zero keeps the pass's picture.
using RenderPassCallback = int (*)(CPUState* cpu, void* user, uint32_t alpha_q16);

// Pass kinds: -1 plain pass, -2 local view, 0/1 stereo eye, 2..5 view 0..3
// of a local pair, triple or grid.
inline constexpr int kRenderPassPlain = -1;
inline constexpr int kRenderPassLocalView = -2;

// The renderer's side of a pass, installed by the drawing back end. Without
// one every class reports the renderer's "unavailable" (1).
struct RenderPassRendererOps {
  int (*pass_unavailable)();
  int (*stereo_unavailable)();
  int (*local_view_unavailable)();
  int (*local_pair_unavailable)();
  int (*pass_begin)(int x, int y, int w, int h, int open_generation, uint32_t period, int restored);
  int (*pass_end)(uint32_t alpha_q16, int kept);
  int (*local_view_begin)(int x, int y, int w, int h);
  int (*local_view_end)(int kept);
  int (*stereo_begin)(int x, int y, int w, int h, int restored);
  int (*local_pair_begin)(int x, int y, int w, int h, int restored);
  int (*stereo_end)(int view, int kept);
  void (*begin_diag)(RenderPassGlDiag* out);
  uint64_t (*leaks)();          // VRAM writes refused outside the pass rectangle so far
  int (*verify_vram)();         // 1 when the VRAM backup matches after the rollback
  void (*note_cost)(uint64_t ticks);
  void (*service_presents)();
  uint64_t (*perf_counter)();
  uint64_t (*perf_frequency)();
  // Stereo and multi-view sets: the staged views are dropped, or published
  // as one set (two views as a pair, three or four as a grid) with the pair
  // id, the start cycle and each view's offset.
  void (*stereo_stage_reset)();
  int (*stereo_publish)(uint64_t pair_id, uint64_t guest_cycle, const int32_t (*view)[3]);
  int (*local_grid_publish)(uint64_t pair_id, uint64_t guest_cycle, const int32_t (*view)[3], int count);
  // Presentation of published sets: stereo mode 0 or 1; the local pair,
  // grid and triple layouts on or off.
  int (*stereo_set_presentation)(int mode);
  int (*local_layout_set_presentation)(int views, int on);
  // Debugging aids: refuse every pass while set; write the next `count`
  // pass generations or stereo pairs as pictures into `folder` (count 0 or
  // less disarms). 0 when the renderer has no such aid.
  int (*pass_force_refuse)(int on);
  int (*pass_dump_arm)(const char* folder, int count);
  int (*stereo_dump_arm)(const char* folder, int count);
  // Plans the phases of the next in-between frames (`wanted`: how many the
  // window held); the number planned. The flip rule of stored generations.
  uint32_t (*pass_plan)(uint32_t period, uint32_t offset, uint32_t* phases, uint32_t capacity, uint32_t* wanted);
  void (*pass_set_flip_shown)(int flip);
  // Reads the staged pair back as two RGBA pictures of w x h; 1 on success.
  int (*stereo_stage_readback_pair)(int w, int h, void* out);
  // What the frame trace records of a traced eye and of a published set;
  // a renderer without them (null) leaves those fields at 0: the scene
  // primitives drawn so far and how many were textured; the VRAM pixels
  // uploaded so far; the newest GPU timing sample (scene and present
  // milliseconds, its age in frames), 0 when there is none.
  void (*scene_prim_counts)(uint64_t* all, uint64_t* textured);
  uint64_t (*uploaded_pixels)();
  int (*latest_gpu_sample)(double* scene_ms, double* present_ms, int32_t* age);
};
const RenderPassRendererOps* render_pass_renderer();
void render_pass_renderer_install(const RenderPassRendererOps* ops);

int render_transaction(CPUState* cpu, const RenderPassRequest* req, RenderPassCallback cb, void* user, int kind);
int psx_mod_render_pass(CPUState* cpu, const RenderPassRequest* req, RenderPassCallback cb, void* user);

// Plans in-between frames for `period` source frames from `offset` on; the
// number of phases written (at most `capacity`). The next plain pass opens
// the plan's generation.
uint32_t psx_mod_render_pass_plan(uint32_t period, uint32_t offset, uint32_t* phases, uint32_t capacity);
// 0 or 1: how stored generations match a flipped frame; other values 0.
int psx_mod_set_render_pass_flip(uint32_t flip);

// Capture-only eyes (an RGBA pair read back) skip the projective scope; with
// the pair flag the left eye's checkpoint serves the right eye.
void render_pass_set_capture(int capture_only, int capture_pair);

// What the program tells passes about its own state: presentation runs at
// fast-forward, the rewind browser is open, a self-check resimulation runs.
// Unset members (and no link) read as "no".
struct RenderPassSessionLink {
  int (*fast_forward)();
  int (*rewind_open)();
  int (*selfcheck_resimulating)();
};
void render_pass_session_link_install(const RenderPassSessionLink* link);

// The frame trace (a debugging record per stereo or multi-view attempt),
// installed by the program with its clock; without it nothing is traced.
struct RenderPassTraceLink {
  void (*configure_from_env)();
  int (*enabled)();
  void (*reset)();
  int (*open)();
  void (*add)(int stage, uint32_t us);
  void (*attempt)(uint64_t attempt, uint32_t shed, uint32_t shed_ms);
  void (*result)(int published, uint64_t pair_id, int eye_failed, const char* text);
  void (*eye_cycles)(int eye, uint32_t cycles);
  void (*gpu)(uint64_t bytes, uint32_t leaks);
  void (*flag)(uint32_t bits);
  void (*note)(const char* text);
  void (*commit)();
  // A traced eye's primitives and textured primitives; the renderer's GPU
  // timing sample of a published set (microseconds, age in frames).
  void (*draw)(int eye, uint32_t prims, uint32_t tex_prims);
  void (*gpu_sample)(uint32_t scene_us, uint32_t present_us, uint32_t age_frames);
};
void render_pass_trace_link_install(const RenderPassTraceLink* link);
// The installed trace when it is on, else null.
const RenderPassTraceLink* render_pass_trace();
// Trace stages and flags the passes use.
enum : int {
  kTraceGuestSim = 0,
  kTracePairTotal = 1,
  kTraceEyeBeginL = 2,  // then guest, end, restore; the right eye from 6
  kTraceHudCapture = 18,
  kTraceHudDraw = 19,
  kTraceHudReadback = 20,
  kTraceSnapshotExtract = 29,
  kTraceSnapshotPublish = 30,
};
inline constexpr uint32_t kTraceFlagStale = 2, kTraceFlagShed = 4, kTraceFlagScene = 32,
                          kTraceFlagBaselineReused = 256;

// Mod hooks into the frame trace: a note on the open record, and stage
// timers (0..32) while a traced eye runs.
void psx_mod_frame_trace_note(const char* text);
void psx_mod_frame_trace_stage_begin(int stage);
void psx_mod_frame_trace_stage_end(int stage);

// Availability of a class (0 plain, 1 stereo, 2 local view, 3 local
// pair/grid): 0 available; 3 disabled for the session; 4 not allowed now
// (netplay rules, resimulation); 1, 2 or 6 from the renderer; 6 busy.
int transaction_status(int cls);
unsigned psx_mod_render_pass_status();
int psx_mod_set_render_pass_netplay(int on);
int render_pass_netplay_enabled();

// Inside a pass only: interprets guest code from `start` until the PC
// reaches `stop`; 1 on success.
int psx_mod_run_guest_span(CPUState* cpu, uint32_t start, uint32_t stop);

RenderPassStats* render_pass_get_stats(RenderPassStats* out);
int render_pass_verification_enabled();
void render_pass_reset_session();

// Counts a new plan (stereo, multi-view and capture attempts count too).
void render_pass_next_plan_serial();
// A new stereo or multi-view set starts without a baseline to reuse.
void render_pass_clear_baseline();
// The local-scope flag: 1 while a local view, a multi-view view or a
// netplay plain pass runs.
int render_pass_local_scope();

// The 64-bit hash of everything a pass may touch and the rollback restores.
uint64_t render_pass_state_hash(const CPUState* cpu);
