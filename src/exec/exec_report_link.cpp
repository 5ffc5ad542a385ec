/*
 * Gives the core's report code one constant table of functions for reading the state of guest code
 * execution. The small adapters here copy the interpreter's global counters and last-abort record,
 * or hand out pointers to its per-address table, while the remaining entries are functions of
 * other units placed in the table directly. Values are read when an entry is called, not at
 * install time.
 */
#include "exec/exec_report_link.h"

#include <cstddef>

#include "core/report_links.h"
#include "exec/autocompile.h"
#include "exec/dirty_ram_interp.h"
#include "exec/dirty_ram_probes.h"
#include "exec/fntrace.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_loader_report.h"

// The report reads the dispatch's table through the core's view of an entry:
// the two records must stay laid out alike.
static_assert(sizeof(DirtyRamPcEntry) == sizeof(PsxInterpPcEntry), "per-address entry size");
// Equal sizes alone would not catch two fields that changed places, so each offset is checked too.
// Several pairs carry different names on the two sides, for example dispatches here is hits there.
static_assert(offsetof(DirtyRamPcEntry, pc) == offsetof(PsxInterpPcEntry, pc));
static_assert(offsetof(DirtyRamPcEntry, dispatches) == offsetof(PsxInterpPcEntry, hits));
static_assert(offsetof(DirtyRamPcEntry, insns) == offsetof(PsxInterpPcEntry, insns));
static_assert(offsetof(DirtyRamPcEntry, cold_entries) == offsetof(PsxInterpPcEntry, entries));
static_assert(offsetof(DirtyRamPcEntry, resident_crc) == offsetof(PsxInterpPcEntry, unit_crc));
static_assert(offsetof(DirtyRamPcEntry, resident_found) == offsetof(PsxInterpPcEntry, unit_valid));
static_assert(offsetof(DirtyRamPcEntry, entry_ra) == offsetof(PsxInterpPcEntry, last_caller));
static_assert(kDirtyRamPcTableSlots == kPsxInterpTableSize);

namespace {

// The caller tells the five values apart by position only, so their order must not change. out is
// not tested for null and must have room for all five.
void interp_counters(uint64_t out[5]) {
  out[0] = g_dirty_ram_blocks_run;
  out[1] = g_dirty_ram_insns_run;
  out[2] = g_dirty_ram_aborts;
  out[3] = g_dirty_ram_guard_yields;
  out[4] = g_dirty_ram_native_handoffs;
}

void interp_last_abort(PsxInterpAbortRecord* out) {
  if (!out) return;
  out->midblock_count = g_dirty_ram_unsupported_midblock;
  out->pc = g_dirty_ram_last_unsupported_pc;
  out->insn = g_dirty_ram_last_unsupported_insn;
  out->reason = g_dirty_ram_last_unsupported_reason;
  out->block_entry = g_dirty_ram_last_unsupported_entry;
  out->entry_ra = g_dirty_ram_last_unsupported_entry_ra;
  out->entry_sp = g_dirty_ram_last_unsupported_entry_sp;
  out->insns_into_block = g_dirty_ram_last_unsupported_insns;
}

// Returns the live table, not a copy, so later dispatches may change what the caller sees. The
// cast is usable only while the layout checks above hold.
const PsxInterpPcEntry* interp_pc_table(uint32_t* size) {
  if (size) *size = kDirtyRamPcTableSlots;
  return reinterpret_cast<const PsxInterpPcEntry*>(g_dirty_ram_pc_table);
}

const uint64_t* interp_pc_used() { return g_dirty_ram_pc_used; }

void interp_game_start_record(PsxInterpGameStart* out) { dirty_ram_pc_table_game_start(out); }

void interp_pump_stats(uint64_t* max_gap, uint64_t* pumps) {
  if (max_gap) *max_gap = g_dirty_pump_max_gap_insns;
  if (pumps) *pumps = g_dirty_pump_count;
}

// Replaces any earlier hook. The game-start marker tests it for null before calling it, so a null
// hook simply switches the call off.
void set_game_entry_hook(PsxGameEntryHook hook) { g_fntrace_game_entry_hook = hook; }

// The entries are matched to the struct's members by position. A new one must go where its member
// stands, and two functions of the same signature that changed places would still compile.
const PsxExecReportLink kLink = {interp_counters,
                                 interp_last_abort,
                                 interp_pc_table,
                                 interp_game_start_record,
                                 interp_pump_stats,
                                 overlay_loader_get_status,
                                 overlay_loader_get_counters,
                                 overlay_loader_get_miss_reasons,
                                 overlay_loader_get_kernel_window_dispatch,
                                 overlay_loader_registered_count,
                                 overlay_loader_load_frozen,
                                 overlay_loader_get_inprogress,
                                 autocompile_degraded_reason,
                                 overlay_capture_queue_report_json,
                                 dirty_ram_re954_json,
                                 dirty_ram_xprobe_json,
                                 set_game_entry_hook,
                                 interp_pc_used};

}  // namespace

void exec_report_link_install() { psx_report_link_install_exec(&kLink); }
