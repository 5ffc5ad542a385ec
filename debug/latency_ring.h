#pragma once
// The latency ring of the diagnostics: one record per host frame (the
// newest 4096) with the times input was sampled, the frame was paced and the
// buffer swap began and ended, the back end that presented and its present
// mode. Records are taken while the recorders run (debug_server.h); stamps
// are nanoseconds of the monotonic clock, 0 for not stamped.

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kLatencyRingSize = 4096;

// Opens this frame's record (stamping input).
void latency_ring_frame_begin();
// Stamps a point of the newest record: 1 paced, 2 swap begin, 3 swap end.
void latency_ring_mark(int point);
// Stamps the input time again (after a late input re-sample).
void latency_ring_restamp_input();
// The presenting back end's name (at most 15 characters kept).
void latency_ring_set_backend(const char* name);
const char* latency_ring_backend();
// The present mode (the swap interval in force).
void latency_ring_set_present_mode(int mode);
int latency_ring_present_mode();
// Frames begun.
uint64_t latency_ring_frames();

// The summary object over the last `window` frames (<= 0: 240): frame
// period, input to swap, swap block, input to paced; the length.
int latency_ring_summary_json(char* buffer, size_t size, int window);
// The last `count` valid records (<= 0: 120) as an array, times in us after
// the first listed input, -1.0 for an unset stamp; the length.
int latency_ring_dump_json(char* buffer, size_t size, int count);
// Tests: stamps the newest record's points directly (nanoseconds).
void latency_ring_set_stamps(uint64_t input, uint64_t paced, uint64_t swap_begin, uint64_t swap_end);
