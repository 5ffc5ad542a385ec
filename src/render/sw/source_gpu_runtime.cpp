// The reference GPU timing model, command side: the modelled FIFO, command
// lengths, the command step, the cost of every command, the GP0 and GP1
// ports, the GPUSTAT bits and the FIFO readiness DMA paces itself by. The
// clock is source_gpu_clock.cpp, the CPU boundary source_gpu_boundary.cpp,
// the wire forms source_gpu_wire.cpp.
//
// Costs are GPU time units charged against `budget`; a command that costs
// time waits while the budget is negative, and the clock refills it by 2 per
// CPU cycle (at most to 256).
#include "render/sw/source_gpu_runtime.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/process_exit.h"
#include "core/crash_trace.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "render/sw/source_gpu_internal.h"

int g_source_gpu_runtime_enabled = 0;
SourceGpuCommandState command_state;
SourceGpuClock clock_state;
// This second raster moves only inside service, while clock_state.raster follows service_to; the
// GP1 port writes display settings to both so that they differ in time alone.
SourceGpuRaster draw_raster;
SourceGpuCommandState return_command;
SourceGpuClock return_clock;
SourceGpuDispatchSink dispatch_sink = nullptr;

// The CPU step-boundary callback (source_gpu_boundary.cpp) and the clearing
// of its compiled-branch latch.
void source_gpu_cpu_boundary(CPUState* cpu, uint32_t pc, uint64_t cycle);
void source_gpu_clear_bltz_latch();

namespace source_gpu {

void fail(const char* text) {
  std::fprintf(stderr, "[source-gpu-service] %s at %llu\n", text,
               static_cast<unsigned long long>(now()));
  std::fflush(stderr);
  psx_exit(2);
}

uint64_t now() { return psx_get_cycle_count(); }

void reset_service_deadline() {
  psx_next_service_cycle = 0;
  g_psx_cyc_batch_limit = 0;
}

// Clock and commands are copied together so that the pair describes one moment.
void take_returns() {
  return_clock = clock_state;
  return_command = command_state;
}

}  // namespace source_gpu

using namespace source_gpu;

