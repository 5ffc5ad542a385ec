// The timed 16-word GP0 FIFO of the queue mode, the draw-timing model's
// events, and the command cost both charge (GPU half-cycles; the credit grows
// by 2 per guest cycle).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/psx_cycles.h"
#include "exec/dirty_ram_interp.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_links.h"

namespace {

constexpr uint32_t kNoEvent = 0xFFFFFFFFu;

bool interlace_skip() { return vertical_interlace && vres && !draw_to_display; }
bool row_skipped(int32_t y) { return interlace_skip() && (y & 1) == interlace_field; }

int32_t vx(uint32_t w) { return gpu_sext11(w) + draw_offset_x; }
int32_t vy(uint32_t w) { return gpu_sext11(w >> 16) + draw_offset_y; }

// floor-free ceiling of a / b for b > 0.
int64_t ceil_div(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

// Set-up cost plus a walk over the scanlines in the drawing area. Gives -1 when a line does not
// cross exactly two edges, so polygon_cost clamps before the value can turn into credit.
int32_t triangle_cost(const int32_t* x, const int32_t* y, uint32_t cmd, bool second) {
  const bool gouraud = cmd & (1u << 28), textured = cmd & (1u << 26);
  int64_t cost = second ? 46 : 84;
  if (gouraud && textured) cost += 450;
  else if (gouraud) cost += 288;
  else if (textured) cost += 180;
  const int32_t x_min = std::min({x[0], x[1], x[2]}), x_max = std::max({x[0], x[1], x[2]});
  const int32_t y_min = std::min({y[0], y[1], y[2]}), y_max = std::max({y[0], y[1], y[2]});
  // Oversized triangles and those with zero area pay for set-up alone; equal cross products mean
  // the three points lie on one line.
  if (x_max - x_min >= 1024 || y_max - y_min >= 512 ||
      static_cast<int64_t>(x[1] - x[0]) * (y[2] - y[0]) ==
          static_cast<int64_t>(x[2] - x[0]) * (y[1] - y[0]))
    return static_cast<int32_t>(cost);
  // The walk starts at the leftmost vertex. On a tie the later one in cyclic order wins: 0 and 1
  // give 1, 1 and 2 give 2, 2 and 0 give 0. Its row affects the cost, as each pass charges only
  // the lines before the area.
  int core = 0;
  if (x[1] == x_min && x[2] != x_min) core = 1;
  else if (x[2] == x_min && x[0] != x_min) core = 2;
  const bool cheap_blend = (cmd & (1u << 25)) || check_mask_bit;
  // One line's cost; false ends the pass (the line lies beyond the area).
  int64_t raster = 0;
  bool bad = false;
  const auto line = [&](int32_t ly, bool down) -> bool {
    const int32_t wrapped = gpu_sext11(static_cast<uint32_t>(ly));
    // Approaching the area costs 2 per line without ending the pass. This comes before the
    // interlace test, so skipped rows out there are charged too.
    if (down ? wrapped < draw_area_top : wrapped > draw_area_bottom) {
      raster += 2;
      return true;
    }
    if (down ? wrapped > draw_area_bottom : wrapped < draw_area_top) return false;
    if (row_skipped(ly)) return true;
    int64_t xs[2];
    int crossed = 0;
    static const int kEdges[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (const auto& e : kEdges) {
      const int p = e[0], q = e[1];
      // Testing y <= ly on both ends counts a shared vertex once and ignores horizontal edges, so
      // the divisor below is never zero.
      if ((y[p] <= ly) == (y[q] <= ly)) continue;
      if (crossed < 2)
        xs[crossed] = x[p] + ceil_div(static_cast<int64_t>(ly - y[p]) * (x[q] - x[p]),
                                      static_cast<int64_t>(y[q] - y[p]));
      ++crossed;
    }
    if (crossed != 2) {
      bad = true;
      return false;
    }
    const int64_t lo = std::min(xs[0], xs[1]), hi = std::max(xs[0], xs[1]);
    const int64_t start = gpu_sext11(static_cast<uint32_t>(lo));
    const int64_t end = start + (hi - lo);
    // The right limit is inclusive, hence the + 1: a span from 10 to 20 in an area 0 to 15 gives
    // 16 - 10 = 6 pixels.
    const int64_t w = std::min<int64_t>(end, draw_area_right + 1) -
                      std::max<int64_t>(start, draw_area_left);
    // For 5 pixels: 10 when shaded or textured, 8 when flat with blending or the mask check, 5
    // when plain flat.
    if (w > 0) raster += (gouraud || textured) ? 2 * w : cheap_blend ? w + (w + 1) / 2 : w;
    return true;
  };
  for (int32_t ly = y[core]; ly <= y_max - 1 && !bad; ++ly)
    if (!line(ly, true)) break;
  for (int32_t ly = y[core] - 1; ly >= y_min && !bad; --ly)
    if (!line(ly, false)) break;
  if (bad) return -1;
  return static_cast<int32_t>(cost + raster);
}

int32_t rect_cost(uint32_t opcode) {
  const uint32_t* c = gp0_cmd_buf;
  int32_t w, h;
  switch ((opcode >> 3) & 3) {
    case 0: {
      const uint32_t size = (opcode & 0x04) ? c[3] : c[2];
      w = static_cast<int32_t>(size & 0x3FF);
      h = static_cast<int32_t>((size >> 16) & 0x1FF);
      break;
    }
    case 1: w = h = 1; break;
    case 2: w = h = 8; break;
    default: w = h = 16; break;
  }
  const int32_t x0 = vx(c[1]), y0 = vy(c[1]);
  const int32_t left = std::max(x0, draw_area_left);
  const int32_t right = x0 + w > draw_area_right ? draw_area_right : x0 + w - 1;
  const int32_t top = std::max(y0, draw_area_top);
  const int32_t bottom = y0 + h > draw_area_bottom ? draw_area_bottom : y0 + h - 1;
  if (right < left || bottom < top) return 18;
  int64_t row = right - left + 1;
  // Blending or mask checking adds one for each pair of columns touched: columns 3 to 6 give 4 +
  // (3 - 1 + 1) = 7 per row.
  if (check_mask_bit || (c[0] & (1u << 25))) row += (right >> 1) - (left >> 1) + 1;
  int64_t rows = 0;
  for (int32_t yy = top; yy <= bottom; ++yy) rows += row_skipped(yy) ? 0 : 1;
  return static_cast<int32_t>(row * rows + 18);
}

int32_t polygon_cost(uint32_t opcode) {
  const uint32_t cmd = gp0_cmd_buf[0];
  // Words per vertex: position, plus texture, plus colour. Opcode 0x3C has stride 3 and finds its
  // four positions in words 1, 4, 7 and 10.
  const int stride = 1 + ((opcode & 0x04) ? 1 : 0) + ((opcode & 0x10) ? 1 : 0);
  int32_t x[4], y[4];
  const int n = (opcode & 0x08) ? 4 : 3;
  for (int k = 0; k < n; ++k) {
    x[k] = vx(gp0_cmd_buf[1 + k * stride]);
    y[k] = vy(gp0_cmd_buf[1 + k * stride]);
  }
  int64_t total = triangle_cost(x, y, cmd, false);
  if (n == 4) {
    // A quad is charged as triangles 0-1-2 and 1-2-3; the second share is kept apart for
    // pop_and_execute.
    const int32_t x2[3] = {x[1], x[2], x[3]}, y2[3] = {y[1], y[2], y[3]};
    const int32_t q = triangle_cost(x2, y2, cmd, true);
    gpu_queue_quad_second = std::max(q, 0);
    total += q;
  }
  return static_cast<int32_t>(std::max<int64_t>(total, 0));
}

// Takes one word off the ring, runs it under its own source address and rank, then charges it. The
// charge may push the credit below zero, which holds back the next word.
void pop_and_execute() {
  const uint32_t h = gpu_queue.head;
  const uint32_t word = gpu_queue.words[h];
  const int32_t source = gpu_queue.sources[h];
  const uint32_t rank = gpu_queue.ranks[h];
  gpu_queue.head = (h + 1) & 15;
  --gpu_queue.count;

  const int32_t saved_source = gp0_next_source_addr;
  const uint16_t saved_rank = gp0_ot_rank;
  gp0_next_source_addr = source;
  gp0_ot_rank = static_cast<uint16_t>(rank);
  const int saved_phase = g_exec_phase;
  g_exec_phase = 4;
  const int32_t state = gp0_state, sub = polyline_has_prev;
  const int32_t px = polyline_prev_x, py = polyline_prev_y;
  gpu_write_gp0_body(word);
  g_exec_phase = saved_phase;

  if ((state == 3 && sub >= 1 && gp0_state == 3) || (state == 4 && sub == 2)) {
    const int32_t dx = std::abs(polyline_prev_x - px), dy = std::abs(polyline_prev_y - py);
    // A segment from (10, 10) to (40, 20) costs 2 * 30 + 16 = 76; one beyond the length limits
    // costs 16.
    gpu_queue.credit -= (dx > 1023 || dy > 511) ? 16 : 2 * std::max(dx, dy) + 16;
  } else if ((state == 0 || state == 1) && (gp0_state == 0 || gp0_state == 2)) {
    const int32_t before = gpu_queue.credit;
    // The cost is read from gp0_cmd_buf after the word has run, so the buffer must still hold the
    // finished command here.
    const int32_t cost = gpu_queue_command_cost();
    gpu_queue.credit -= cost;
    const int32_t q = gpu_queue_quad_second;
    if (q > 0 && q < cost) {
      gpu_walk_quad_pending = 1;
      // The credit level at which the first triangle is paid off: from 0, a quad of 700 with a
      // second share of 300 leaves -700 and a floor of -300, reached after 400 units.
      gpu_walk_quad_floor = before - q;
    } else {
      gpu_walk_quad_pending = 0;
    }
  }
  gp0_next_source_addr = saved_source;
  gp0_ot_rank = saved_rank;
}

}  // namespace

void gpu_queue_reset_timing() {
  const uint64_t now = psx_get_cycle_count();
  // Read before gpu_queue is overwritten, since an active link keeps the old clock.
  const uint64_t last = gpu_queue.last_cycle;
  gpu_draw_credit = 0;
  gpu_walk_quad_pending = 0;
  gpu_dma_resume_at = gpu_draw_cycle = now;
  gpu_queue = GpuQueue{};
  gpu_queue.last_cycle = gpu_link_source_gpu_active() ? last : now;
  gpu_walk_quad_floor = 0;
  gpu_queue_quad_second = 0;
}

void gpu_queue_empty_fifo() { gpu_queue_reset_timing(); }

void gpu_queue_service() {
  if (!source_gpu_queue_enabled || gpu_link_source_gpu_active()) return;
  gpu_queue_catch_up();
}

void gpu_queue_catch_up() {
  const uint64_t now = psx_get_cycle_count();
  // The subtraction below is unsigned, so a clock running backwards would yield a huge difference.
  if (now < gpu_queue.last_cycle) gpu_fatal("GPU queue clock moved backwards", 0, 0);
  int64_t credit = gpu_queue.credit + 2 * static_cast<int64_t>(now - gpu_queue.last_cycle);
  // Idle time is not saved up beyond 256: 200 plus 100 cycles would be 400 and becomes 256. A
  // credit already higher stays as it was.
  if (credit > 256) credit = std::max<int64_t>(256, gpu_queue.credit);
  gpu_queue.credit = static_cast<int32_t>(credit);
  gpu_queue.last_cycle = now;
  gpu_queue_consume();
}

void gpu_queue_consume() {
  while (gpu_queue.count > 0 && gpu_queue.credit >= 0 && !vram_read_active) pop_and_execute();
}

uint32_t gpu_queue_cycles_to_event() {
  // Neither queue nor draw timing: no event, whatever the reference model
  // (which has none for the queue either). Asked on every service step.
  if (!source_gpu_queue_enabled && !gpu_draw_timing_on) return kNoEvent;
  if (source_gpu_queue_enabled || gpu_link_source_gpu_active()) {
    if (gpu_link_source_gpu_active()) return kNoEvent;
    const int32_t credit = gpu_queue.credit;
    if (gpu_queue.count > 0) {
      if (vram_read_active) return kNoEvent;
      // Rounds half the debt up: -5 needs 3 cycles, -4 needs 2. A word that could run now asks for
      // 1.
      return credit < 0 ? static_cast<uint32_t>((1 - static_cast<int64_t>(credit)) >> 1) : 1;
    }
    // An empty queue still has an event while it owes credit, at the cycle where the debt is
    // cleared.
    if (credit < 0 && !vram_read_active)
      return static_cast<uint32_t>((1 - static_cast<int64_t>(credit)) >> 1);
    return kNoEvent;
  }
  if (!gpu_draw_timing_on) return kNoEvent;
  const uint64_t now = psx_get_cycle_count();
  if (now >= gpu_dma_resume_at) return kNoEvent;
  // Capped so that a long wait cannot be mistaken for kNoEvent.
  return static_cast<uint32_t>(std::min<uint64_t>(gpu_dma_resume_at - now, 0xFFFFFFF0u));
}

int gpu_queue_untimed() {
  return !source_gpu_queue_enabled && !gpu_link_source_gpu_active() && !gpu_draw_timing_on ? 1 : 0;
}

int gpu_queue_has_space() {
  if (source_gpu_queue_enabled || gpu_link_source_gpu_active()) return gpu_queue.count < 16;
  if (!gpu_draw_timing_on) return 1;
  return psx_get_cycle_count() >= gpu_dma_resume_at;
}

int32_t gpu_queue_command_cost() {
  // Cleared first so that a command other than a quad cannot leave an old second share for
  // pop_and_execute.
  gpu_queue_quad_second = 0;
  const uint32_t opcode = gp0_cmd_buf[0] >> 24;
  if (opcode >= 0x20 && opcode <= 0x3F) return polygon_cost(opcode);
  if (opcode >= 0x80 && opcode <= 0x9F) {
    const uint32_t size = gp0_cmd_buf[3];
    // Subtracting 1 before masking turns a size of 0 into the maximum, 1024 by 512.
    const int64_t w = ((size - 1) & 0x3FF) + 1, h = (((size >> 16) - 1) & 0x1FF) + 1;
    return static_cast<int32_t>(w * h * 2 + 2);
  }
  if (opcode == 0x02) {
    const int32_t w = static_cast<int32_t>(gp0_cmd_buf[2] & 0x3FF);
    const int32_t h = static_cast<int32_t>((gp0_cmd_buf[2] >> 16) & 0x1FF);
    if (h == 0) return 48;
    const int32_t y = static_cast<int32_t>((gp0_cmd_buf[1] >> 16) & 0x1FF);
    int32_t rows = h;
    if (interlace_skip()) {
      rows = 0;
      for (int32_t r = y; r < y + h; ++r) rows += (r & 1) != interlace_field;
    }
    // Width rounds up to blocks of 16: 320 by 240 without skipped rows costs 240 * (2 * 20 + 9) +
    // 48 = 11808.
    return rows * (2 * ((w + 15) >> 4) + 9) + 48;
  }
  if (opcode >= 0x60 && opcode <= 0x7F) return rect_cost(opcode);
  if (opcode >= 0x40 && opcode <= 0x5F) {
    const uint32_t v0 = gp0_cmd_buf[1];
    const uint32_t v1 = gp0_cmd_buf[(opcode & 0x10) ? 3 : 2];
    const int32_t dx = std::abs(vx(v1) - vx(v0)), dy = std::abs(vy(v1) - vy(v0));
    return (dx > 1023 || dy > 511) ? 18 : 2 * std::max(dx, dy) + 18;
  }
  if (opcode == 0x00 || opcode == 0xE3 || opcode == 0xE4 || opcode == 0xE5) return 0;
  return 2;
}
