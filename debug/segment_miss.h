#pragma once
// Dispatch misses by guest address (segment misses), as the run report and
// the debug server read them.

#include <cstdint>

// Total misses recorded and distinct miss addresses.
uint64_t psx_segment_miss_total();
uint32_t psx_segment_miss_unique();
// Up to max of the most frequent miss addresses, most frequent first: their
// PC, home segment, count and kind; returns how many.
uint32_t psx_segment_miss_summary(uint32_t* pcs, uint32_t* homes, uint64_t* counts, int* kinds,
                                  uint32_t max);
// "bios" for kind 1, else "game".
const char* psx_segment_miss_kind_name(int kind);
// A target the back end missed in one address segment although another
// segment holds it: pc, its home, ra, sp, the frame and the kind (1 a BIOS
// address). Seam: the segment-miss ring is not built, so nothing is kept
// (the totals above stay 0).
void psx_segment_miss_record_kind(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp,
                                  uint32_t frame, uint32_t kind);
