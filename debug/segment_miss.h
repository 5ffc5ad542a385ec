#pragma once
// Dispatch misses by address segment: a target the compiled back end did not
// find in the segment it was dispatched in although another segment's alias
// of it holds code. A ring of the last 4,096 misses and a table of distinct
// miss addresses with their counts, as the run report, the crash report and
// the debug server read them.
//
// Emulator thread only (the crash report may read from the signal's thread).

#include <cstdint>

inline constexpr uint32_t kSegmentMissRingSize = 4096;
inline constexpr uint32_t kSegmentMissUniqueSlots = 1024;

// One miss: its number, the target that missed, the segment alias where code
// exists, ra, sp, the frame and the kind (1 a BIOS address, else game code).
struct SegmentMissRecord {
  uint64_t seq;
  uint32_t pc, home, ra, sp, frame, kind;
};

// Records a miss and counts pc in the table (pc 0 is not counted; a full
// table drops the count; a slot keeps the home and kind of its first miss).
void psx_segment_miss_record_kind(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp,
                                  uint32_t frame, uint32_t kind);
// The same with kind 0.
void psx_segment_miss_record(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame);
// The first alias of addr among the segment bases 0, 0x80000000 and
// 0xA0000000 (in this order) that differs from addr and for which exists()
// is true; 0 when there is none or exists is null.
uint32_t psx_segment_miss_home(uint32_t addr, int (*exists)(uint32_t));
// 0 when exists is null or exists(addr); otherwise the first alias exists()
// accepts is recorded as a kind-0 miss of addr and returned (0 without a
// record when there is none).
uint32_t psx_segment_miss_note(uint32_t addr, int (*exists)(uint32_t), uint32_t ra, uint32_t sp,
                               uint32_t frame);
// Total misses recorded and distinct miss addresses.
uint64_t psx_segment_miss_total();
uint32_t psx_segment_miss_unique();
// A copy of the entry at index i mod 4,096.
void psx_segment_miss_get(SegmentMissRecord* out, uint32_t i);
// "bios" for kind 1, else "game".
const char* psx_segment_miss_kind_name(int kind);
// Up to max of the table's addresses, the most frequent first and among
// equal counts the lowest pc first: their pc, home, count and kind (each
// output may be null); returns how many.
uint32_t psx_segment_miss_summary(uint32_t* pcs, uint32_t* homes, uint64_t* counts, int* kinds,
                                  uint32_t max);
// Empties the ring and the table.
void psx_segment_miss_reset();
