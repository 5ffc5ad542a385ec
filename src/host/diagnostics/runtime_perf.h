#pragma once
// Runtime performance telemetry (PSX_RUNTIME_PERF_DIAG): the host frame
// times its costly sections into `g_runtime_perf`; every interval a cadence
// line prints the rates and the time per second of each section, and an
// optional benchmark window (PSX_BENCH_WINDOW=start:end) prints one [BENCH]
// line covering those frames.

#include <cstdint>

struct RuntimePerfSnapshot {
  uint64_t counter;
  uint64_t frames;
  uint64_t guest_work, pacer, canonical_present, autocapture_main, provider_poll;
  uint64_t dirty_insns, dirty_dispatches;
  uint64_t overlay_native, overlay_interp;
  uint32_t overlay_loads, overlay_invalidations, overlay_unregistered;
  uint64_t overlay_stale;
  uint32_t overlay_revalidations;
  uint32_t hot_native_owner;
  uint64_t hot_native_activations;
  uint64_t shadow_calls, shadow_divergences;
  uint32_t first_divergence;
  uint32_t capture_triggers;
  uint64_t capture_last_dispatch_delta;
  int32_t capture_overlays;
  // Beside them, for the "[BENCH-HOST]" line: time inside the window
  // system's buffer swaps (OpenGL) or swapchain calls (Vulkan), and the
  // process's CPU time (user and system, every thread), in microseconds.
  uint64_t swap_us;
  uint64_t cpu_us;
};

struct RuntimePerf {
  uint8_t initialised;
  uint8_t enabled;
  uint32_t interval_ms;
  uint64_t frequency;
  uint64_t resume_stamp;  // counter when the host frame returned to the guest; 0 none
  // Section totals in counter ticks.
  uint64_t guest_work, pacer, canonical_present, autocapture_main, provider_poll;
  // The benchmark window.
  uint8_t bench_on, bench_started, bench_done;
  uint64_t bench_start, bench_end;
  RuntimePerfSnapshot bench_snapshot;
};
extern RuntimePerf g_runtime_perf;

// First call of every host frame.
void runtime_perf_frame_begin();
// Once per host frame, after runtime_perf_frame_begin.
void runtime_perf_diag_tick();
// Whether telemetry is on (the host frame then times its sections).
int runtime_perf_enabled();
// Adds now minus `start` to `total` when now is not earlier.
void runtime_perf_section_end(uint64_t start, uint64_t* total);
// Stamps the end of the host frame's work (the guest runs from here).
void runtime_perf_frame_end();
void runtime_perf_snapshot(RuntimePerfSnapshot* out, uint64_t counter);
// Forgets the decision and every total, so the switches are read again.
void runtime_perf_reset_for_tests();
