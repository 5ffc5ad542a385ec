// 2D background streaming layers: the widening hooks of a background engine
// whose tile ring is only as wide as the 4:3 screen, the per-layer views,
// and the refill that writes the extra columns into the guest ring.
#include "widescreen/ws_bg2d.h"

#include <algorithm>

#include "core/memory.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_links.h"
#include "widescreen/ws_state.h"
#include "widescreen/ws_tags.h"

// While nonzero, walk_layer adds the parent's scroll position to a layer's own before it picks
// columns and rows.
int g_bg2d_parent_links = 1;
// Columns the game streams for its own 4:3 screen. 21 columns of 16 pixels make 336, a 320-pixel
// screen plus one column for scrolling within a tile. psx_ws_bg2d_cols replaces it with the count
// the game passes.
int32_t g_bg2d_native_cols = 21;
// Frame in which refill_check last ran, -1 before the first run.
int64_t g_trv6_refill_frame = -1;
int64_t g_trv6_refill_cols = 0;
int g_trv6_freshfix = 1;
// Goes up in psx_ws_trv6_bg_stage_init, by at most one a frame.
uint32_t g_trv6_void_generation = 0;

namespace {

// Scratchpad words that hold the guest pointers to the map and to the tile table. tile_entry reads
// them afresh for each cell.
constexpr uint32_t kMapBaseWord = 0x1F800004u;
constexpr uint32_t kTileBaseWord = 0x1F800008u;
int64_t s_stage_frame = -1;

int64_t now() { return ws_frame_now(); }
// A stamp from this frame or the one before counts as fresh; a negative stamp means nothing was
// recorded yet.
bool fresh(int64_t frame) { return frame >= 0 && (frame == now() || frame + 1 == now()); }
bool widened() { return ws_mode == 2 && ws_native_wide_active(); }

// Reads the aligned word that contains the address; the helpers below shift out the half or byte
// they want. The result starts at 0 for a read that fills in nothing.
uint32_t guest_word(uint32_t a) {
  uint32_t w = 0;
  ws_guest_word(a & ~3u, &w);
  return w;
}
int32_t guest_s16(uint32_t a) { return static_cast<int16_t>(guest_word(a) >> ((a & 2) * 8)); }
uint32_t guest_u16(uint32_t a) { return (guest_word(a) >> ((a & 2) * 8)) & 0xFFFF; }
uint32_t guest_u8(uint32_t a) { return (guest_word(a) >> ((a & 3) * 8)) & 0xFF; }

uint32_t layer_base(uint32_t i) { return ws_bg2d_layer_base + i * ws_bg2d_layer_struct_stride; }

// Columns of 16 pixels that cover n pixels (0 for n <= 0).
int32_t cols16(int32_t n) { return n > 0 ? (n + 15) / 16 : 0; }

// The hooks leave their input alone with a host arena, outside native-wide
// mode, in a frame shown at 4:3 or with a display wider than 384.
bool hooks_off() { return g_bg2d_host_size != 0 || !widened() || ws_disp_w() > 384; }

// The current layer's view extensions.
void current_lr(int32_t* L, int32_t* R) {
  // After gpu_ws_bg2d_end_view_layer the current layer is -1, so the fit to a layer's map is
  // skipped and the shared view is used.
  WsView v{};
  ws_bg2d_layer_view(&v, ws_view_layer);
  *L = v.left;
  *R = v.right;
}

// The ring cell of layer i for pixel column x at ring row r.
uint32_t ring_cell(uint32_t i, int32_t x, int32_t r) {
  // Each layer's ring has 32 rows of `cols` half words, hence cols * 64 bytes. The column wraps
  // through a mask, so `cols` must be a power of two: with 64 columns, x = -16 gives column 63.
  // Row 33 wraps to row 1.
  const uint32_t cols = ws_bg2d_ring_cols;
  return ws_bg2d_ring_base + i * cols * 64 + 2 * (static_cast<uint32_t>(x >> 4) & (cols - 1)) +
         2 * cols * static_cast<uint32_t>(r & 31);
}

// The tile entry for layer i, map column F, pixel column x, cell row `row`
// (16-pixel rows from the map's top); false when the map is not there.
bool tile_entry(uint32_t i, int32_t F, int32_t x, int32_t row, uint32_t* out) {
  // A map byte picks a 512-byte tile of 16 by 16 entries, 256 pixels a side. For x = 300, F = 1
  // and row = 18, the map byte is at row 1, column 1, and the entry is at cell row 2, column 2 of
  // that tile, byte offset 2 * 32 + 4 = 68.
  const uint32_t rowlen = guest_u8(ws_bg2d_map_size_addr);
  const uint32_t map = guest_word(kMapBaseWord), tiles = guest_word(kTileBaseWord);
  if (rowlen == 0 || map == 0 || tiles == 0) return false;
  const uint32_t lms = guest_u16(ws_bg2d_layer_stride_addr);
  const uint32_t tile = guest_u8(map + rowlen * static_cast<uint32_t>(row >> 4) + i * lms + static_cast<uint32_t>(F));
  *out = guest_u16(tiles + tile * 512 + static_cast<uint32_t>(row & 15) * 32 + 2 * (static_cast<uint32_t>(x >> 4) & 15));
  return true;
}

// Walks the columns [j0, j1) of layer i as the refill does; visit(x, F,
// ring row, first cell row, rows) for each column with a map column, and
// clear(x, ring row, rows) for each column left of 0. Returns the columns
// counted (x >= 0, not left alone for a missing map).
template <class Visit, class Clear>
int64_t walk_layer(uint32_t i, int32_t j0, int32_t j1, Visit&& visit, Clear&& clear) {
  // Only one level of parent is followed: the parent's own parent adds nothing. A parent byte with
  // bit 7 set, or one past the layer count, means the layer scrolls by itself.
  const uint32_t b = layer_base(i);
  int32_t sx = guest_s16(b + 10), sy = guest_s16(b + 14);
  const uint32_t parent = guest_u8(b + 82);
  if (g_bg2d_parent_links && parent < 0x80 && parent < ws_bg2d_layer_count) {
    sx += guest_s16(layer_base(parent) + 10);
    sy += guest_s16(layer_base(parent) + 14);
  }
  // Rows start one above the screen's top. With sy = 600, y0 is 584, so the map row is 36 and the
  // ring row 4, which is 36 modulo 32. Above the map's top the walk starts at row 0 with one row
  // fewer.
  const int32_t y0 = sy - 16;
  const int32_t ring_row = y0 < 0 ? 0 : (y0 & 0x1FF) / 16;
  const int32_t first_row = y0 < 0 ? 0 : y0 >> 4;
  const int rows = y0 < 0 ? 17 : 18;
  const int32_t first = static_cast<int32_t>(guest_u8(b + 77)), last = static_cast<int32_t>(guest_u8(b + 78));
  int64_t counted = 0;
  for (int32_t j = j0; j < j1; ++j) {
    const int32_t x = sx + 16 * j;
    if (x < 0) {
      clear(x, ring_row, rows);
      continue;
    }
    int32_t F = x / 256;
    bool left_alone = x < first * 256;
    // Past the last map column the map repeats: with first = 2 and last = 5, column 6 becomes 2.
    // If the scroll position itself is already past the end, the column is left alone instead.
    if (!left_alone && F > last) {
      if (sx >= (last + 1) * 256)
        left_alone = true;
      else
        F -= last - first + 1;
    }
    // A column left alone still counts; one whose visit returns false does not.
    if (!left_alone && !visit(x, F, ring_row, first_row, rows)) continue;
    ++counted;
  }
  return counted;
}

void refill() {
  int64_t counted = 0;
  for (uint32_t i = 0; i < ws_bg2d_layer_count; ++i) {
    WsView v{};
    ws_bg2d_layer_view(&v, static_cast<int>(i));
    // The game's own columns are rewritten along with the extra ones. With 53 pixels on each side
    // and 21 native columns, j runs from -4 to 24, 29 columns in all.
    const int32_t j0 = -cols16(v.left), j1 = cols16(v.right) + g_bg2d_native_cols;
    counted += walk_layer(
        i, j0, j1,
        [&](int32_t x, int32_t F, int32_t ring_row, int32_t first_row, int rows) {
          for (int k = 0; k < rows; ++k) {
            uint32_t entry = 0;
            if (!tile_entry(i, F, x, first_row + k, &entry)) return false;
            psx_host_write_half(ring_cell(i, x, ring_row + k), entry);
          }
          return true;
        },
        [&](int32_t x, int32_t ring_row, int rows) {
          // Columns left of the map share wrapped ring cells with other columns, so they get entry
          // 0 in place of what those cells held.
          for (int k = 0; k < rows; ++k) psx_host_write_half(ring_cell(i, x, ring_row + k), 0);
        });
  }
  g_trv6_refill_cols = counted;
}

bool refill_allowed() {
  return g_trv6_freshfix && widened() && ws_disp_w() <= 384 && ws_nw_offset() > 0;
}

// Once per frame: sample the camera view and refill the extra columns.
void refill_check() {
  // Several hooks call this in one frame. The stamp is set before the work, so the first call does
  // it and the rest return at once, even when the refill was not allowed. Sampling comes first
  // because refill reads the view through ws_bg2d_layer_view.
  if (now() == g_trv6_refill_frame) return;
  g_trv6_refill_frame = now();
  if (ws_view_camera_addr && ws_view_min_addr && ws_view_max_addr && ws_view_active_addr && !ws_view_manual)
    ws_view_sample();
  if (refill_allowed()) refill();
}

// An anchor is either a manual view or all four camera addresses configured; without one, layers
// keep the symmetric view.
bool views_apply() {
  const bool anchor =
      ws_view_manual || (ws_view_camera_addr && ws_view_min_addr && ws_view_max_addr && ws_view_active_addr);
  return anchor && widened() && ws_disp_w() <= 384;
}

}  // namespace

