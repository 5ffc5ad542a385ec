#pragma once
// The video telemetry as the presenters reach it: the picture description of
// each present and the present statistics.

#include <cstdint>

// Publishes the presenter's picture description (kind 1 software).
void psx_video_telemetry_compose(int kind, int scale, int v0, int v1, int v2, int v3, int v4,
                                 int v5);
// Notes one present and whether it succeeded.
void psx_video_telemetry_present(int ok);
struct PsxVideoCadence {
  double presents_per_s;
  uint32_t hitches;
  uint32_t max_gap_us;
};
// Present statistics over the last `window_ms`.
void psx_video_telemetry_cadence(uint32_t window_ms, int flag, PsxVideoCadence* out);
// Presents noted so far.
uint64_t psx_video_telemetry_presents();
