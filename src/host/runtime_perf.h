#pragma once
// Runtime performance telemetry (PSX_RUNTIME_PERF_DIAG): per-frame sections
// and the periodic cadence line.

#include <cstdint>

// First call of every host frame.
void runtime_perf_frame_begin();
// Once per host frame, after runtime_perf_frame_begin.
void runtime_perf_diag_tick();
// Whether telemetry is on (the host frame then times its sections).
int runtime_perf_enabled();
// Adds now minus `start` to `total` when now is not earlier.
void runtime_perf_section_end(uint64_t start, uint64_t* total);
// Stamps the end of the host frame's work.
void runtime_perf_frame_end();
