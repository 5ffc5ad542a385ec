#pragma once
// Render passes re-run the game's drawing code for extra views; their stores
// stay within the pass's view and I/O reads are filtered.

#include <cstdint>

struct PsxRenderPassStoreContext;

// 1 when an I/O read made during a render pass may reach the device.
int render_pass_mmio_read_allowed(uint32_t address, int width);
// Applies a store made during a render pass: -1 when applied or ignored,
// else the category 0-5 of a dropped store (0 SPU, 1 CD-ROM, 2 root
// counters, 3 DMA, 4 GPU, 5 other).
int render_pass_store_to(const PsxRenderPassStoreContext* ctx, uint32_t address, uint32_t value,
                         uint32_t width);
