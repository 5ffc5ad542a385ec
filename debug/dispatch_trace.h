#pragma once
// The dispatch ring and the record of jumps to addresses without code, as the
// crash report and the unknown-dispatch path read them.

#include <cstdint>

#include "core/psx_abi.h"

// Records a jump to an address that has no code: the target, its physical
// address, ra, a0 and a1.
void psx_unknown_dispatch_record(uint32_t target, uint32_t phys, uint32_t ra, uint32_t a0,
                                 uint32_t a1);
// Jumps to addresses without code recorded so far, and a copy of the record
// with sequence `seq` (taken AND 0xFFFF into the 65,536-entry ring).
struct PsxUnknownDispatchRecord;
uint64_t crash_trace_unknown_seq_get();
void crash_trace_unknown_get(PsxUnknownDispatchRecord* out, uint32_t seq);
// Sequence number of the dispatch ring and its entry index AND 0xFFFF.
uint64_t crash_trace_dispatch_seq_get();
uint32_t crash_trace_dispatch_ring_get(uint32_t index);

// ---- What the compiled BIOS back end reports ---------------------------------------

// The dispatches served by the back end's own compiled code are counted in
// guest code execution's g_dispatch_static_hits (exec/exec_links.h).
// The per-dispatch trace hook and the probe-logging callback the back end
// receives in its host table; neither records anything in this program.
void debug_server_trace_dispatch(CPUState* cpu, uint32_t pc);
void debug_server_log_probe(uint32_t kind, uint32_t pc, uint32_t value);