namespace {

SourceGpuCommandState& cs = command_state;

// ---- Words and opcodes ------------------------------------------------------------

inline int32_t sext11(uint32_t v) { return static_cast<int32_t>((v & 0x7FF) ^ 0x400) - 0x400; }
inline uint32_t opcode_of(uint32_t word) { return word >> 24; }
// 0x01 and 0x02 are left out because they are charged commands, and 0x1F because supported()
// refuses it.
inline bool is_noop(uint32_t op) { return op == 0x00 || (op >= 0x03 && op <= 0x1E); }
inline bool is_state_word(uint32_t op) { return op >= 0xE3 && op <= 0xE5; }
inline bool is_polygon(uint32_t op) { return op >= 0x20 && op <= 0x3F; }
inline bool is_line(uint32_t op) { return op >= 0x40 && op <= 0x5F; }
inline bool is_rect(uint32_t op) { return op >= 0x60 && op <= 0x7F; }
inline bool is_polyline(uint32_t op) { return is_line(op) && (op & 0x08); }
// Only the top four bits of each half are compared, so 0x55555555 and 0x50005000 both end a
// poly-line.
inline bool is_terminator(uint32_t word) { return (word & 0xF000F000u) == 0x50005000u; }
// In polygon opcodes bit 4 is shading, bit 3 a fourth vertex and bit 2 texture, so 0x3C has all
// three.
inline uint32_t gouraud(uint32_t op) { return (op >> 4) & 1; }
inline uint32_t textured(uint32_t op) { return (op >> 2) & 1; }
inline uint32_t quad(uint32_t op) { return (op >> 3) & 1; }
// Bits 3 and 4 of a rectangle opcode choose its size; zero means that a size word follows.
inline uint32_t rect_variable(uint32_t op) { return ((op >> 3) & 3) == 0 ? 1 : 0; }

bool supported(uint32_t op) {
  if (op <= 0x1E) return true;
  if (op >= 0x20 && op <= 0x7F) return true;
  return op == 0x80 || op == 0xA0 || op == 0xC0 || (op >= 0xE1 && op <= 0xE6);
}

// Words of one polygon vertex group: coordinates, texture word, colour.
inline uint32_t vertex_stride(uint32_t op) { return 1 + textured(op) + gouraud(op); }
// Index of vertex i's coordinate word.
inline uint32_t vertex_word(uint32_t op, uint32_t i) { return 1 + i * vertex_stride(op); }
// The first vertex's colour shares the command word, hence the subtraction for shaded polygons:
// 0x20 takes 4 words, 0x24 takes 7 and 0x34 takes 9.
inline uint32_t triangle_words(uint32_t op) { return 3 * vertex_stride(op) + 1 - gouraud(op); }

// The length of a command up to (not including) any data or continuation
// words.
uint32_t base_length(uint32_t op) {
  // The longest polygon, 0x3C, is 9 + 3 = 12 words, which is what start_polygon's local array is
  // sized for.
  if (is_polygon(op)) return triangle_words(op) + (quad(op) ? vertex_stride(op) : 0);
  if (is_line(op)) return 3 + gouraud(op);
  if (is_rect(op)) return 2 + textured(op) + rect_variable(op);
  switch (op) {
    case 0x02: return 3;
    case 0x80: return 4;
    case 0xA0:
    case 0xC0: return 3;
    default: return 1;
  }
}

// Words of a transfer's rectangle (w x h pixels, two per word).
uint32_t transfer_size_words(uint32_t size_word) {
  // Subtracting one before masking makes a size of 0 the maximum: 1024 pixels wide, 512 lines
  // high.
  const uint32_t w = ((size_word & 0xFFFF) - 1) & 0x3FF;
  const uint32_t h = ((size_word >> 16) - 1) & 0x1FF;
  // An odd pixel count still takes a whole last word: 3 x 3 pixels are 9, so 5 words.
  return ((w + 1) * (h + 1) + 1) / 2;
}

// The words of the command starting at fifo[at], data words of a CPU-to-VRAM
// transfer and a poly-line's vertices up to its terminator included; false
// when they have not all arrived.
bool command_span(uint32_t at, uint32_t* span) {
  // The caller must pass an index below queued, or this difference wraps and fifo[at] is not a
  // queued word.
  const uint32_t avail = cs.queued - at;
  const uint32_t op = opcode_of(cs.fifo[at]);
  // An unsupported opcode counts as one word, so that the walk in last_command_complete can go on
  // past it.
  if (!supported(op)) {
    *span = 1;
    return true;
  }
  const uint32_t n = base_length(op);
  if (avail < n) return false;
  if (op == 0xA0) {
    const uint64_t total = static_cast<uint64_t>(n) + transfer_size_words(cs.fifo[at + 2]);
    if (avail < total) return false;
    *span = static_cast<uint32_t>(total);
    return true;
  }
  if (is_polyline(op)) {
    const uint32_t step = 1 + gouraud(op);
    // A shaded poly-line continues in pairs of colour and vertex, and the terminator is looked for
    // only in the colour place. A vertex that happens to match the pattern does not end the line.
    for (uint32_t pos = n; pos < avail; pos += step) {
      if (is_terminator(cs.fifo[at + pos])) {
        *span = pos + 1;
        return true;
      }
      if (avail - pos < step) return false;
    }
    return false;
  }
  *span = n;
  return true;
}

// Whether the FIFO's last command is complete.
bool last_command_complete() {
  // Walks span by span from the head; an empty FIFO counts as complete. The GP0 port uses the
  // answer to tell a new opcode from an operand of the last command.
  uint32_t at = 0;
  while (at < cs.queued) {
    uint32_t span = 0;
    if (!command_span(at, &span)) return false;
    at += span;
  }
  return true;
}

// The start length of the status bits and the FIFO readiness.
uint32_t start_length(uint32_t op) {
  switch (op) {
    case 0x80:
    case 0xA0:
    case 0xC0:
    case 0x01:
    case 0xE1:
    case 0xE2:
    case 0xE6: return 2;
    case 0x00: return 1;
    case 0x02: return 3;
    default: break;
  }
  // The two flags are merged with OR, not added: a textured rectangle of variable size gives 3,
  // although its full length is 4 words.
  if (is_rect(op)) return 2 | textured(op) | rect_variable(op);
  return 1;
}

// The words a head command needs before it may start.
uint32_t start_need(uint32_t op) {
  // A quad may start once its first triangle has arrived; the fourth vertex is taken later, in
  // phase 2.
  if (is_polygon(op)) return triangle_words(op);
  return base_length(op);
}

// n must not exceed queued. The remaining words move to the front and the freed places are zeroed,
// so removed words do not linger in the copied state.
void pop(uint32_t n, uint32_t* out) {
  if (out) std::memcpy(out, cs.fifo, n * sizeof(uint32_t));
  std::memmove(cs.fifo, cs.fifo + n, (cs.queued - n) * sizeof(uint32_t));
  std::memset(cs.fifo + cs.queued - n, 0, n * sizeof(uint32_t));
  cs.queued -= n;
}

// Fills the one record a step can give to the sink. Clearing it first keeps words of an earlier,
// longer command out of it.
void hand_over(uint32_t kind, const uint32_t* words, uint32_t count) {
  cs.command.kind = kind;
  cs.command.count = count;
  std::memset(cs.command.words, 0, sizeof cs.command.words);
  std::memcpy(cs.command.words, words, count * sizeof(uint32_t));
}

// E3, E4, E5: the drawing area and offset.
void apply_state_word(uint32_t word) {
  switch (opcode_of(word)) {
    case 0xE3:
      cs.clip_x0 = static_cast<int32_t>(word & 0x3FF);
      // Ten bits are kept for y, so a clip line can be above 511; start_polygon refuses such an
      // area.
      cs.clip_y0 = static_cast<int32_t>((word >> 10) & 0x3FF);
      break;
    case 0xE4:
      cs.clip_x1 = static_cast<int32_t>(word & 0x3FF);
      cs.clip_y1 = static_cast<int32_t>((word >> 10) & 0x3FF);
      break;
    case 0xE5:
      // Both offsets are signed 11-bit numbers: 0x7FF is -1 and 0x400 is -1024.
      cs.offset_x = sext11(word);
      cs.offset_y = sext11(word >> 11);
      break;
    default:
      break;
  }
}

// ---- Costs --------------------------------------------------------------------------

bool interlaced_480() { return (cs.display_mode & 0x24) == 0x24 && !(cs.texpage & 0x400); }

// Lines y0..y0 + n - 1 that are drawn (in 480-line interlace only those whose
// parity differs from the skipped one).
int64_t drawn_lines(int64_t y0, int64_t n) {
  if (n <= 0) return 0;
  if (!interlaced_480()) return n;
  // Lines of parity p among n consecutive lines starting at y0.
  const int64_t first_drawn = ((y0 & 1) != cs.skip_parity) ? 0 : 1;
  return n > first_drawn ? (n - first_drawn + 1) / 2 : 0;
}

// Width is charged in blocks of 16 pixels, rounded up. With no skipped lines, 320 x 240 costs 48 +
// 240 * (20 * 2 + 9) = 11,808. A height of 0 costs just the 48.
int64_t fill_cost(const uint32_t* w) {
  const int64_t width = w[2] & 0x3FF;
  const int64_t height = (w[2] >> 16) & 0x1FF;
  const int64_t y = (w[1] >> 16) & 0x1FF;
  return 48 + drawn_lines(y, height) * (((width + 15) / 16) * 2 + 9);
}

// As in transfer_size_words, a size of 0 means the maximum here; 16 x 16 costs 514.
int64_t copy_cost(uint32_t size_word) {
  const int64_t w = static_cast<int64_t>(((size_word & 0xFFFF) - 1) & 0x3FF) + 1;
  const int64_t h = static_cast<int64_t>(((size_word >> 16) - 1) & 0x1FF) + 1;
  return w * h * 2 + 2;
}

// The longer axis sets the charge: from (0,0) to (10,4) with base 18 costs 38. The drawing offset
// is not needed, since it cancels in the differences.
int64_t line_cost(uint32_t a, uint32_t b, int64_t base) {
  int64_t dx = sext11(b) - sext11(a), dy = sext11(b >> 16) - sext11(a >> 16);
  if (dx < 0) dx = -dx;
  if (dy < 0) dy = -dy;
  // A line too long on either axis is charged the base alone.
  if (dx > 1023 || dy > 511) return base;
  return base + 2 * (dx > dy ? dx : dy);
}

int64_t rect_cost(const uint32_t* w) {
  const uint32_t op = opcode_of(w[0]);
  const int64_t x = sext11(w[1]) + cs.offset_x, y = sext11(w[1] >> 16) + cs.offset_y;
  int64_t width, height;
  switch ((op >> 3) & 3) {
    case 0:
      // The size word comes after the texture word if there is one. Unlike in copies, a width or
      // height of 0 stays 0 here; the clipped range is then empty and the cost is 18.
      width = w[2 + textured(op)] & 0x3FF;
      height = (w[2 + textured(op)] >> 16) & 0x1FF;
      break;
    case 1: width = height = 1; break;
    case 2: width = height = 8; break;
    default: width = height = 16; break;
  }
  const int64_t x0 = x > cs.clip_x0 ? x : cs.clip_x0;
  const int64_t x1 = x + width - 1 < cs.clip_x1 ? x + width - 1 : cs.clip_x1;
  const int64_t y0 = y > cs.clip_y0 ? y : cs.clip_y0;
  const int64_t y1 = y + height - 1 < cs.clip_y1 ? y + height - 1 : cs.clip_y1;
  if (x1 < x0 || y1 < y0) return 18;
  int64_t f = x1 - x0 + 1;
  // Semi-transparency or mask testing adds one unit for each aligned pixel pair touched: x from 3
  // to 6 is 4 pixels in 3 pairs, so 7 a line.
  if ((op & 0x02) || (cs.mask_bits & 2)) f = (x1 - x0 + 1) + (x1 >> 1) - (x0 >> 1) + 1;
  return 18 + f * drawn_lines(y0, y1 - y0 + 1);
}

// Folds a coordinate into -1024..1023, so 1024 becomes -1024.
inline int64_t wrap11(int64_t v) { return ((v & 0x7FF) ^ 0x400) - 0x400; }

// ceil(a / b) for b != 0.
int64_t ceil_div(int64_t a, int64_t b) {
  // The sign moves to the numerator first, because C++ division truncates toward zero: 7/2 gives 4
  // and -7/2 gives -3.
  if (b < 0) {
    a = -a;
    b = -b;
  }
  return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

}  // namespace

// The scan-line part of a triangle's cost: the lines it covers, walked from
// its core vertex downward and upward, each charged by its visible width; -1
// when a line meets no pair of edges.
int32_t source_gpu_command_polygon_cost(const uint32_t* words, int second) {
  const uint32_t op = opcode_of(words[0]);
  int64_t xs[3], ys[3];
  for (int i = 0; i < 3; ++i) {
    // The second triangle of a quad is vertices 1, 2 and 3, so its call needs the fourth vertex
    // already placed behind the first triangle's words.
    const uint32_t w = words[vertex_word(op, static_cast<uint32_t>(i + (second ? 1 : 0)))];
    xs[i] = sext11(w) + cs.offset_x;
    ys[i] = sext11(w >> 16) + cs.offset_y;
  }
  const bool shaded_or_textured = gouraud(op) || textured(op);
  const bool semi_or_mask = (op & 0x02) || (cs.mask_bits & 2);
  // The fixed part is lower for a quad's second half: 46 against 84. A first triangle that is both
  // shaded and textured starts at 84 + 450 = 534.
  int64_t constant = second ? 46 : 84;
  if (textured(op) && gouraud(op)) constant += 450;
  else if (textured(op)) constant += 180;
  else if (gouraud(op)) constant += 288;

  int64_t minx = xs[0], maxx = xs[0], miny = ys[0], maxy = ys[0];
  for (int i = 1; i < 3; ++i) {
    minx = xs[i] < minx ? xs[i] : minx;
    maxx = xs[i] > maxx ? xs[i] : maxx;
    miny = ys[i] < miny ? ys[i] : miny;
    maxy = ys[i] > maxy ? ys[i] : maxy;
  }
  // A triangle that is too wide or too tall, or whose vertices lie on one straight line, is
  // charged the fixed part and no lines.
  if (maxx - minx > 1023 || maxy - miny > 511 ||
      (ys[1] - ys[0]) * (xs[2] - xs[0]) == (ys[2] - ys[0]) * (xs[1] - xs[0]))
    return static_cast<int32_t>(constant);
  int core;
  // The core vertex is the leftmost. On a tie vertex 1 goes before 0, vertex 2 before 1, and
  // vertex 0 before 2.
  if (xs[2] != minx) core = xs[1] == minx ? 1 : 0;
  else core = xs[0] == minx ? 0 : 2;
  const int64_t yc = ys[core];
  // Taking the extremes from the sum leaves the middle value: for 10, 50 and 30 it is 90 - 10 - 50
  // = 30.
  const int64_t ym = ys[0] + ys[1] + ys[2] - miny - maxy;
  const bool i480 = interlaced_480();

  int64_t cost = constant;
  // One line y: its charge, or false when it meets no pair of edges.
  const auto charge_line = [&](int64_t y) -> bool {
    int64_t cross[2];
    int found = 0;
    for (int e = 0; e < 3; ++e) {
      const int p = e, q = (e + 1) % 3;
      // An edge includes its upper end and excludes its lower one, so a shared vertex is not
      // counted twice and horizontal edges are passed over, which also keeps ceil_div's divisor
      // from being zero.
      if ((y >= ys[p]) == (y >= ys[q])) continue;
      if (found < 2)
        cross[found] = ceil_div(xs[p] * (ys[q] - ys[p]) + (y - ys[p]) * (xs[q] - xs[p]), ys[q] - ys[p]);
      ++found;
    }
    if (found < 2) return false;
    const int64_t lo = cross[0] < cross[1] ? cross[0] : cross[1];
    const int64_t hi = cross[0] < cross[1] ? cross[1] : cross[0];
    // Only the left crossing is wrapped; the right one is placed from it by the true width, so the
    // span does not turn inside out at the 11-bit limit.
    const int64_t l = wrap11(lo), r = l + (hi - lo);
    const int64_t right = r < cs.clip_x1 + 1 ? r : cs.clip_x1 + 1;
    const int64_t left = l > cs.clip_x0 ? l : cs.clip_x0;
    const int64_t w = right - left;
    // A visible width of 5 costs 10 when shaded or textured, 8 when semi-transparent or
    // mask-tested, and 5 when plain.
    if (w > 0) cost += shaded_or_textured ? 2 * w : semi_or_mask ? w + (w + 1) / 2 : w;
    return true;
  };
  // Downward: lines s..e-1; upward: lines s-1 down to e.
  const int64_t mid_down = yc > ym ? yc : ym, mid_up = yc < ym ? yc : ym;
  // Empty segments drop out according to where the core lies. With the core on top only the two
  // downward ones remain; with the core at the bottom, only the two upward ones.
  const int64_t segments[4][2] = {{yc, mid_down}, {mid_down, maxy}, {yc, mid_up}, {mid_up, miny}};
  for (int s = 0; s < 4; ++s) {
    const int64_t from = segments[s][0], to = segments[s][1];
    if (from == to) continue;
    const bool down = s < 2;
    // The upward walk starts one line above its starting point, since that line belongs to the
    // part below it. Together the segments visit each line from miny to maxy - 1 at most once.
    for (int64_t y = down ? from : from - 1; down ? y < to : y >= to; y += down ? 1 : -1) {
      const int64_t yw = wrap11(y);
      // Lines met before the walk enters the drawing area still cost 2 each, whereas the first
      // line beyond its far side ends the segment.
      if (down ? yw < cs.clip_y0 : yw > cs.clip_y1) {
        cost += 2;
        continue;
      }
      if (down ? yw > cs.clip_y1 : yw < cs.clip_y0) break;
      // Lines of the skipped parity cost nothing, not even the 2 units of a line outside the
      // drawing area.
      if (i480 && (y & 1) == cs.skip_parity) continue;
      if (!charge_line(y)) return -1;
    }
  }
  return cost > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cost);
}

