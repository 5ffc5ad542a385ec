#pragma once
// Projection capture and replay: during a game frame every GTE perspective
// transform (RTPS, RTPT) is recorded with the rotation-translation matrix
// the game had loaded; at the frame's end the records are paired with the
// previous frame's. During a render pass that re-runs the drawing, each
// replayed transform that matches a record exactly gets, for that one
// command, a matrix blended between the previous frame's and the current
// one, so the in-between picture shows the scene between the two frames.

#include <cstdint>

struct CPUState;
struct PsxProjectionHistory;

// Counters: captured, matched, changed, unmatched, rejected, dropped, replayed.
struct PsxProjectionStats {
  uint32_t captured, matched, changed, unmatched, rejected, dropped, replayed;
};

// Capacity 1..262144 records per frame; null otherwise.
PsxProjectionHistory* psx_projection_create(uint32_t capacity);
void psx_projection_destroy(PsxProjectionHistory* h);
void psx_projection_invalidate(PsxProjectionHistory* h);
void psx_projection_capture_begin(PsxProjectionHistory* h);
void psx_projection_capture_end(PsxProjectionHistory* h, int32_t frame_delta, double max_translation);
// Inside a render pass only; alpha Q16 (above 65536 counts as 65536).
double psx_projection_replay_begin(PsxProjectionHistory* h, uint32_t alpha_q16);
void psx_projection_replay_end(PsxProjectionHistory* h);
void psx_projection_stats(const PsxProjectionHistory* h, PsxProjectionStats* out);
// The GTE's hook before each RTPS and RTPT: 1 when the matrix registers
// were replaced for this command (the GTE restores them after it).
int psx_projection_command(CPUState* cpu, uint32_t command, int is_rtpt);
