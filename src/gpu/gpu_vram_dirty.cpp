/*
 * Keeps one dirty bit for each of 512 VRAM rows in eight 64-bit words, plus a flag that declares
 * everything dirty. Switching tracking on marks everything, because earlier writes went
 * unrecorded; a clear then starts a new interval. With tracking off the queries answer as if the
 * whole VRAM were dirty.
 */
#include "gpu/gpu_vram_dirty.h"

#include <bit>
#include <cstring>

#include "base/env_switch.h"

int g_psx_vram_dirty_tracking = 0;

namespace {
int s_all = 1;
uint64_t s_mask[8];

void mark_everything() {
  s_all = 1;
  for (uint64_t& w : s_mask) w = ~0ull;
}
}  // namespace

void gpu_vram_dirty_set_tracking(int on) {
  if (on) {
    g_psx_vram_dirty_tracking = 1;
    mark_everything();
  } else {
    g_psx_vram_dirty_tracking = 0;
    s_all = 0;
    std::memset(s_mask, 0, sizeof s_mask);
  }
}

int gpu_vram_dirty_tracking() { return g_psx_vram_dirty_tracking; }

void gpu_vram_dirty_mark_row_impl(uint32_t row) {
  row &= 511;
  // Row 70 lands in word 1, bit 6.
  s_mask[row >> 6] |= 1ull << (row & 63);
}

void gpu_vram_dirty_mark_rows(uint32_t first, uint32_t count) {
  if (!g_psx_vram_dirty_tracking || count == 0) return;
  if (count >= 512) {
    mark_everything();
    return;
  }
  // Rows wrap at 512: first 510 with count 4 marks 510, 511, 0 and 1.
  for (uint32_t i = 0; i < count; ++i) gpu_vram_dirty_mark_row_impl(first + i);
}

int gpu_vram_dirty_mark_rect(int, int y, int w, int h) {
  if (g_psx_vram_dirty_tracking && w > 0 && h > 0)
    gpu_vram_dirty_mark_rows(static_cast<uint32_t>(y), static_cast<uint32_t>(h));
  return h;
}

void gpu_vram_dirty_mark_all() {
  if (g_psx_vram_dirty_tracking) mark_everything();
}

void gpu_vram_dirty_clear() {
  if (!g_psx_vram_dirty_tracking) return;
  s_all = 0;
  std::memset(s_mask, 0, sizeof s_mask);
}

int gpu_vram_dirty_any() {
  if (!g_psx_vram_dirty_tracking || s_all) return 1;
  for (uint64_t w : s_mask)
    if (w) return 1;
  return 0;
}

int gpu_vram_dirty_row_count() {
  if (!g_psx_vram_dirty_tracking || s_all) return 512;
  int n = 0;
  for (uint64_t w : s_mask) n += std::popcount(w);
  return n;
}

// Raw bits only: switching tracking off zeroes them, while the row count then says 512.
const uint64_t* gpu_vram_dirty_mask() { return s_mask; }

int gpu_vram_dirty_verify_enabled() {
  static const int on = psx::env_set("PSX_NET_VRAM_DIRTY_VERIFY") ? 1 : 0;
  return on;
}