namespace {

// The sum is made in 64 bits and stops at INT32_MIN, so a huge cost cannot wrap the debt round to
// a positive budget.
void charge(int64_t cost) {
  const int64_t b = static_cast<int64_t>(cs.budget) - cost;
  cs.budget = b < INT32_MIN ? INT32_MIN : static_cast<int32_t>(b);
}

// ---- The command step --------------------------------------------------------------

void start_polygon(uint32_t op) {
  // These cases set error before anything is popped, so the refused polygon is still at the FIFO's
  // head when the caller stops.
  if (cs.clip_y0 > 511 || cs.clip_y1 > 511 ||
      ((cs.display_mode & 0x24) == 0x24 && !(cs.texpage & 0x400) && !cs.interlace_polygons_ok)) {
    cs.error = 1;
    return;
  }
  const uint32_t n = triangle_words(op);
  uint32_t words[12];
  std::memcpy(words, cs.fifo, n * sizeof(uint32_t));
  // The upper half of vertex 1's texture word replaces texpage bits 0 to 8 and 11. Bit 10, which
  // interlaced_480 reads, keeps its value.
  if (textured(op)) {
    const uint32_t page = words[vertex_word(op, 1) + 1] >> 16;
    cs.texpage = (cs.texpage & ~0x9FFu) | (page & 0x9FFu);
  }
  const int32_t cost = source_gpu_command_polygon_cost(words, 0);
  if (cost < 0) {
    cs.error = 1;
    return;
  }
  pop(n, nullptr);
  cs.last_opcode = op;
  charge(cost);
  ++cs.polygons;
  // The first triangle's words are saved, since phase 2 adds the fourth vertex behind them and
  // prices the second half separately. Phase 2 finds the opcode in last_opcode, so that must stay
  // unchanged until then.
  if (quad(op)) {
    std::memset(cs.polygon_words, 0, sizeof cs.polygon_words);
    std::memcpy(cs.polygon_words, words, n * sizeof(uint32_t));
    cs.phase = 2;
    hand_over(2, words, n);
  } else {
    hand_over(1, words, n);
  }
}

void start_line(uint32_t op) {
  const uint32_t n = 3 + gouraud(op);
  uint32_t words[4];
  pop(n, words);
  cs.last_opcode = op;
  charge(line_cost(words[1], words[n - 1], 18));
  // The last colour and vertex are kept as the start of the next segment. A shaded line's end
  // colour is in words[2]; a flat line keeps the colour of its command word.
  if (is_polyline(op)) {
    cs.polyline = 1;
    cs.polyline_opcode = op;
    cs.polyline_colour = (gouraud(op) ? words[2] : words[0]) & 0xFFFFFF;
    cs.polyline_vertex = words[n - 1];
  }
  hand_over(1, words, n);
}

// The head command starts: its words leave the FIFO, it is charged, and its
// record goes to the sink.
void start_command() {
  const uint32_t head = cs.fifo[0];
  const uint32_t op = opcode_of(head);
  if (is_polygon(op)) return start_polygon(op);
  if (is_line(op)) return start_line(op);
  const uint32_t n = base_length(op);
  uint32_t words[4] = {};
  if (is_rect(op)) {
    pop(n, words);
    cs.last_opcode = op;
    charge(rect_cost(words));
    return hand_over(1, words, n);
  }
  switch (op) {
    case 0x02:
      pop(n, words);
      charge(fill_cost(words));
      break;
    case 0x80:
      pop(n, words);
      charge(copy_cost(words[3]));
      break;
    case 0xA0:
    case 0xC0:
      pop(n, words);
      charge(2);
      // The transfer itself costs 2 here. Phase 4 then takes data words from the FIFO, while phase
      // 8 lasts until source_gpu_runtime_read has counted its words down.
      cs.transfer_words = transfer_size_words(words[2]);
      cs.phase = op == 0xA0 ? 4 : 8;
      break;
    case 0x01:
    case 0xE1:
    case 0xE2:
    case 0xE6:
      pop(1, words);
      charge(2);
      if (op == 0xE1) cs.texpage = head & 0x3FFF;
      if (op == 0xE2) cs.texture_window = head & 0xFFFFF;
      if (op == 0xE6) cs.mask_bits = head & 3;
      break;
    case 0xE3:
    case 0xE4:
    case 0xE5:
      pop(1, words);
      apply_state_word(head);
      break;
    default:
      cs.error = 1;
      return;
  }
  cs.last_opcode = op;
  hand_over(1, words, n);
}

}  // namespace

