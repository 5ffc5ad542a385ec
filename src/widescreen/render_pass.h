#pragma once
// Render passes re-run the game's drawing code for extra pictures (an
// in-between frame, a stereo eye, a local view) and roll the machine back
// afterwards. This header holds what the memory bus and the renderer call
// while a pass runs (the device-read refusal, the store classification, the
// VRAM write journal) and the pure policy pieces: phase planning and
// selection, the pass-generation ring, the cost model and the budget. The
// transaction itself lives in render/pass.

#include <cstdint>

struct PsxRenderPassStoreContext;
struct CPUState;

// ---- Statistics and the attempt record --------------------------------------

// What the renderer reports about a refused begin.
struct RenderPassGlDiag {
  const char* reason;
  const char* resource;
  int32_t status, fbo_status, gl_error_before, gl_error, active, open_generation, generation, valid, promoted,
      hires_scale, output_scale, source_path, wide, requested_w, requested_h, capture_w, capture_h, gen_x, gen_y,
      gen_w, gen_h;
};

// The attempt in progress; copied whole into the statistics on a refusal or
// failure.
struct RenderPassAttempt {
  const char* reason;
  uint64_t attempt;
  uint64_t plan;
  uint64_t guest_cycle;
  uint32_t status;
  uint32_t alpha_q16;
  uint32_t struct_size;
  uint16_t x, y, w, h;
  RenderPassGlDiag gl;
};
static_assert(sizeof(RenderPassAttempt) == 160, "the attempt fills words 9-28 of the statistics");

struct RenderPassStats {
  uint64_t plans, planned, wanted, refused;
  uint64_t pass_attempts;
  uint64_t argument_refused, status_refused, begin_refused, checkpoint_refused;
  RenderPassAttempt last_failure;
  uint64_t passes, local_views, local_attempts, aborted, discarded, watchdog, vram_leaks, device_reads;
  uint32_t last_device_read, last_device_read_width;
  uint64_t nesting_repairs;
  char last_abort_detail[192];
  uint64_t verify_checks, verify_mismatch;
  uint64_t spans, span_failures;
  uint64_t dropped[6];  // spu, cd, timer, dma, gpu, other
  double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
  uint64_t guest_cycles_last;
  int32_t disabled;
  int32_t watchdog_fired;
};
static_assert(sizeof(RenderPassStats) == 81 * 8, "81 words");

// The live statistics and the state the bus-side checks share with the
// transaction (emulation thread only).
struct RenderPassRuntime {
  RenderPassStats stats;
  RenderPassAttempt attempt;
  CPUState* pass_cpu;       // the CPU of the running pass, for fault messages
  int abort_armed;          // the pass may be aborted
  int abort_requested;      // an abort was raised; guest code unwinds by status
  int device_read_fault;    // a device read was refused during this pass
  uint32_t device_read_messages;
};
extern RenderPassRuntime g_render_pass;

// Raises the abort of the running pass (when armed): guest execution unwinds
// by status through the call bail-out, never by a jump over host frames.
void render_pass_request_abort();

// ---- Bus side ----------------------------------------------------------------

// 1 when an I/O read made during a render pass may reach the device; a
// refused read (serial, CD-ROM, MDEC, SPU) is recorded and aborts the pass.
int render_pass_mmio_read_allowed(uint32_t address, int width);
// Applies a store made during a render pass: -1 when performed, else the
// class 0-5 of a dropped store (0 SPU, 1 CD-ROM, 2 root counters, 3 DMA,
// 4 GPU, 5 other).
int render_pass_store_to(const PsxRenderPassStoreContext* ctx, uint32_t address, uint32_t value,
                         uint32_t width);
// The same classification for a device register, without writing.
int render_pass_mmio_class(uint32_t address, uint32_t value, uint32_t width);

// ---- Planning ----------------------------------------------------------------

struct RenderPassPlanWindow {
  double origin;        // a present instant; instants are origin + k * step
  double step;
  double window_start;
  double window_length;
  double cost;          // one pass; 0 unknown
  double budget;        // negative: unlimited
  uint32_t max_count;
};

// Phases (Q16 fractions of the window) to render; the number written.
uint32_t render_pass_plan_phases(const RenderPassPlanWindow* w, uint32_t* phases, uint32_t* wanted);

// Which stored phase picture (or blend of two) to show at a time offset x
// (in windows).
int render_pass_gen_select_mode(const uint32_t* phases, uint32_t count, int hold, uint32_t* lower,
                                uint32_t* upper, float* weight, double x);
int render_pass_gen_select(const uint32_t* phases, uint32_t count, uint32_t* lower, uint32_t* upper,
                           float* weight, double x);
int render_pass_select(const uint32_t* phases, uint32_t count, uint32_t* lower, uint32_t* upper, float* weight,
                       double x);

int render_pass_generation_oldest(uint32_t used_mask, const uint64_t* stamps, uint32_t count);
int render_pass_generation_write(int current, uint32_t used_mask, const uint64_t* stamps, uint32_t count);
// Stored and current: origin x, origin y, source path, width, height.
int render_pass_gen_flip_matches(int flip, const int32_t stored[5], const int32_t current[5]);

// ---- Cost model and budget ---------------------------------------------------

struct RenderPassCostModel {
  double estimate;
  double samples[3];
  uint32_t sample_count;
  uint32_t skipped_streak;
  uint32_t plans_since_sample;
  uint32_t rewarm_interval;  // 0 means 30
  double estimate_at_rewarm;
};

double render_pass_ema(double old_value, double new_value);
double render_pass_cost_add(RenderPassCostModel* m, int disturbed, double cost);
double render_pass_cost_estimate(const RenderPassCostModel* m);
// 1 when the model starts a re-warm (the caller plans once without a cost).
int render_pass_cost_note_plan(RenderPassCostModel* m);
double render_pass_budget(double spare, double prior, double window_length, double fraction);

// ---- VRAM writes outside the pass rectangle ---------------------------------

inline constexpr int kRenderPassJournalEntries = 64;
struct RenderPassJournal {
  int32_t count;
  int32_t x[kRenderPassJournalEntries], y[kRenderPassJournalEntries], w[kRenderPassJournalEntries],
      h[kRenderPassJournalEntries];
  uint16_t* buffer[kRenderPassJournalEntries];
  uint64_t capacity[kRenderPassJournalEntries];
};

// 0 allowed (or nothing to do), 1 journal the (possibly widened) rectangle,
// 2 refused (a leak).
int render_pass_vram_policy(const RenderPassJournal* j, int pass_x, int pass_y, int pass_w, int pass_h,
                            int vram_w, int vram_h, int journal_allowed, int* x, int* y, int* w, int* h);
int render_pass_journal_add(RenderPassJournal* j, const uint16_t* vram, int stride, int x, int y, int w, int h);
void render_pass_journal_rollback(RenderPassJournal* j, uint16_t* vram, int stride);
void render_pass_journal_free(RenderPassJournal* j);

// 1 when a stereo pair taken at `pair_cycle` is at most 24 frames old.
int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now_cycle, uint64_t cycles_per_vblank);
