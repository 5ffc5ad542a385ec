#pragma once
// Vertical blank and video timing: the interrupt unit's vblank clock (the
// plain frame-period clock, or one of two comparison profiles for
// tool-assisted input-route runs: an exact NTSC field clock and a raster
// clock that follows the GPU's display registers line by line), the video
// standard's constants, the per-sample audio pump events, and the interrupt
// unit's parts of the machine snapshot.
//
// The comparison profiles support NTSC only; whatever they cannot reproduce
// stops the process with exit status 4 and one line on standard error.

#include <cstddef>
#include <cstdint>

#include "base/snapshot_cursor.h"

// The current video standard (initially NTSC): CPU cycles per frame (564480 /
// 677376), per line (2146 / 2157), and lines per frame (263 / 314). Changed
// only by psx_video_timing_set_pal (the root counters count with the line
// period and are brought up to date first).
extern uint32_t g_psx_vblank_cycles;
extern uint32_t g_psx_hblank_cycles;
extern uint32_t g_psx_lines_per_frame;
// Incremented at every scheduled-event service.
extern uint64_t g_psx_device_generation;
// Vblank edges fired so far.
extern uint64_t g_psx_vblank_raise_count;

// 1 when the standard changed (and the generation moved on), 0 when it was
// already the one asked for.
int psx_video_timing_set_pal(int pal);
int psx_video_timing_is_pal();
uint32_t psx_video_timing_generation();

// Chooses the clock model and resets all interrupt-unit state (I_STAT and
// I_MASK included).
void interrupts_init();
// Advances the vblank clock by n cycles, then services due edges.
void interrupts_advance_cycles(uint32_t n);
// Fires due vblank edges (a memory-card transfer that still makes progress
// holds the edge for up to 10 frame periods).
void interrupts_service_scheduled_events();
// The serial port's progress watch: when its sequence number changed since
// the last look, remembers it and `at` as the cycle of the last progress.
// Part of every scheduled-event service; the device service also calls it
// where an I/O access would have run one.
void interrupts_note_sio_progress(uint64_t at);
// Cycles until the next edge; 0xFFFFFFFF for none.
uint32_t interrupts_cycles_to_vblank();
uint32_t interrupts_get_cycles_since_vblank();
void interrupts_set_cycles_since_vblank(uint32_t cycles);
// The edge: I_STAT bit 0, the GPU's per-vblank step (which runs the host
// frame), the guest cycle scale's vblank hook and the mid-frame audio pump.
void fire_vblank_edge();

// The host's mid-frame audio pump, called after every edge and on SPU sample
// boundaries; null turns both off.
using PsxAudioPumpFn = void (*)();
void psx_set_midframe_audio_pump(PsxAudioPumpFn pump);
// One event every 768 CPU cycles (one 44.1 kHz sample), while on.
uint32_t psx_spu_sample_event_cycles_to_next();
void psx_spu_sample_event_service();

// Raster model of the display-timing GP1 commands (raster clock only).
void interrupts_raster_gp1(uint32_t value);
// Raster-derived GPUSTAT bits 31 and 13 into *out; 1 when the model is on.
int interrupts_raster_gpu_status(uint32_t* out);
int interrupts_raster_comparison_active();
int interrupts_field_clock_active();

// {cycles since vblank, period (-1 unknown), field (-1 none)}.
struct PsxObserverFieldState {
  uint32_t cycles_since_vblank;
  int64_t period;
  int32_t field;
};
void interrupts_observer_field_state(PsxObserverFieldState* out);

// Timing around a restore: the cooldown end, the serial-port progress watch
// and the deferred thread switch.
struct PsxResumeTiming {
  uint64_t cooldown_until;
  uint32_t last_sio_seq;
  uint64_t last_sio_progress_cycle;
  uint32_t deferred_from;
  uint32_t deferred_target;
  int deferred_pending;
};
void interrupts_resume_timing_get(PsxResumeTiming* out);
// Values taken by the next interrupts_resync_after_restore instead of fresh
// ones.
void interrupts_resume_timing_set(const PsxResumeTiming* in);
// After a restore: clears the per-run delivery state, takes a fresh progress
// watch and drops the GPU's deferred present.
void interrupts_resync_after_restore();
// Whether the loaded state carried the raster section; computes the raster
// deadline again.
void interrupts_note_state_load(int has_raster);

// Diagnostics.
void interrupts_log_last_vblank_irqctx(const char* tag);
uint64_t interrupts_cosim_hash(uint64_t seed);
void interrupts_cosim_dump(uint32_t* cycles_since_vblank, int* in_exception);
int interrupts_timing_perturb(const char* name);
int interrupts_raster_perturb(const char* name);

// Raster wire section (the first 80 bytes of machine-snapshot section 27),
// written while the raster clock or the exact GPU timing model is active.
inline constexpr std::size_t kRasterWireBytes = 80;
int interrupts_raster_wire_wanted();
bool interrupts_raster_wire_write(PstWriter& w);
int interrupts_raster_wire_validate(const void* data, std::size_t size);
int interrupts_raster_wire_read(const void* data, std::size_t size);

// Timing wire section (machine-snapshot section 31).
inline constexpr std::size_t kTimingWireBytes = 64;
bool interrupts_timing_wire_write(PstWriter& w);
int interrupts_timing_wire_validate(const void* data, std::size_t size);
int interrupts_timing_wire_read(const void* data, std::size_t size);

// Interrupt-source part of the GPU snapshot: 92 bytes while the raster clock
// is on, else none.
inline constexpr uint32_t kIsrMagic = 0x31525349u;  // "ISR1"
std::size_t interrupts_isr_snapshot_bytes();
bool interrupts_isr_snapshot_write(PstWriter& w);
int interrupts_isr_snapshot_validate(const void* data, std::size_t size);
int interrupts_isr_snapshot_read(const void* data, std::size_t size);