void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size) {
  base &= 0x1FFFFFFFu;
  // Size 0 is the off state that the other functions test. The masked base is stored even then.
  if (size < 32 || base % 32 != 0) {
    g_bg2d_host_base = base;
    g_bg2d_host_size = 0;
    return;
  }
  g_bg2d_host_base = base;
  g_bg2d_host_size = size;
}

void gpu_ws_bg2d_set_parent_links(int on) { g_bg2d_parent_links = on ? 1 : 0; }

int ws_bg2d_arena_packet(int32_t source) {
  if (g_bg2d_host_size < 32 || source == -1 || source == 4) return 0;
  const uint32_t src = static_cast<uint32_t>(source);
  // The source points at the first command word, 4 bytes into its record, so base + 36 gives rel =
  // 32, the second record. A source below the arena wraps to a huge unsigned value and fails the
  // upper limit.
  const uint32_t rel = src - g_bg2d_host_base - 4;
  if (rel % 32 != 0 || rel > g_bg2d_host_size - 32) return 0;
  uint32_t marker = 0;
  if (!ws_guest_word(src + 24, &marker)) return 0;
  marker &= 0x7FFFFFFFu;
  return marker == 0x58364247u || marker == 0x58364248u ? 1 : 0;
}

void gpu_ws_bg2d_begin_view_layer(int layer, uint32_t start, uint32_t independent_mask) {
  // With a host arena, layer 0 opens a new generation whether or not views apply, so this must
  // stay ahead of the early return.
  if (g_bg2d_host_size) {
    if (!ws_view_manual) ws_view_sample();
    if (layer == 0) ++g_bg2d_host_generation;
  }
  if (!views_apply() || layer < 0 || layer >= kWsViewLayers) return;
  ws_view_layer = layer;
  ws_view_independent_mask = independent_mask;
  WsViewLayer& l = ws_view_layers[layer];
  // The packet range is empty until gpu_ws_bg2d_end_view_layer sets its upper end. Between the two
  // calls the hooks use this layer's extensions.
  l.lo = l.hi = start & 0x1FFFFFFFu;
  l.frame = now();
}

