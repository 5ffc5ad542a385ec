#pragma once
// 2D background streaming layers: games that stream their scrolling
// backgrounds column by column into a ring of tile indices only as wide as
// the 4:3 screen. In native-wide drawing these hooks widen the engine's own
// numbers (start x, start column, column count, stream positions, packet
// cap) by the current layer's view extensions, and a refill writes the extra
// columns into the guest ring. Each hook exists as a generic variant
// (psx_ws_bg2d_*) and as the variant of one title (psx_ws_trv6_*).

#include <cstdint>

#include "widescreen/ws_view.h"

// The host arena (29-bit, 32-byte aligned base; a size below 32 or an
// unaligned base switches it off) and the parent links of the layers.
void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size);
void gpu_ws_bg2d_set_parent_links(int on);
// 1 when the command at `source` (the GPU's source address of its first
// word, -1 none) is a tile record the layers built in their host arena: a
// 32-byte record inside the arena whose marker word (28 bytes into the
// record, bit 31 ignored) names a background tile.
int ws_bg2d_arena_packet(int32_t source);

// View layers: a layer's packets from `start` on, then up to `end`.
void gpu_ws_bg2d_begin_view_layer(int layer, uint32_t start, uint32_t independent_mask);
void gpu_ws_bg2d_end_view_layer(int layer, uint32_t end);
// The view of a layer (fitted to its map when it has its own view); returns
// the width it uses.
int ws_bg2d_layer_view(WsView* out, int layer);
// The view of a layer and the displayed width, or 0.
int gpu_ws_bg2d_get_view(int layer, WsView* out);

// Widening hooks.
int32_t psx_ws_bg2d_stream_left(int32_t x);
int32_t psx_ws_bg2d_startx(int32_t x);
int32_t psx_ws_bg2d_stream_right(int32_t x);
int32_t psx_ws_bg2d_startcol(int32_t column, int32_t mask);
int32_t psx_ws_bg2d_cols(int32_t n);
int32_t psx_ws_bg2d_undercap(int32_t count, int32_t cap);
int32_t psx_ws_trv6_bg_stream_left(int32_t x);
int32_t psx_ws_trv6_bg_startx(int32_t x);
int32_t psx_ws_trv6_bg_stream_right(int32_t x);
int32_t psx_ws_trv6_bg_startcol(int32_t column);
int32_t psx_ws_trv6_bg_cols(int32_t n);
int32_t psx_ws_trv6_bg_undercap(int32_t count);
uint32_t psx_ws_trv6_bg_bufbase(uint32_t base);
void psx_ws_trv6_bg_refill_all();
void psx_ws_trv6_bg_stage_init();

// The refill switch, the last refill's column count and the ring check
// (cells compared; the mismatches through out_bad).
void gpu_ws_trv6_set_freshfix(int on);
int gpu_ws_trv6_freshfix_get();
int64_t gpu_ws_trv6_refill_cols();
int gpu_ws_trv6_validate(int* out_bad);

extern int g_bg2d_parent_links;
extern int32_t g_bg2d_native_cols;
extern int64_t g_trv6_refill_frame;
extern int64_t g_trv6_refill_cols;
extern int g_trv6_freshfix;
extern uint32_t g_trv6_void_generation;

// Every layer and counter back to its start (not the parameters).
void ws_bg2d_reset();
