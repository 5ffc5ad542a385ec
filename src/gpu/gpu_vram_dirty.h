#pragma once
// VRAM dirty-row tracking for rollback snapshots: while tracking is on, every
// writer of VRAM marks the rows it touched (one bit per 1024-pixel row).

#include <cstdint>

// 1 while tracking is on; writers test it before marking.
extern int g_psx_vram_dirty_tracking;

void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking();
// Sets the bit of row AND 511 (does not test the tracking flag).
void gpu_vram_dirty_mark_row_impl(uint32_t row);
void gpu_vram_dirty_mark_rows(uint32_t first, uint32_t count);
// Returns h.
int gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_all();
void gpu_vram_dirty_clear();
int gpu_vram_dirty_any();
int gpu_vram_dirty_row_count();
const uint64_t* gpu_vram_dirty_mask();
int gpu_vram_dirty_verify_enabled();
