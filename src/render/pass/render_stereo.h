#pragma once
// Stereo and multi-view passes: the game's frame drawn more than once from
// the same machine state, each view with its own camera offset or pose, and
// the views published together: a stereo pair, a local pair, triple or grid
// of four for split screen, or the netplay player's own local view. Each
// view is one render transaction; a set is published only when every view
// started at the same guest cycle (and, verified, from the same state). A
// time budget with the shedding policy skips whole stereo pairs when they
// cost too much.

#include <cstdint>

#include "exec/gte.h"
#include "render/pass/render_transaction.h"

using RenderViewPose = PsxRenderPose;

struct RenderStereoStats {
  uint64_t attempts, pairs, refused, failed, shed;
  uint64_t last_pair_id, last_guest_cycle;
  uint64_t eye_cycles[4];
  uint64_t eye_hashes[4];
  int32_t eye_view[4][3];
  double last_pair_ms, avg_pair_ms;
  int32_t last_eye, pad0;
  const char* last_failure;
  uint64_t last_failed_attempt, retained_pair_id;
  int32_t last_failed_eye, pad1;
  const char* last_failed_reason;
  uint64_t shed_streak, shed_streak_max;
  uint32_t shed_streak_ms, pad2;
  uint64_t stale_frames, budget_resets;
  double budget_ms;
  uint32_t budget_source, pad3;
  uint64_t last_pair_age_ms;
  int32_t shedding, pad4;
  uint64_t checkpoint_saves, checkpoint_reuses, checkpoint_ram_bytes;
};
static_assert(sizeof(RenderStereoStats) == 41 * 8, "41 words");

extern RenderStereoStats g_render_stereo_stats;

// Eye callback: (cpu, user, view index); non-zero keeps the view. The
// request's second word is the pair period in source frames (1..8).
using RenderEyeCallback = int (*)(CPUState* cpu, void* user, uint32_t view);

int psx_mod_render_stereo(CPUState* cpu, const RenderPassRequest* req, RenderEyeCallback cb, void* user);
int psx_mod_render_local_pair(CPUState* cpu, const RenderPassRequest* req, RenderEyeCallback cb, void* user);
int psx_mod_render_local_triple(CPUState* cpu, const RenderPassRequest* req, RenderEyeCallback cb, void* user);
int psx_mod_render_local_grid(CPUState* cpu, const RenderPassRequest* req, RenderEyeCallback cb, void* user);
int psx_mod_render_local_view(CPUState* cpu, const RenderPassRequest* req, RenderPassCallback cb, void* user);

// Draws both eyes with the pass callback (left with user_left, right with
// user_right) and reads them back into `out`: two RGBA pictures of the
// rectangle's size (at least w x h x 8 bytes). 1 when both were read.
int psx_mod_render_capture_rgba_pair(CPUState* cpu, const RenderPassRequest* req, RenderPassCallback cb,
                                     void* user_left, void* user_right, void* out, uint32_t out_len);

int psx_mod_render_stereo_status();
int psx_mod_render_local_view_status();

// Inside a pass only: the camera pose or view offset of this one view.
int psx_mod_render_view(const RenderViewPose* pose);
int psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z);

int psx_mod_set_stereo_presentation(int mode);
int psx_mod_set_local_pair_presentation(int on);
int psx_mod_set_local_grid_presentation(int on);
int psx_mod_set_local_triple_presentation(int on);

void psx_mod_stereo_reset_budget();
double psx_mod_stereo_set_budget_ms(double ms);

void render_stereo_get_stats(RenderStereoStats* out);
// Called by the render-pass session reset.
void render_stereo_reset_session();
// Host milliseconds the shedding policy measures with (tests replace it).
void render_stereo_set_clock(uint64_t (*now_ms)());