// Does at most one thing per call. The state decides how the head word is read, so the order of
// tests matters: transfer data first, then a quad's last vertex, then a poly-line vertex, and only
// then an opcode. Tested later, a pixel word could be taken for a command.
void source_gpu::command_step() {
  if (cs.queued == 0) return;
  if (cs.phase == 4) {
    if (cs.budget < 0) return;
    uint32_t word;
    pop(1, &word);
    hand_over(4, &word, 1);
    // The phase closes with the last data word, so the next word queued is read as an opcode
    // again.
    if (cs.transfer_words == 1) cs.phase = 0;
    if (cs.transfer_words) --cs.transfer_words;
    return;
  }
  if (cs.phase == 2) {
    if (cs.budget < 0) return;
    const uint32_t op = cs.last_opcode;
    const uint32_t need = vertex_stride(op), have = triangle_words(op);
    // With the last vertex only partly queued, nothing is popped and phase 2 waits for a later
    // step.
    if (cs.queued < need) return;
    pop(need, cs.polygon_words + have);
    const int32_t cost = source_gpu_command_polygon_cost(cs.polygon_words, 1);
    if (cost < 0) {
      cs.error = 1;
      return;
    }
    ++cs.quad_halves;
    charge(cost);
    cs.phase = 0;
    hand_over(3, cs.polygon_words, have + need);
    return;
  }
  if (cs.polyline) {
    if (cs.budget < 0) return;
    if (is_terminator(cs.fifo[0])) {
      // The terminator closes the poly-line and takes everything queued
      // behind it.
      pop(cs.queued, nullptr);
      cs.polyline = 0;
      return;
    }
    const uint32_t op = cs.polyline_opcode;
    const uint32_t need = 1 + gouraud(op);
    if (cs.queued < need) return;
    uint32_t words[4];
    // Each continuation is handed over as a line of its own: command and kept colour, previous
    // vertex, then the new words. The new vertex is thus words[2] when flat and words[3] when
    // shaded.
    words[0] = op << 24 | cs.polyline_colour;
    words[1] = cs.polyline_vertex;
    pop(need, words + 2);
    const uint32_t vertex = words[1 + need];
    // A continuation has base 16, against 18 for the line that opened the poly-line.
    charge(line_cost(cs.polyline_vertex, vertex, 16));
    if (gouraud(op)) cs.polyline_colour = words[2] & 0xFFFFFF;
    cs.polyline_vertex = vertex;
    hand_over(1, words, 2 + need);
    return;
  }
  const uint32_t head = cs.fifo[0];
  const uint32_t op = opcode_of(head);
  // Outside a transfer these words run even while the budget is negative, cost nothing and leave
  // last_opcode alone.
  if (cs.phase == 0 && (is_noop(op) || is_state_word(op))) {
    pop(1, nullptr);
    apply_state_word(head);
    hand_over(1, &head, 1);
    return;
  }
  // A command needs a budget of at least 0, not its full cost. With 10 left, a command costing 274
  // starts and leaves -264, so the next charged one waits 132 cycles.
  if (cs.budget < 0) return;
  if (cs.phase == 8 && (is_noop(op) || is_state_word(op) || !supported(op))) {
    // A VRAM-to-CPU read does not hold the FIFO; one-word commands cost 2
    // then. Words the model does not support are taken without reaching the
    // GPU.
    pop(1, nullptr);
    apply_state_word(head);
    charge(2);
    cs.last_opcode = op;
    if (supported(op)) hand_over(1, &head, 1);
    return;
  }
  if (cs.queued < start_need(op)) return;
  start_command();
}