void gpu_ws_bg2d_end_view_layer(int layer, uint32_t end) {
  if (!views_apply() || layer < 0 || layer >= kWsViewLayers) return;
  WsViewLayer& l = ws_view_layers[layer];
  l.hi = end & 0x1FFFFFFFu;
  ws_bg2d_layer_view(&l.view, layer);
  ws_view_layer = -1;
}

int ws_bg2d_layer_view(WsView* out, int layer) {
  const int32_t W = ws_disp_w();
  WsView v{0, 0, 0, 0, 0};
  if (ws_mode == 2) {
    v = ws_view_symmetric(ws_nw_offset());
    // A sampled view replaces the symmetric one while it is at most one frame old.
    if (views_apply() && fresh(ws_view_frame)) v = ws_view;
  }
  int32_t used = W;
  if (ws_mode == 2 && layer >= 0 && layer < kWsViewLayers && (ws_view_independent_mask >> layer & 1) &&
      (guest_u8(layer_base(static_cast<uint32_t>(layer)) + 82) & 0x80)) {
    const uint32_t b = layer_base(static_cast<uint32_t>(layer));
    const int32_t E = ws_nw_offset();
    const bool wide = widened();
    // D is the full drawn width and C the left side's share of it: for W = 320 and E = 53, 426 and
    // 53.
    const int32_t D = wide ? W + 2 * E : W, C = wide ? E : 0;
    const int32_t s = guest_s16(b + 10);
    const int32_t F = static_cast<int32_t>(guest_u8(b + 77)) * 256;
    const int32_t G = (static_cast<int32_t>(guest_u8(b + 78)) + 1) * 256;
    if (s < F || G - F < D) {
      // The map is narrower than the drawn width, so it is centred and the rest becomes spare. A
      // 256-pixel map in 426 pixels leaves 85 on each side.
      if (g_bg2d_host_size && G - F >= 256 && G - F < D) {
        v.left_spare = (D - (G - F)) / 2;
        v.right_spare = D - (G - F) - v.left_spare;
        v.shift = (s - F) + v.left_spare - C;
        v.left = s > F ? s - F : 0;
        v.right = s + W < G ? (G - s) - W : 0;
      }
    } else if (G >= s + W) {
      // Slides the window to stay inside the map while the total stays at D. With shift 0, F = 0,
      // G = 1024, W = 320 and E = 53, s = 20 gives left 20 and right 86; s = 700 gives left 102
      // and right 4, ending exactly at 1024.
      v.left = std::max(D - (G - s), std::min(v.shift + C, s - F));
      v.shift = v.left - C;
      v.right = 2 * C - v.left;
      used = G - s;
    }
  }
  if (out) *out = v;
  return used;
}

