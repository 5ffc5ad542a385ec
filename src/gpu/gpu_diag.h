#pragma once
// The GPU's always-on diagnostic records for the debug server and the host's
// probes: GP0 traffic per opcode, the CPU-to-VRAM upload history (the first
// 128 uploads with the guest context that issued them), the ring of the last
// 256 VRAM-to-CPU reads, an on-demand capture of shaded quads, and the
// interface of a GP0 word ring that this build keeps disabled.

#include <cstdint>

// GP0 commands of one opcode (low 8 bits), counted once per command.
uint32_t gpu_get_opcode_count(uint32_t opcode);

// ---- CPU-to-VRAM uploads (the first 128) ----
uint32_t gpu_get_a0_count();
// 0 for an index outside the records held; else the rectangle, the first two
// data words, the data words received, and 1. Outputs may be null.
int gpu_get_a0_history(uint32_t index, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h,
                       uint32_t* word0, uint32_t* word1, uint32_t* words);
// The guest function, sp, ra, s1 and ten stack words (40 bytes) at set-up.
int gpu_get_a0_extra(uint32_t index, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1,
                     uint32_t stack[10]);
// s2, a0, a1 and the frame number at set-up.
int gpu_get_a0_src(uint32_t index, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame);

// ---- VRAM-to-CPU reads (a ring of the last 256) ----
uint64_t gpu_get_c0_total();
uint32_t gpu_get_c0_count();
// Index 0 is the oldest record held; 0 for an index outside them.
int gpu_get_c0_history(uint32_t index, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h,
                       uint32_t* func, uint32_t* sp, uint32_t* s1, uint32_t* word0,
                       uint32_t* word1, uint32_t* words);
uint32_t gpu_get_c0_frame(uint32_t index);

// ---- Shaded-quad capture ----
struct SqCapRecord {
  int32_t x[4];
  int32_t y[4];
  uint32_t colour[4];
};
static_assert(sizeof(SqCapRecord) == 48);
// Arms the capture and empties it; while armed, every shaded untextured quad
// drawn is kept (32 at most).
void gpu_arm_shaded_quad_capture();
// Disarms it; the records through out; returns their count.
int gpu_get_shaded_quad_capture(const SqCapRecord** out);

// ---- GP0 word ring (disabled in this build) ----
void gpu_gp0_ring_set_frozen(int frozen);
uint64_t gpu_gp0_ring_total();
uint32_t gpu_gp0_ring_capacity();
uint32_t gpu_gp0_ring_max_words();
int gpu_gp0_ring_dump_frame(uint64_t frame, const char* path);
void gpu_gp0_ring_frame_span(uint64_t* first, uint64_t* last);

// ---- Video timing seen from the GPU ----
// The vertical drawing offsets (GP0 E5h) of the last frame that set any:
// smallest, largest and how many were set; latched at each vertical blank.
// Outputs may be null.
void gpu_get_draw_offset_span(int32_t* min, int32_t* max, int32_t* count);
// Vertical blanks raised by the status-polling fallback (PSX_POLLHACK_VBLANK).
uint64_t gpu_pollhack_vblank_count();
