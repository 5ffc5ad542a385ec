// The unknown-dispatch ring and table, and the dispatch ring and set (which
// nothing fills in this run-time, so they hold nothing).
#include "debug/dispatch_trace.h"

#include <cstring>

#include "core/guest_trace.h"
#include "core/report_links.h"

namespace {

PsxUnknownDispatchRecord s_unknown_ring[kUnknownRingSize];
uint64_t s_unknown_seq = 0;
UnknownDispatchSlot s_unknown_unique[kUnknownUniqueSlots];
uint32_t s_unknown_unique_count = 0;

void count_unique(uint32_t phys) {
  // Phys 0 marks an empty slot, so counting it would make a used slot look free.
  if (phys == 0) return;
  // The shift drops the two low bits, so neighbouring words start in neighbouring slots: 0x1000
  // gives slot 0 and 0x1004 gives slot 1.
  uint32_t slot = (phys >> 2) % kUnknownUniqueSlots;
  for (uint32_t probe = 0; probe < kUnknownUniqueSlots; ++probe) {
    UnknownDispatchSlot& s = s_unknown_unique[slot];
    if (s.phys == phys) {
      ++s.count;
      return;
    }
    // Entries are never removed one by one, so the first empty slot on the probe path proves that
    // the address is not in the table yet.
    if (s.phys == 0) {
      s = UnknownDispatchSlot{phys, 1};
      ++s_unknown_unique_count;
      return;
    }
    slot = (slot + 1) % kUnknownUniqueSlots;
  }
}

}  // namespace

void psx_unknown_dispatch_record(uint32_t target, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
  s_unknown_ring[s_unknown_seq % kUnknownRingSize] =
      PsxUnknownDispatchRecord{s_unknown_seq, target, phys, ra, a0, a1, static_cast<uint32_t>(s_frame_count)};
  ++s_unknown_seq;
  count_unique(phys);
}

uint64_t crash_trace_unknown_seq_get() { return s_unknown_seq; }

void crash_trace_unknown_get(PsxUnknownDispatchRecord* out, uint32_t i) {
  // The index is a slot, not an age: once the ring has wrapped, the oldest record sits at
  // s_unknown_seq % kUnknownRingSize. A slot not yet written reads as zeros.
  if (out) *out = s_unknown_ring[i % kUnknownRingSize];
}

uint32_t unknown_dispatch_unique_count() { return s_unknown_unique_count; }
UnknownDispatchSlot* unknown_dispatch_unique_slots() { return s_unknown_unique; }

void unknown_dispatch_rebuild_from_ring() {
  // The whole table has to be emptied first, or the ring entries would be added on top of counts
  // they already contributed to.
  for (UnknownDispatchSlot& s : s_unknown_unique) s = UnknownDispatchSlot{};
  s_unknown_unique_count = 0;
  const uint64_t n = s_unknown_seq < kUnknownRingSize ? s_unknown_seq : kUnknownRingSize;
  // After 65,540 jumps the walk starts at position 4. Addresses seen only in the four overwritten
  // entries drop out of the table, so the new counts cover the ring and not the whole run.
  for (uint64_t pos = s_unknown_seq - n; pos < s_unknown_seq; ++pos)
    count_unique(s_unknown_ring[pos % kUnknownRingSize].phys);
}

// No recorder fills the dispatch ring or set, so they are never allocated:
// the ring reads as 65,536 zeros and the set as empty.
uint64_t crash_trace_dispatch_seq_get() { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint32_t) { return 0; }
int dispatch_set_contains(uint32_t) { return 0; }

void debug_server_trace_dispatch(CPUState*, uint32_t) {}
void debug_server_log_probe(uint32_t, uint32_t, uint32_t) {}
int debug_server_trace_dispatch_idle() { return 1; }

void dispatch_trace_reset_for_tests() {
  std::memset(s_unknown_ring, 0, sizeof s_unknown_ring);
  s_unknown_seq = 0;
  for (UnknownDispatchSlot& s : s_unknown_unique) s = UnknownDispatchSlot{};
  s_unknown_unique_count = 0;
}