int gpu_ws_bg2d_get_view(int layer, WsView* out) {
  if (!widened() || ws_disp_w() > 384) return 0;
  ws_bg2d_layer_view(out, layer);
  return ws_disp_w();
}

int32_t psx_ws_bg2d_stream_left(int32_t x) {
  if (hooks_off()) return x;
  int32_t L, R;
  current_lr(&L, &R);
  // Moves by whole tile columns: an extension of 53 pixels takes 4 columns, so x drops by 64.
  return L > 0 ? x - 16 * cols16(L) : x;
}
int32_t psx_ws_bg2d_startx(int32_t x) { return psx_ws_bg2d_stream_left(x); }
int32_t psx_ws_bg2d_stream_right(int32_t x) {
  if (hooks_off()) return x;
  int32_t L, R;
  current_lr(&L, &R);
  return x + 16 * cols16(R);
}
int32_t psx_ws_bg2d_startcol(int32_t column, int32_t mask) {
  if (hooks_off()) return column;
  refill_check();
  int32_t L, R;
  current_lr(&L, &R);
  // The mask wraps a negative column into the ring: column 2 less 4, with mask 0x3F, gives 62.
  return (column - cols16(L)) & mask;
}
int32_t psx_ws_bg2d_cols(int32_t n) {
  if (hooks_off()) return n;
  // The refill runs before the new count is stored, so it works with the count of the previous
  // call.
  refill_check();
  g_bg2d_native_cols = n;
  int32_t L, R;
  current_lr(&L, &R);
  return n + cols16(L) + cols16(R);
}
int32_t psx_ws_bg2d_undercap(int32_t count, int32_t cap) {
  // Below the game's own cap nothing changes. Above it, packets go on up to the configured cap if
  // the layer is extended on either side.
  if (count < cap) return 1;
  if (hooks_off()) return 0;
  int32_t L, R;
  current_lr(&L, &R);
  return (L > 0 || R > 0) && count < static_cast<int64_t>(ws_bg2d_packet_cap) ? 1 : 0;
}
int32_t psx_ws_trv6_bg_stream_left(int32_t x) { return psx_ws_bg2d_stream_left(x); }
int32_t psx_ws_trv6_bg_startx(int32_t x) { return psx_ws_bg2d_stream_left(x); }
int32_t psx_ws_trv6_bg_stream_right(int32_t x) { return psx_ws_bg2d_stream_right(x); }
int32_t psx_ws_trv6_bg_startcol(int32_t column) { return psx_ws_bg2d_startcol(column, 0x3F); }
int32_t psx_ws_trv6_bg_cols(int32_t n) { return psx_ws_bg2d_cols(n); }
int32_t psx_ws_trv6_bg_undercap(int32_t count) { return psx_ws_bg2d_undercap(count, 1000); }
uint32_t psx_ws_trv6_bg_bufbase(uint32_t base) { return base; }

