// Backdrop coverage: a grid of 8-pixel columns by up to 32 bands over the
// widened screen, marked by the textured rectangles that open a frame and
// evaluated when the frame's first other primitive arrives (or at the next
// frame).
#include "widescreen/ws_backdrop_cover.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "widescreen/widescreen.h"
#include "widescreen/ws_evidence.h"
#include "widescreen/ws_state.h"

WsBdx ws_bdx{};

namespace {

// Rounds down where plain division truncates toward zero: -5 / 8 gives -1, not 0. Positions left
// of the grid would otherwise fall into column 0.
int32_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return static_cast<int32_t>(q);
}

// Start and end of a rectangle both go through this, which marks a column when the rectangle
// contains the pixel 4 from its left edge. Offsets 0 to 4 from x0 give column 0, and 5 gives
// column 1.
int32_t column_of(int64_t x) { return floor_div(x - ws_bdx.x0 + 3, 8); }

int32_t row_of(int64_t y) {
  const int32_t rh = ws_bdx.row_height;
  // The same sampling for bands: a band is marked when its middle line, rh / 2 from its top, is
  // covered.
  return floor_div(y + rh - rh / 2 - 1, rh);
}

// Coordinates are 11-bit signed and higher bits are dropped: 0x7FF becomes -1.
int32_t sext11(uint32_t v) { return static_cast<int32_t>(v << 21) >> 21; }

void start_frame(int32_t frame, int32_t width, int32_t height, int32_t offset) {
  WsBdx& b = ws_bdx;
  b.frame = frame;
  b.active = 1;
  b.pending = 1;
  b.width = width;
  b.height = height == 0 ? 240 : height;
  b.offset = offset;
  const int64_t span = static_cast<int64_t>(width) + 2LL * offset;
  if (span > 8192) {
    // A span too wide for the grid is clamped to 8192 pixels, centred on the picture.
    b.x0 = (width - 8192) / 2;
    b.columns = kWsBdxColumns;
  } else {
    b.x0 = -offset;
    b.columns = static_cast<int32_t>(std::max<int64_t>(0, (span + 7) / 8));
  }
  if (b.height < 0) {
    b.row_height = 1;
    b.rows = 0;
  } else {
    // The smallest band height that needs at most 32 bands, so that a column fits one 32-bit mask:
    // 240 lines give 30 bands of 8.
    b.row_height = std::max(1, (b.height + 31) >> 5);
    b.rows = (b.height + b.row_height - 1) / b.row_height;
  }
  b.rects = 0;
  b.min_x = INT32_MAX;
  b.max_x = INT32_MIN;
  std::memset(b.masks, 0, sizeof b.masks);
}

// A textured rectangle's size: 1, 8 or 16 square by opcode bits 3-4, else
// its size word.
void rect_size(uint32_t opcode, const uint32_t* cmd, int32_t* w, int32_t* h) {
  switch ((opcode >> 3) & 3u) {
    case 1: *w = *h = 1; return;
    case 2: *w = *h = 8; return;
    case 3: *w = *h = 16; return;
    default:
      *w = static_cast<int32_t>(cmd[3] & 0x3FFu);
      *h = static_cast<int32_t>((cmd[3] >> 16) & 0x1FFu);
  }
}

void mark_rect(uint32_t opcode, const uint32_t* cmd) {
  WsBdx& b = ws_bdx;
  int32_t w = 0, h = 0;
  rect_size(opcode, cmd, &w, &h);
  if (w <= 0 || h <= 0) return;
  const int32_t x = sext11(cmd[1] & 0xFFFFu), y = sext11(cmd[1] >> 16);
  ++b.rects;
  // Taken before clipping to the grid, because a clamped grid cannot show whether the rectangles
  // reached the widened edges.
  b.min_x = std::min(b.min_x, x);
  b.max_x = std::max(b.max_x, x + w);
  const int32_t c0 = std::max(column_of(x), 0), c1 = std::min(column_of(static_cast<int64_t>(x) + w), b.columns);
  const int32_t r0 = std::max(row_of(y), 0), r1 = std::min(row_of(static_cast<int64_t>(y) + h), b.rows);
  if (c0 >= c1 || r0 >= r1) return;
  // Shifting by 32 is undefined, so a full column has its own case. Bands 2 to 4 give 7 << 2 = 28.
  const uint32_t bits = (r1 - r0 >= 32 ? ~0u : ((1u << (r1 - r0)) - 1u)) << r0;
  for (int32_t c = c0; c < c1; ++c) b.masks[c] |= bits;
}

void clear_result(bool keep_inner) {
  WsBdx& b = ws_bdx;
  if (!keep_inner) b.canon_pct = 0;
  b.full = 0;
  b.short_ = 0;
  b.left_pct = b.right_pct = 0;
}

}  // namespace

