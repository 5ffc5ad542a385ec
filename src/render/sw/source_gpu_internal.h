#pragma once
// The reference GPU timing model's state, shared by its source files
// (source_gpu_*.cpp) only: the command side (FIFO, costs, ports), the clock
// (rasters, service schedule, frame returns), the CPU boundary and the wire
// forms.

#include <cstdint>

#include "render/sw/source_gpu_runtime.h"

extern int g_source_gpu_runtime_enabled;
extern SourceGpuCommandState command_state;
extern SourceGpuClock clock_state;
extern SourceGpuRaster draw_raster;
extern SourceGpuCommandState return_command;
extern SourceGpuClock return_clock;
extern SourceGpuDispatchSink dispatch_sink;

namespace source_gpu {

inline constexpr uint64_t kGpuClockQ16 = 103896;  // GPU clocks per CPU cycle, 1/65536 units
inline constexpr uint32_t kServiceStep = 128;

// Every fault: "[source-gpu-service] <text> at <cycle>" on standard error and
// exit status 2.
[[noreturn]] void fail(const char* text);
// The present guest cycle (pending charges included).
uint64_t now();

// A raster at its start values.
SourceGpuRaster raster_start();
// What one raster advance saw: whether vertical blanking began, and at which
// scan line.
struct RasterAdvance {
  bool blank_began;
  uint32_t blank_line;
};
// Advances a raster by d CPU cycles.
RasterAdvance raster_advance(SourceGpuRaster& r, uint32_t d);
// CPU cycles until the clock raster's current line phase ends (at least 1).
uint64_t cycles_to_phase_end();

// Runs the clock to cycle t (never below service_cycle).
void service_to(uint64_t t);
// The command service for cycle t: 1 command step due, 2 DMA step due, 3 DMA
// write, 4 frame return.
void service(uint64_t t, int kind);
// One command step (the FIFO head, if it may start now).
void command_step();
// Resets the device service deadline and the cycle clock's fast path, so the
// next service asks every device again.
void reset_service_deadline();
// Copies the live state into the frame-return copies.
void take_returns();

}  // namespace source_gpu