namespace {

// ---- GP0 arrival -------------------------------------------------------------------------

[[noreturn]] void reject(uint32_t word) {
  std::fprintf(stderr, "[source-gpu-service] rejected incoming GP0=%08X error=%u\n", word, cs.error);
  fail("unsupported GP0 word");
}

// Words the head command takes at its start, which a negative budget does not
// hold back from the occupancy.
uint32_t consumed_at_start() {
  if (cs.queued == 0) return 0;
  const uint32_t op = opcode_of(cs.fifo[0]);
  // A waiting polygon or line gives no relief: all its queued words count toward the limit.
  if (is_polygon(op) || is_line(op)) return 0;
  if (op == 0x02 || (is_rect(op) && (textured(op) || rect_variable(op))))
    return cs.queued < 2 ? cs.queued : 2;
  return 1;
}

void enqueue(uint32_t word) {
  // The limit is 16 words, but the head's discounted words come on top while the budget is
  // negative. With 2 discounted, queued can reach 18.
  const uint32_t occupancy = cs.budget >= 0 ? cs.queued : cs.queued - consumed_at_start();
  if (occupancy > 15) {
    cs.error = 2;
    return;
  }
  cs.fifo[cs.queued++] = word;
}

void dispatch_record() {
  // With no sink installed the record is dropped at no further cost.
  if (cs.command.kind != 0 && dispatch_sink) charge(dispatch_sink(&cs.command));
}

}  // namespace

