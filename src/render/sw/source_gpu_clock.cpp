// The reference GPU timing model, time side: the raster clock (GPU clocks,
// line phases, scan lines, fields, vertical blanking and VRAM readout of an
// NTSC display), the service schedule that refills the drawing budget and
// runs command steps at fixed points of CPU time, the frame-return request,
// and the small queries the device service, the interpreter and the probes
// read it through.
//
// All arithmetic is integer: a CPU cycle is 103,896/65,536 GPU clocks, and
// the fraction of a GPU clock is carried, so every host gives the same
// result.
#include <cstring>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/timers_source.h"
#include "gpu/dma_media_jobs.h"
#include "gpu/dma_source.h"
#include "render/sw/source_gpu_internal.h"
#include "render/sw/source_gpu_probes.h"

using namespace source_gpu;

namespace {

// A scan line is a long part and then a short part. The long part alternates between 3213 and 3212
// clocks with line_toggle, so lines average 3412.5 GPU clocks without any fraction being stored.
constexpr uint32_t kLongPart = 3213;
constexpr uint32_t kShortPart = 200;
constexpr uint32_t kFieldLines = 263;

inline bool interlaced_480(const SourceGpuRaster& r) { return (r.mode & 0x24) == 0x24; }

// The display-line rule: the VRAM line read out now, then the next line.
void read_out_display_line(SourceGpuRaster& r) {
  // In 480-line interlace each field reads every second VRAM line: with y_start 0, readout_field 1
  // and y_offset 3 the line is 7. The masks wrap readout within the 512 VRAM lines.
  if (interlaced_480(r))
    r.readout_y = (r.y_start + r.readout_field + 2 * r.y_offset) & 0x1FF;
  else
    r.readout_y = (r.y_start + r.y_offset) & 0x1FF;
  r.y_offset = (r.y_offset + 1) & 0x1FF;
}

// Moves the raster into its next scan line; line_start is the CPU cycle at which that line begins
// and becomes vblank_cycle if blanking starts here.
void begin_scan_line(SourceGpuRaster& r, uint64_t line_start, RasterAdvance* seen) {
  // The field flips on entry to the last line, one call before the wrap, because the wrap takes
  // the new frame's length from it: 263 lines for field 0, 262 for field 1.
  if (r.scanline == r.lines - 2) r.field = (r.mode & 0x20) ? r.field ^ 1 : 0;
  if (++r.scanline == r.lines) {
    r.scanline = 0;
    r.lines = kFieldLines - r.field;
  }
  if (r.scanline == r.end && !r.blank) {
    r.readout_field = interlaced_480(r) ? (r.field ^ 1) : 0;
    // An empty display range (start equal to end) has no blanking to begin; the readout just
    // starts again from y_start, and no frame is counted.
    if (r.start != r.end) {
      r.blank = 1;
      r.y_offset = 0;
      r.readout_y = r.y_start;
      r.vblank_cycle = line_start;
      ++r.frames;
      seen->blank_began = true;
      seen->blank_line = r.scanline;
    } else {
      r.y_offset = 0;
      read_out_display_line(r);
    }
  } else if (r.scanline == r.end && r.blank && r.start != r.end) {
    r.readout_y = r.y_start;
  } else if (r.scanline == r.start) {
    r.blank = 0;
    read_out_display_line(r);
  } else if (!r.blank) {
    read_out_display_line(r);
  } else {
    r.readout_y = r.y_start;
  }
}

}  // namespace

SourceGpuRaster source_gpu::raster_start() {
  SourceGpuRaster r{};
  r.remaining = 3212;
  r.lines = kFieldLines;
  r.start = 16;
  r.end = 256;
  r.blank = 1;
  return r;
}

// Turns CPU cycles into whole GPU clocks and keeps the remainder: 2 cycles from fraction 0 are
// 207,792/65,536, so 3 clocks pass and 11,184 stays in fraction. Splitting an advance into smaller
// ones therefore gives the same raster position.
RasterAdvance source_gpu::raster_advance(SourceGpuRaster& r, uint32_t d) {
  RasterAdvance seen{false, 0};
  const uint64_t start_cycle = r.raster_cycle;
  const uint32_t start_fraction = r.fraction;
  const uint64_t e = static_cast<uint64_t>(d) * kGpuClockQ16 + r.fraction;
  uint64_t g = e >> 16;
  r.fraction = static_cast<uint32_t>(e & 0xFFFF);
  r.raster_cycle += d;
  uint64_t elapsed = 0;
  // The comparison includes equality, so a phase that is exactly used up is closed here and
  // remaining is at least 1 on return; cycles_to_phase_end relies on that.
  while (g >= r.remaining) {
    g -= r.remaining;
    elapsed += r.remaining;
    if (r.line_phase == 0) {
      r.line_phase = 1;
      r.remaining = kShortPart;
    } else {
      // Rounds up to the first CPU cycle at which the elapsed clocks have passed. From the start
      // values the first line ends after 3212 + 200 = 3412 clocks, which gives cycle 2153.
      const uint64_t line_start =
          start_cycle + (elapsed * 65536 + (kGpuClockQ16 - 1) - start_fraction) / kGpuClockQ16;
      begin_scan_line(r, line_start, &seen);
      r.line_toggle ^= 1;
      r.remaining = kLongPart - r.line_toggle;
      r.line_phase = 0;
    }
  }
  r.remaining -= static_cast<uint32_t>(g);
  return seen;
}