// Ignores and leaves alone the frame stamp, so it refills on each call and refill_check may still
// refill in the same frame.
void psx_ws_trv6_bg_refill_all() {
  if (refill_allowed()) refill();
}

void psx_ws_trv6_bg_stage_init() {
  if (!ws_clear_reveal || ws_mode != 2 || now() == s_stage_frame) return;
  s_stage_frame = now();
  // The generation advances with a host arena too; the clearing of the margins below is for the
  // guest ring's case.
  ++g_trv6_void_generation;
  if (g_bg2d_host_size) return;
  int32_t fb[4];
  const int n = ws_gpu_framebuffers(fb);
  for (int i = 0; i < n; ++i) ws_gpu_wide_clear_margins(fb[i], 0, 512, 0, 3);
}

void gpu_ws_trv6_set_freshfix(int on) { g_trv6_freshfix = on ? 1 : 0; }
int gpu_ws_trv6_freshfix_get() { return g_trv6_freshfix; }
int64_t gpu_ws_trv6_refill_cols() { return g_trv6_refill_cols; }

// Walks the native columns as refill does but compares instead of writing. Columns left of 0 are
// not compared, and a result of 0 means there was nothing to compare, not that the ring matched.
int gpu_ws_trv6_validate(int* out_bad) {
  int total = 0, bad = 0;
  for (uint32_t i = 0; i < ws_bg2d_layer_count; ++i) {
    walk_layer(
        i, 0, g_bg2d_native_cols,
        [&](int32_t x, int32_t F, int32_t ring_row, int32_t first_row, int rows) {
          for (int k = 0; k < rows; ++k) {
            uint32_t entry = 0;
            if (!tile_entry(i, F, x, first_row + k, &entry)) return false;
            ++total;
            bad += guest_u16(ring_cell(i, x, ring_row + k)) != entry;
          }
          return true;
        },
        [](int32_t, int32_t, int) {});
  }
  if (out_bad) *out_bad = bad;
  return total;
}

void ws_bg2d_reset() {
  g_bg2d_host_base = g_bg2d_host_size = 0;
  g_bg2d_parent_links = 1;
  g_bg2d_native_cols = 21;
  g_trv6_refill_frame = -1;
  g_trv6_refill_cols = 0;
  g_trv6_freshfix = 1;
  g_trv6_void_generation = 0;
  s_stage_frame = -1;
}
