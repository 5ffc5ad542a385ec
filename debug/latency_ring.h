#pragma once
// The latency ring of the diagnostics: one record per host frame with the
// input, paced and swap points, the back end that presented and its present
// mode.

#include <cstdint>

// Opens this frame's record.
void latency_ring_frame_begin();
// Stamps a point of the open record: 1 paced, 2 swap begin, 3 swap end.
void latency_ring_mark(int point);
// Stamps the input time again (after a late input re-sample).
void latency_ring_restamp_input();
// The presenting back end's name (at most 15 characters kept).
void latency_ring_set_backend(const char* name);
const char* latency_ring_backend();
// The present mode (the swap interval in force).
void latency_ring_set_present_mode(int mode);
int latency_ring_present_mode();