// Rounds up, so that advancing by the result does reach the phase end: 3212 clocks with fraction 0
// need 2027 cycles.
uint64_t source_gpu::cycles_to_phase_end() {
  const SourceGpuRaster& r = clock_state.raster;
  return (static_cast<uint64_t>(r.remaining) * 65536 - r.fraction + (kGpuClockQ16 - 1)) / kGpuClockQ16;
}

namespace {

// Advances the clock's raster and raises a frame return at the end of the
// displayed picture once the scan line has wrapped.
void advance_clock(uint64_t d) {
  SourceGpuClock& c = clock_state;
  if (d == 0) return;
  const uint32_t line_before = c.raster.scanline;
  const RasterAdvance seen = raster_advance(c.raster, static_cast<uint32_t>(d));
  // Comparing line numbers is enough because service_to advances in steps of at most kServiceStep
  // cycles, far less than a frame.
  if (c.raster.scanline == line_before) return;
  if (c.raster.scanline == 0) c.wrapped = 1;
  if (c.wrapped && !c.request_pending &&
      (c.raster.scanline == 256 || c.raster.scanline == c.raster.lines - 1 ||
       (seen.blank_began && seen.blank_line > 231))) {
    c.request_pending = 1;
    c.frame_request = c.raster.raster_cycle;
    g_psx_cpu_step_boundary_wake = 1;  // the CPU boundary takes the frame return
  }
}

// The GPU service falls at the end of the line phase or after 128 cycles, whichever is sooner. A
// full short part of 200 clocks with no fraction ends after 127 cycles, so there the phase end
// wins.
uint64_t next_gpu_due() {
  const uint64_t phase_end = cycles_to_phase_end();
  return clock_state.service_cycle + (phase_end < kServiceStep ? phase_end : kServiceStep);
}

}  // namespace

// Replays each due service at its own cycle, however late the call comes, so results do not depend
// on how often the clock is polled. A t below service_cycle would make the unsigned difference
// wrap, which is why the callers test for it first.
void source_gpu::service_to(uint64_t t) {
  SourceGpuClock& c = clock_state;
  for (;;) {
    const uint64_t n = c.gpu_due < c.dma_due ? c.gpu_due : c.dma_due;
    if (n > t) {
      advance_clock(t - c.service_cycle);
      c.service_cycle = t;
      return;
    }
    // The raster and service_cycle move to n before the services run, since next_gpu_due measures
    // from both of them.
    advance_clock(n - c.service_cycle);
    c.service_cycle = n;
    if (n >= c.gpu_due) {
      service(n, 1);
      c.gpu_due = next_gpu_due();
    }
    // When both are due at one cycle the GPU service goes first. The DMA service then finds
    // serviced_at equal to n, so it runs no second command step.
    if (n >= c.dma_due) {
      service(n, 2);
      c.dma_due = n + kServiceStep;
    }
  }
}

// The first call for a new cycle refills the budget and runs one command step; a repeat at the
// same cycle just updates skip_parity and, for kinds 2 and 3, passes the cycle on to DMA.
void source_gpu::service(uint64_t t, int kind) {
  SourceGpuCommandState& cs = command_state;
  if (cs.error) fail("unsupported command service");
  if (t < cs.serviced_at) {
    cs.error = 3;
    fail("unsupported command service");
  }
  cs.command.kind = 0;
  if (t > cs.serviced_at) {
    if (cs.budget < 256) {
      // The debt of the dearest command is below 2^31, so a gap of 2^31
      // cycles refills any budget.
      const uint64_t gap = t - cs.serviced_at;
      const int64_t refilled = gap >= (1ull << 31) ? 256 : cs.budget + 2 * static_cast<int64_t>(gap);
      // A budget of -100 after 128 cycles becomes 156; after 200 cycles it would be 300 and is
      // held at 256.
      cs.budget = static_cast<int32_t>(refilled > 256 ? 256 : refilled);
    }
    cs.serviced_at = t;
    command_step();
    if (cs.error) fail("unsupported command service");
    // The sink returns a further cost, which is taken from the budget, with the debt stopping at
    // INT32_MIN.
    if (cs.command.kind != 0 && dispatch_sink) {
      const int64_t b = static_cast<int64_t>(cs.budget) - dispatch_sink(&cs.command);
      cs.budget = b < INT32_MIN ? INT32_MIN : static_cast<int32_t>(b);
    }
  }
  if (t < draw_raster.raster_cycle || t - draw_raster.raster_cycle > 0xFFFFFFFFull)
    fail("invalid draw raster time");
  // The draw raster moves after the command step, so that step was priced with the skip_parity
  // left by the previous update.
  raster_advance(draw_raster, static_cast<uint32_t>(t - draw_raster.raster_cycle));
  // This is the parity of the VRAM lines being read out in interlace, which drawn_lines and the
  // polygon cost leave out.
  cs.skip_parity = (draw_raster.readout_field ^ draw_raster.y_start) & 1;
  if (kind == 2 || kind == 3) dma_source_gpu_service_at(t);
}

