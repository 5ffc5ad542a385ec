#pragma once
// The cycle-exact reference GPU timing model ("source GPU runtime"), used when
// a tool-assisted input route must replay with the timing of the reference
// machine it was recorded on. While it is active it owns the timing of every
// GP0 word: it queues words in a modelled 32-word FIFO, decides when each
// command may start, charges each command its cost in GPU time against a
// drawing budget that a raster clock refills, answers the GPUSTAT bits that
// describe the FIFO, and hands each finished command to the GPU's dispatch
// sink, which draws it source-exactly and returns any extra cost.
//
// It is switched on once per process, at cycle 0 (session set-up, when
// PSX_GPU_DMA_MODEL is "refcore-2.2.2-bounded-quad"), and stays on. While it
// is off every entry point returns at once (or its "off" value). Every fault
// is fatal: "[source-gpu-service] <fault> at <cycle>" on standard error, exit
// status 2. Emulation thread only.

#include <cstddef>
#include <cstdint>

#include "core/psx_abi.h"
#include "gpu/source_gpu_types.h"

// The model's records (commands, clock, command state) and the dispatch
// sink's type are the GPU's (gpu/source_gpu_types.h).

// ---- Life ----
// Starts the model: only once, at cycle 0, with no CPU step-boundary callback
// installed; otherwise fatal ("cold initialization/CPU owner required").
void source_gpu_runtime_init();
// Switches the model off again, as a process that never started it has it
// (tests only: the program starts it once and keeps it).
void source_gpu_runtime_stop_for_tests();
// 1 while the model is on.
int source_gpu_runtime_active();
// The function that receives finished commands (before or after init).
void source_gpu_runtime_set_dispatch_sink(SourceGpuDispatchSink sink);

// ---- Ports ----
void source_gpu_runtime_gp0(uint32_t word);
// The GPU's GP1 port calls this first; nothing when off.
void source_gpu_runtime_gp1(uint32_t word);
// Before a DMA register write: brings the model (and the DMA source model) up
// to the present.
void source_gpu_runtime_dma_write();
// One GPUREAD word was taken during a modelled VRAM-to-CPU read.
void source_gpu_runtime_read();
// Readiness for the next DMA word: 1 ready, 0 wait, -2 when off.
int source_gpu_runtime_ready();
// GPUSTAT bits 25-28 as the model gives them.
uint32_t source_gpu_runtime_status_bits();
int source_gpu_service_queue_empty();

// ---- Clock ----
// The device service's step: runs the clock to the present.
void source_gpu_runtime_advance();
// Cycles to the next service step (0 while a frame return waits for the CPU
// boundary); 0xFFFFFFFF when off.
uint32_t source_gpu_runtime_cycles_to_event();
// The interpreter's slice bound: cycles to the end of the current line phase
// (or the next service step while DMA or the GPU, SPU or bit-10 interrupts
// are live); 0 while a frame return waits; -1 (0xFFFFFFFF) when off.
uint32_t source_gpu_runtime_cycles_to_slice_deadline();
// 0 when off; else sets the count of frame returns taken (copying the clock
// into the frame-return copy) and returns 1.
int source_gpu_runtime_set_frame_returns(uint32_t n);
// Frame returns taken so far (0 when off).
uint32_t source_gpu_runtime_frame_returns();
// Copies of the live state, and of the state at the last frame return
// (either destination may be null).
void source_gpu_runtime_copy(SourceGpuClock* clock, SourceGpuCommandState* command);
void source_gpu_runtime_copy_return(SourceGpuClock* clock, SourceGpuCommandState* command);
// The frame-return copies become the live state (after a restore).
void source_gpu_runtime_rederive_returns();
// The scan-line and constant cost of a polygon's first (second = 0) or a
// quad's second triangle (second = 1) from its words, with the live drawing
// area, offset, mask and display state; -1 when a scan line meets no edge.
int32_t source_gpu_command_polygon_cost(const uint32_t* words, int second);
// Test hook: changes one named value ("service_cycle", "service_frame_returns",
// "service_budget", "service_budget_debt"); 1 when changed.
int source_gpu_service_perturb(const char* name);

// ---- CPU boundary ----
// A compiled BLTZ at pc reports its outcome for the delay-slot hand-off; the
// outcome as 0 or 1 (compiled code branches on it).
int32_t source_gpu_runtime_latch_bltz(uint32_t pc, int32_t taken);
// Exported for compiled code; does nothing.
void source_gpu_runtime_cpu_boundary();
// The input route's declared end (0 none), asked at every boundary the model
// works at: every frame return, and the first boundary after anything that
// could change the answer (a device service, an I/O access such as the pad's,
// an interrupt check, native code, a poll or restore, a new dispatch). The
// exact interpreter skips the boundaries in between, where the model idles.
// Null restores the route service's own answer (tests install a stand-in).
using SourceGpuTerminalObserver = int (*)();
void source_gpu_runtime_set_terminal_observer(SourceGpuTerminalObserver observer);
// Interrupt hand-off counters (diagnostics).
struct SourceGpuHandoffStats {
  uint64_t taken;
  uint32_t first_pc;
  uint64_t slot_taken;
  uint64_t slot_skipped;
};
void source_gpu_runtime_handoff_stats(SourceGpuHandoffStats* out);

// ---- Wire and snapshot forms ----
// The raster wire (160 bytes: the clock's raster, then the drawing raster)
// and the service wire (384 bytes: the clock's service fields and the whole
// command record). The readers check everything before installing and refuse
// (0) otherwise; the raster check prints why it refused.
inline constexpr std::size_t kSourceGpuRasterWireBytes = 160;
inline constexpr std::size_t kSourceGpuServiceWireBytes = 384;
inline constexpr std::size_t kSourceGpuSnapshotBytes = 552;
std::size_t source_gpu_raster_wire_bytes();
std::size_t source_gpu_service_wire_bytes();
void source_gpu_raster_wire_write(void* buf);
void source_gpu_service_wire_write(void* buf);
int source_gpu_raster_wire_read(const void* buf, std::size_t size);
int source_gpu_service_wire_read(const void* buf, std::size_t size);
// The same checks without installing anything (the service wire only while
// the model is on).
int source_gpu_raster_wire_validate(const void* buf, std::size_t size);
int source_gpu_service_wire_validate(const void* buf, std::size_t size);
// Both wires of one capture agree with each other: each passes its checks,
// the clock raster stands at the service cycle and the drawing raster not
// after it. 1 when they do.
int source_gpu_wires_consistent(const void* raster, std::size_t raster_size, const void* service,
                                std::size_t service_size);
// The "SGR1" block of the GPU's snapshot section: 552 bytes while on, 0 off.
// The reader accepts an empty block while off; while on it checks everything
// and installs only with apply set; 1 when acceptable.
std::size_t source_gpu_runtime_snapshot_bytes();
void source_gpu_runtime_snapshot_write(void* buf);
int source_gpu_runtime_snapshot_read(const void* buf, std::size_t size, int apply);
