/*
 * Logs address misses in two forms fed by one routine: a ring that overwrites its oldest entry,
 * and an open-addressed table of counts. psx_segment_miss_note is the checking entry: it looks for
 * another alias of the address and records only when one is accepted. Readers use the same statics
 * without a lock, and ordering by count is left to the summary, so recording needs no sorting.
 */
#include "debug/segment_miss.h"

#include <cstring>
#include <initializer_list>

namespace {

struct Slot {
  uint32_t pc, home, kind;
  uint64_t count;
};

SegmentMissRecord s_ring[kSegmentMissRingSize];
uint64_t s_seq = 0;
Slot s_unique[kSegmentMissUniqueSlots];
uint32_t s_unique_count = 0;

}  // namespace

void psx_segment_miss_record_kind(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                  uint32_t kind) {
  s_ring[s_seq % kSegmentMissRingSize] = SegmentMissRecord{s_seq, pc, home, ra, sp, frame, kind};
  ++s_seq;
  if (pc == 0) return;
  // Instruction addresses are word aligned, so the two low bits would add nothing. 0x80010008 and
  // 0x80011008 both start at slot 2; whichever comes second moves on to slot 3.
  uint32_t slot = (pc >> 2) % kSegmentMissUniqueSlots;
  for (uint32_t probe = 0; probe < kSegmentMissUniqueSlots; ++probe) {
    Slot& s = s_unique[slot];
    if (s.pc == pc) {
      ++s.count;
      return;
    }
    // Entries are never removed singly, so an empty slot proves that pc is not stored further
    // along.
    if (s.pc == 0) {
      s = Slot{pc, home, kind, 1};
      ++s_unique_count;
      return;
    }
    slot = (slot + 1) % kSegmentMissUniqueSlots;
  }
}

void psx_segment_miss_record(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame) {
  psx_segment_miss_record_kind(pc, home, ra, sp, frame, 0);
}

uint32_t psx_segment_miss_home(uint32_t addr, int (*exists)(uint32_t)) {
  if (!exists) return 0;
  for (uint32_t base : {0u, 0x80000000u, 0xA0000000u}) {
    const uint32_t alias = (addr & 0x1FFFFFFFu) | base;
    if (alias != addr && exists(alias)) return alias;
  }
  return 0;
}

uint32_t psx_segment_miss_note(uint32_t addr, int (*exists)(uint32_t), uint32_t ra, uint32_t sp, uint32_t frame) {
  if (!exists || exists(addr)) return 0;
  const uint32_t home = psx_segment_miss_home(addr, exists);
  if (home == 0) return 0;
  psx_segment_miss_record_kind(addr, home, ra, sp, frame, 0);
  return home;
}

uint64_t psx_segment_miss_total() { return s_seq; }
uint32_t psx_segment_miss_unique() { return s_unique_count; }

void psx_segment_miss_get(SegmentMissRecord* out, uint32_t i) {
  if (out) *out = s_ring[i % kSegmentMissRingSize];
}

const char* psx_segment_miss_kind_name(int kind) { return kind == 1 ? "bios" : "game"; }

uint32_t psx_segment_miss_summary(uint32_t* pcs, uint32_t* homes, uint64_t* counts, int* kinds, uint32_t max) {
  // Each pass picks the best entry ranked after the last one written, which needs no sort buffer.
  // With count 9 at both 0x100 and 0x200, the second pass skips 0x100 because its pc is not above
  // pc_prev.
  uint64_t count_prev = ~0ull;
  uint32_t pc_prev = 0;
  uint32_t filled = 0;
  while (filled < max) {
    const Slot* best = nullptr;
    for (const Slot& s : s_unique) {
      if (s.pc == 0) continue;
      const bool after = s.count < count_prev || (s.count == count_prev && s.pc > pc_prev);
      if (!after) continue;
      if (!best || s.count > best->count || (s.count == best->count && s.pc < best->pc)) best = &s;
    }
    if (!best) break;
    if (pcs) pcs[filled] = best->pc;
    if (homes) homes[filled] = best->home;
    if (counts) counts[filled] = best->count;
    if (kinds) kinds[filled] = static_cast<int>(best->kind);
    count_prev = best->count;
    pc_prev = best->pc;
    ++filled;
  }
  return filled;
}

void psx_segment_miss_reset() {
  std::memset(s_ring, 0, sizeof s_ring);
  std::memset(s_unique, 0, sizeof s_unique);
  s_seq = 0;
  s_unique_count = 0;
}
