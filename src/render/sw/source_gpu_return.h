#pragma once
// What the exact GPU timing model hands over at each frame return: its clock
// (raster position and deadlines) and its command state (FIFO, budget). The
// input-route probes write them beside the CPU state.

#include <cstdint>

struct SourceReturnClock {
  uint64_t service_cycle, gpu_due, dma_due, frame_request, raster_cycle;
  uint32_t fraction, remaining, line_phase, scanline, lines, field, mode, start, end, blank, y_start, y_offset,
      readout_y, readout_field;
};
struct SourceReturnCommand {
  int32_t budget;
  uint32_t phase, queued, display_mode, dma_direction;
  uint32_t queued_nonzero;  // queued words that are not zero
};
// The runtime's transient states at a frame return (survey counters).
struct SourceReturnTransients {
  uint32_t irq_slot;      // a compiled interrupt slot is live
  uint32_t defer_switch;  // a deferred thread switch is pending
};

void return_clock(SourceReturnClock* out);
void return_command(SourceReturnCommand* out);
void return_transients(SourceReturnTransients* out);