void source_gpu_runtime_stop_for_tests() {
  g_source_gpu_runtime_enabled = 0;
  // The callback is cleared only if it is this model's own, so another owner's stays in place.
  if (g_psx_cpu_step_boundary_callback == source_gpu_cpu_boundary) g_psx_cpu_step_boundary_callback = nullptr;
}

void source_gpu_runtime_init() {
  // The schedule counts from cycle 0 and the boundary has a single callback, so a late start, a
  // second start or another owner stops the process.
  if (g_source_gpu_runtime_enabled || psx_get_cycle_count() != 0 || g_psx_cpu_step_boundary_callback)
    fail("cold initialization/CPU owner required");
  command_state = SourceGpuCommandState{};
  command_state.interlace_polygons_ok = 1;
  clock_state = SourceGpuClock{};
  clock_state.raster = raster_start();
  draw_raster = raster_start();
  clock_state.gpu_due = clock_state.dma_due = kServiceStep;
  clock_state.service_cycle = 0;
  source_gpu_clear_bltz_latch();
  g_source_gpu_runtime_enabled = 1;
  g_psx_cpu_step_boundary_callback = source_gpu_cpu_boundary;
  // The copies are taken once the start values are set, so reading them before the first frame
  // return gives the start state.
  take_returns();
  reset_service_deadline();
}

