#pragma once
// Video telemetry: every presenter describes what it is about to show (eight
// integers) and reports whether the present succeeded; the unit counts
// presents and keeps a ring of the intervals between successful ones, from
// which it computes cadence statistics on request (the window title's rate,
// the debug server's `perf`). Writers and readers may be on different
// threads; no lock is taken: counters are atomic, the composed values and
// the ring are guarded by sequence counters that readers retry at most three
// times (a reader that gets no consistent view reports "not valid").

#include <cstddef>
#include <cstdint>

// Publishes the presenter's picture description: back end kind (1 software,
// 2 OpenGL, 3 Vulkan), output scale, then three width/height pairs.
void psx_video_telemetry_compose(int v0, int v1, int v2, int v3, int v4, int v5, int v6, int v7);
// Notes one present: a result of 0 or less is a failure (counted, the ring
// untouched); negative also marks the status unavailable.
void psx_video_telemetry_present(int result);
// The same with a caller-given monotonic time in microseconds.
void psx_video_telemetry_present_at(int result, uint64_t now_us);

struct PsxVideoTelemetrySnapshot {
  uint64_t presents;
  uint64_t errors;
  int32_t valid;  // a consistent copy of the composed values was taken
  int32_t backend;
  int32_t scale;
  int32_t status_available;
  int32_t dims[6];
};
void psx_video_telemetry_snapshot(PsxVideoTelemetrySnapshot* out);

struct PsxVideoCadence {
  int32_t valid;
  uint32_t swaps;
  uint32_t mean_us;
  uint32_t p50_us;
  uint32_t p95_us;
  uint32_t p99_us;
  uint32_t max_us;
  uint32_t hitches;
  double span_ms;
  double fps;
};
// Statistics over the newest intervals adding up to at most `window_ms`
// (every stored interval when 0); with `reset_after` the next present starts
// a fresh ring. Returns fps.
double psx_video_telemetry_cadence(uint32_t window_ms, int reset_after, PsxVideoCadence* out);
// The same as JSON members without braces ("valid":...,"hitches":N).
void psx_video_telemetry_cadence_json(uint32_t window_ms, int reset_after, char* buffer, size_t size);

// Successful presents noted so far.
uint64_t psx_video_telemetry_presents();
// Forgets everything (tests).
void psx_video_telemetry_reset_for_tests();
