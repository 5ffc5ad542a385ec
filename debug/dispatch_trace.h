#pragma once
// The dispatch diagnostics: the record of jumps to addresses without code
// (the unknown-dispatch ring and its table of distinct addresses), and the
// dispatch ring and set, as the crash report and the dispatch commands read
// them.
//
// Everything here runs on the emulator thread; the crash report may read a
// ring from the thread that takes the crash signal.

#include <cstdint>

#include "core/psx_abi.h"

struct PsxUnknownDispatchRecord;

// ---- Jumps to addresses without code ---------------------------------------------------

inline constexpr uint32_t kUnknownRingSize = 65536;
inline constexpr uint32_t kUnknownUniqueSlots = 1024;

// Records a jump to an address that has no code (the target as dispatched,
// its physical address as the caller passes it, ra, a0 and a1) and counts
// the physical address in the table (0 is not counted; a full table drops
// the count).
void psx_unknown_dispatch_record(uint32_t target, uint32_t phys, uint32_t ra, uint32_t a0,
                                 uint32_t a1);
// Jumps recorded since start, and a copy of the entry at index i AND 0xFFFF.
uint64_t crash_trace_unknown_seq_get();
void crash_trace_unknown_get(PsxUnknownDispatchRecord* out, uint32_t i);
// The table of distinct physical addresses: slots in use, and slot i
// (0..1023; phys 0 marks an empty slot).
struct UnknownDispatchSlot {
  uint32_t phys;
  uint64_t count;
};
uint32_t unknown_dispatch_unique_count();
UnknownDispatchSlot* unknown_dispatch_unique_slots();
// Empties the table (addresses and the count of slots in use) and counts the
// newest min(total, 65,536) ring entries into it again, oldest first.
void unknown_dispatch_rebuild_from_ring();

// ---- The dispatch ring and set ---------------------------------------------------------

// Nothing records dispatches here: the sequence stays 0, every ring entry
// (index AND 0xFFFF) reads 0 and the set (4,096 addresses) finds nothing.
uint64_t crash_trace_dispatch_seq_get();
uint32_t crash_trace_dispatch_ring_get(uint32_t index);
// 1 when addr is in the dispatch set.
int dispatch_set_contains(uint32_t addr);

// ---- What the compiled BIOS back end reports ---------------------------------------

// The dispatches served by the back end's own compiled code are counted in
// guest code execution's g_dispatch_static_hits (exec/exec_links.h).
// The per-dispatch trace hook and the probe-logging callback the back end
// receives in its host table; neither records anything in this program.
void debug_server_trace_dispatch(CPUState* cpu, uint32_t pc);
void debug_server_log_probe(uint32_t kind, uint32_t pc, uint32_t value);
// Always 1: the trace hook records nothing (the direct calls of compiled code
// leave it out while this holds).
int debug_server_trace_dispatch_idle();

// Forgets every record (tests only).
void dispatch_trace_reset_for_tests();