int source_gpu_runtime_active() { return g_source_gpu_runtime_enabled; }

void source_gpu_runtime_set_dispatch_sink(SourceGpuDispatchSink sink) { dispatch_sink = sink; }

void source_gpu_runtime_gp0(uint32_t word) {
  if (!g_source_gpu_runtime_enabled) return;
  if (cs.error) reject(word);
  // Clears the previous record, so a word that starts nothing does not send an old command to the
  // sink again.
  cs.command.kind = 0;
  const uint32_t polygons_before = cs.polygons;
  const uint32_t op = opcode_of(word);
  // Inside a transfer, quad or poly-line the word is data, so its top byte is not checked as an
  // opcode, and the limit is a plain 16 words.
  if (cs.phase != 0 || cs.polyline) {
    if (cs.queued <= 15)
      cs.fifo[cs.queued++] = word;
    else
      cs.error = 2;
  } else if (cs.queued == 0) {
    // With nothing queued ahead, no-ops and drawing-area words take effect at once without
    // entering the FIFO; behind other words they must wait their turn.
    if (is_noop(op) || is_state_word(op)) {
      apply_state_word(word);
      hand_over(1, &word, 1);
      dispatch_record();
      cs.command.kind = 0;
      return;
    }
    if (supported(op))
      enqueue(word);
    else
      cs.error = 1;
  } else if (last_command_complete() && !is_noop(op) && !supported(op)) {
    cs.error = 1;
  } else {
    // The word may be an operand of an unfinished command, so it is queued without an opcode
    // check.
    enqueue(word);
  }
  if (cs.error) reject(word);
  // One step runs on arrival, so a command can start in the cycle its last needed word is written
  // instead of at the next scheduled service.
  command_step();
  if (cs.error) reject(word);
  dispatch_record();
  cs.command.kind = 0;
  if (polygons_before == 0 && cs.polygons != 0) {
    std::fprintf(stderr,
                 "[source-gpu-service] first quad at %llu; budget=%d phase=%u queued=%u "
                 "clip=%d,%d..%d,%d offset=%d,%d mode=%02X mask=%u\n",
                 static_cast<unsigned long long>(now()), cs.budget, cs.phase, cs.queued, cs.clip_x0,
                 cs.clip_y0, cs.clip_x1, cs.clip_y1, cs.offset_x, cs.offset_y, cs.display_mode,
                 cs.mask_bits);
    std::fflush(stderr);
  }
}