void source_gpu_runtime_advance() {
  if (!g_source_gpu_runtime_enabled) return;
  const uint64_t t = now();
  if (t < clock_state.service_cycle) fail("reversed device time");
  service_to(t);
}

// 0 means a frame return is waiting and 1 that a service is due or overdue. 0xFFFFFFFF is kept for
// a disabled model, so real distances stop one below it.
uint32_t source_gpu_runtime_cycles_to_event() {
  if (!g_source_gpu_runtime_enabled) return 0xFFFFFFFFu;
  const SourceGpuClock& c = clock_state;
  if (c.request_pending) return 0;
  const uint64_t t = now();
  const uint64_t n = c.gpu_due < c.dma_due ? c.gpu_due : c.dma_due;
  if (n <= t) return 1;
  const uint64_t d = n - t;
  return d > 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<uint32_t>(d);
}

uint32_t source_gpu_runtime_cycles_to_slice_deadline() {
  if (!g_source_gpu_runtime_enabled) return 0xFFFFFFFFu;
  const SourceGpuClock& c = clock_state;
  if (c.request_pending) return 0;
  // A slice may normally run to the end of the line phase, up to about 2,000 cycles. The closer
  // service deadlines count only while DMA is at work or has halted the CPU, or while one of these
  // three i_mask bits is set.
  uint64_t deadline = c.service_cycle + cycles_to_phase_end();
  if (dma_source_transfer_active() || dma_channels_busy_mask() != 0 || dma_cpu_source_halted() ||
      (i_mask & ((1u << 1) | (1u << 9) | (1u << 10)))) {
    if (c.gpu_due < deadline) deadline = c.gpu_due;
    if (c.dma_due < deadline) deadline = c.dma_due;
  }
  const uint64_t t = now();
  if (deadline <= t) return 1;
  const uint64_t d = deadline - t;
  return d > 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<uint32_t>(d);
}

int source_gpu_runtime_set_frame_returns(uint32_t n) {
  if (!g_source_gpu_runtime_enabled) return 0;
  g_psx_cpu_step_boundary_wake = 1;
  clock_state.frame_returns = n;
  // The whole live clock is copied, so the frame-return copy shows the new count at once;
  // return_command stays as it was.
  return_clock = clock_state;
  return 1;
}

uint32_t source_gpu_runtime_frame_returns() {
  return g_source_gpu_runtime_enabled ? clock_state.frame_returns : 0;
}

void source_gpu_runtime_copy(SourceGpuClock* clock, SourceGpuCommandState* command) {
  if (clock) *clock = clock_state;
  if (command) *command = command_state;
}

void source_gpu_runtime_copy_return(SourceGpuClock* clock, SourceGpuCommandState* command) {
  if (clock) *clock = return_clock;
  if (command) *command = return_command;
}

void source_gpu_runtime_rederive_returns() { take_returns(); }

// Changes one named field by a fixed amount. It returns 1 when the field changed, and 0 for an
// unknown name or a budget change that would overflow.
int source_gpu_service_perturb(const char* name) {
  if (!g_source_gpu_runtime_enabled || !name || !*name) return 0;
  g_psx_cpu_step_boundary_wake = 1;
  SourceGpuCommandState& cs = command_state;
  if (std::strcmp(name, "service_cycle") == 0) {
    ++clock_state.service_cycle;
    return 1;
  }
  if (std::strcmp(name, "service_frame_returns") == 0) {
    ++clock_state.frame_returns;
    return 1;
  }
  if (std::strcmp(name, "service_budget") == 0) {
    if (cs.budget == INT32_MAX) return 0;
    ++cs.budget;
    return 1;
  }
  if (std::strcmp(name, "service_budget_debt") == 0) {
    if (static_cast<int64_t>(cs.budget) - 1000000 < INT32_MIN) return 0;
    cs.budget -= 1000000;
    return 1;
  }
  return 0;
}
