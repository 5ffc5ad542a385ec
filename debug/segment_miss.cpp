// Seam: segment misses are not recorded yet, so there are none to report.
// The kind names are the real ones.
#include "debug/segment_miss.h"

uint64_t psx_segment_miss_total() { return 0; }
uint32_t psx_segment_miss_unique() { return 0; }
uint32_t psx_segment_miss_summary(uint32_t*, uint32_t*, uint64_t*, int*, uint32_t) { return 0; }
const char* psx_segment_miss_kind_name(int kind) { return kind == 1 ? "bios" : "game"; }
void psx_segment_miss_record_kind(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