void source_gpu_runtime_gp1(uint32_t word) {
  if (!g_source_gpu_runtime_enabled) return;
  const uint64_t t = now();
  if (t < clock_state.service_cycle) fail("reversed device time");
  // The clock is brought up to the present first, so the cycles before the write run under the old
  // display settings.
  service_to(t);
  SourceGpuRaster* rasters[2] = {&clock_state.raster, &draw_raster};
  // Six bits are decoded, so 0x40 acts as 0x00.
  switch ((word >> 24) & 0x3F) {
    case 0x00:
      pop(cs.queued, nullptr);
      cs.phase = cs.last_opcode = cs.polyline = cs.transfer_words = 0;
      cs.command.kind = 0;
      cs.clip_x0 = cs.clip_y0 = cs.clip_x1 = cs.clip_y1 = cs.offset_x = cs.offset_y = 0;
      cs.texpage = cs.texture_window = cs.mask_bits = cs.display_mode = cs.dma_direction = 0;
      // Debt is forgiven, while a budget already above zero is kept.
      if (cs.budget < 0) cs.budget = 0;
      for (SourceGpuRaster* r : rasters) {
        r->mode = 0;
        r->start = 16;
        r->end = 256;
        r->y_start = 0;
      }
      break;
    case 0x01:
      // Empties the FIFO and drops any command under way, but keeps the drawing area, texture page
      // and display settings, unlike 0x00.
      pop(cs.queued, nullptr);
      cs.phase = cs.last_opcode = cs.polyline = cs.transfer_words = 0;
      cs.command.kind = 0;
      if (cs.budget < 0) cs.budget = 0;
      break;
    case 0x04:
      cs.dma_direction = word & 3;
      break;
    case 0x05:
      for (SourceGpuRaster* r : rasters) r->y_start = (word >> 10) & 0x1FF;
      break;
    case 0x07:
      for (SourceGpuRaster* r : rasters) {
        // First and last display lines, ten bits each: 0x07040010 gives 16 and 256, the same as
        // the start values.
        r->start = word & 0x3FF;
        r->end = (word >> 10) & 0x3FF;
      }
      break;
    case 0x08:
      if (word & 0x08) fail("unsupported GP1 control");
      cs.display_mode = word & 0xFF;
      for (SourceGpuRaster* r : rasters) r->mode = word & 0xFF;
      break;
    default:
      break;
  }
  reset_service_deadline();
  // A new y_start can change which lines are being read out, so the parity is renewed now instead
  // of at the next service. The sum's low bit equals the exclusive-or used there.
  cs.skip_parity = (draw_raster.y_start + draw_raster.readout_field) & 1;
}

void source_gpu_runtime_dma_write() {
  if (!g_source_gpu_runtime_enabled) return;
  const uint64_t t = now();
  if (t < clock_state.service_cycle) fail("invalid DMA write time");
  // Scheduled services up to now run first, in order. If one of them fell on this very cycle, the
  // write's own service adds no command step.
  service_to(t);
  service(t, 3);
}

void source_gpu_runtime_read() {
  if (!g_source_gpu_runtime_enabled) return;
  // The word that brings the count to 0 ends phase 8; reads outside a VRAM-to-CPU transfer change
  // nothing.
  if (cs.phase == 8 && cs.transfer_words != 0 && --cs.transfer_words == 0) cs.phase = 0;
}

// Returns -2 for a disabled model, otherwise 1 or 0. A head of 0xA0 is still ready with one word
// queued but not with two; a queued polygon or line is not ready from its first word on.
int source_gpu_runtime_ready() {
  if (!g_source_gpu_runtime_enabled) return -2;
  if (cs.phase == 4 || cs.phase == 8) return cs.queued == 0 ? 1 : 0;
  if (cs.phase == 2 || cs.polyline) return 0;
  if (cs.queued == 0) return 1;
  return cs.queued < start_length(opcode_of(cs.fifo[0])) ? 1 : 0;
}

uint32_t source_gpu_runtime_status_bits() {
  if (!g_source_gpu_runtime_enabled) return 0;
  // Bit 25 is the upper bit of the DMA direction, so it is set for directions 2 and 3.
  uint32_t s = (cs.dma_direction >> 1 & 1) << 25;
  if (cs.phase == 8) s |= 1u << 27;
  if (cs.phase == 4 || cs.phase == 8) {
    if (cs.queued == 0) s |= 1u << 28;
  } else if (cs.phase == 0) {
    if (cs.queued == 0) {
      // Bit 26 needs an empty FIFO and no debt, so a costly command still being paid off keeps it
      // clear.
      if (cs.budget >= 0) s |= 1u << 26;
      if (!cs.polyline) s |= 1u << 28;
    } else if (!cs.polyline && cs.queued < start_length(opcode_of(cs.fifo[0]))) {
      s |= 1u << 28;
    }
  }
  return s;
}

int source_gpu_service_queue_empty() { return cs.queued == 0 ? 1 : 0; }