void ws_bdx_evaluate() {
  WsBdx& b = ws_bdx;
  // A frame without marked rectangles leaves the previous results standing.
  if (!b.active || b.rects <= 0 || b.offset <= 0 || b.width <= 0 || b.height <= 0) return;
  // Columns lo to hi - 1 are the original picture; those outside are the side areas. Width 320
  // with offset 53 gives 54 columns, of which 7 to 46 are inner.
  const int32_t lo = std::max(column_of(0), 0), hi = std::min(column_of(b.width), b.columns);
  const uint32_t row_mask = b.rows > 31 ? ~0u : ((1u << b.rows) - 1u);
  ++b.evaluations;
  b.eval_frame = b.frame;
  b.eval_rects = b.rects;
  b.eval_min_x = b.min_x;
  b.eval_max_x = b.max_x;
  b.eval_offset = b.offset;
  const int64_t inner_columns = hi - lo;
  const int64_t cells = inner_columns * b.rows;
  if (inner_columns <= 0 || cells <= 0) {
    clear_result(false);
    return;
  }
  int64_t covered = 0;
  int32_t per_row[32] = {};
  for (int32_t c = lo; c < hi; ++c) {
    const uint32_t m = b.masks[c] & row_mask;
    covered += __builtin_popcount(m);
    for (int32_t r = 0; r < std::min(b.rows, 32); ++r)
      if (m >> r & 1u) ++per_row[r];
  }
  b.canon_pct = static_cast<int32_t>(covered * 100 / cells);
  // At least 90 percent of the inner cells must be covered, for instance 1080 of 1200, before the
  // sides are judged at all.
  if (covered * 100 < cells * 90) {
    clear_result(true);
    return;
  }
  b.full = 1;
  uint32_t full_rows = 0;
  int32_t n_full = 0;
  // Only bands that are themselves 90 percent covered inside count at the sides, so empty
  // letterbox bands do not make a side look uncovered.
  for (int32_t r = 0; r < std::min(b.rows, 32); ++r)
    if (static_cast<int64_t>(per_row[r]) * 100 >= inner_columns * 90) {
      full_rows |= 1u << r;
      ++n_full;
    }
  auto side_pct = [&](int32_t from, int32_t to) {
    const int64_t side_cells = static_cast<int64_t>(to - from) * n_full;
    // A side without cells counts as fully covered.
    if (side_cells <= 0) return 100;
    int64_t side_covered = 0;
    for (int32_t c = from; c < to; ++c) side_covered += __builtin_popcount(b.masks[c] & full_rows);
    return static_cast<int32_t>(side_covered * 100 / side_cells);
  };
  b.left_pct = side_pct(0, lo);
  b.right_pct = side_pct(hi, b.columns);
  // Sides not covered: a 4:3 picture. Both covered: only a clamped grid
  // whose rectangles stop short of both widened edges still counts.
  const bool clamped = static_cast<int64_t>(b.width) + 2LL * b.offset > 8192;
  const bool decision = b.left_pct < 100 || b.right_pct < 100 ||
                        (clamped && b.min_x > -b.offset && b.max_x < b.width + b.offset);
  b.short_ = decision ? 1 : 0;
  if (!decision) return;
  ++b.short_frames;
  // Two short frames at most 6 apart make the finding sustained. The comparison must come before
  // last_short is updated below, or the distance would be 0 each time.
  if (b.had_decision && static_cast<uint32_t>(b.frame) - static_cast<uint32_t>(b.last_short) <= 6u) {
    b.sustained_frame = b.frame;
    b.sustained = 1;
  }
  b.had_decision = 1;
  b.last_short = b.frame;
}

void ws_bdx_step(uint32_t opcode, const uint32_t* cmd, int excluded, int32_t frame, int32_t width, int32_t height,
                 int32_t offset) {
  if (opcode < 0x20 || opcode > 0x7F) return;
  WsBdx& b = ws_bdx;
  if (!b.active || b.frame != frame) {
    if (b.active && b.frame > frame) {
      // The frame counter went back (a state load): the sample is void.
      std::memset(&b, 0, sizeof b);
    } else if (b.active && b.pending) {
      // A frame made up of rectangles alone has not been evaluated yet, and start_frame is about
      // to clear its masks.
      ws_bdx_evaluate();
    }
    start_frame(frame, width, height, offset);
  }
  if (opcode < 0x60) {
    if (b.pending) {
      // Closes the sample for the rest of the frame: later rectangles, such as a HUD drawn over
      // the scene, are no longer marked.
      b.pending = 0;
      ws_bdx_evaluate();
    }
    return;
  }
  if ((opcode & 0x04u) && !excluded && b.pending) mark_rect(opcode, cmd);
}

void ws_bdx_command(uint32_t opcode, const uint32_t* cmd, int excluded, int32_t width, int32_t height) {
  if (ws_mode != 2) return;
  const int offset = ws_nw_configured_offset();
  if (offset <= 0) return;
  ws_bdx_step(opcode, cmd, excluded, static_cast<int32_t>(ws_frame_now()), width, height, offset);
}

void ws_bdx_reset() { std::memset(&ws_bdx, 0, sizeof ws_bdx); }

bool ws_bdx_recent_backdrop() {
  const WsBdx& b = ws_bdx;
  // The newest short frame must itself be the sustained one. After short frames 100 and 103 this
  // can hold; a lone one at 200 moves last_short on, and the answer is false until another follows
  // within 6.
  return b.sustained && b.sustained_frame == b.last_short && ws_within(b.last_short, 6);
}
