#pragma once
// The interpreter's fast path (exec only).
//
// Instructions are decoded once per 4 KiB page of RAM into a small record
// (what to do, registers, immediate, the load-delay entries the issue step
// clears) and kept while the page's executed-code generation
// (g_dirty_ram_exec_gen, raised by every store into a page that has run
// code, the boot reset and a restore of RAM) is the one they were decoded
// under; after a store elsewhere on the page a record whose word RAM still
// holds is taken back. Runs of plain arithmetic and the transfer that ends
// them run as blocks. The plain arithmetic, loads, stores, multiply/divide, conditional
// branches, J and JR run here with exactly the effects, in the same order,
// of the general step (exec_step); everything else, and every instruction
// while a per-instruction hook or mode is on, goes through the general step.
// With the PGXP hooks on, each instruction run here is reported as the
// general step reports it (exec_pgxp_report), in the blocks engine too; no
// repeated waiting-loop passes then.
//
// The runner makes the dispatcher's decisions after a control transfer
// itself (the same rule, dirty_ram_after_transfer; when it comes down to the
// branch pump's quiet check and going on on the page, the check is counted
// in place, see dirty_ram_fast.cpp) and leaves the others to
// the dispatcher: it returns at a page crossing, at the caller's stop
// address, when the instruction guard is due and before an instruction the
// general step runs.

#include <cstdint>

#include "core/psx_abi.h"
#include "exec/dirty_ram_loop.h"
#include "widescreen/ws_state.h"

struct DirtyFastRun {
  uint32_t a;        // in: the first instruction; out: see the results
  uint32_t next;     // out (kFastSequential): where execution continues
  uint32_t n;        // in/out: instructions of the dispatch so far (delay slots not counted)
  DirtyLoopPlace place;  // in/out: the dispatcher's place (stop address, dirty page)
};

enum DirtyFastResult : int {
  kFastSequential = 0,  // the last instruction continues at run.next (the dispatcher checks it)
  kFastGeneral = 2,     // nothing was done for the instruction at run.a: the general step runs it
  kFastRefused = 3,     // a branch's delay slot was refused (g_unsupported_seen); the branch is not counted
  kFastContinued = 4,   // after a control transfer, interpretation goes on at run.a (the guard is next)
  kFastEnd = 5,         // after a control transfer, the dispatch ends (cpu->pc)
};

// Whether the fast path may run the next instruction: no substituted
// immediate, step-boundary callback, instruction histogram or load/store
// shadow replay is active. Only host code changes these.
bool dirty_ram_fast_ready();
// Whether a mod instruction hook or a widescreen site may sit on a's page:
// the fast path then leaves its instructions to the general step.
inline bool dirty_ram_fast_page_hooked(uint32_t a) {
  return psx_mod_instruction_hook_page(a) || ws_interp_site_page(a);
}
// The same for the instruction at a, which must also be on a page no such
// hook may sit on.
inline bool dirty_ram_fast_ready_at(uint32_t a) {
  return !dirty_ram_fast_page_hooked(a) && dirty_ram_fast_ready();
}
// Runs instructions from run->a (physical RAM below the RAM size, word
// aligned, above the low 64 KiB, on a page the dispatcher has found dirty).
int dirty_ram_fast_run(CPUState* cpu, DirtyFastRun* run);
// PSX_INTERP_FAST=0 keeps every instruction on the general step;
// PSX_INTERP_REPEAT=0 runs every pass of a waiting loop; PSX_INTERP_CHAIN=0
// makes every transfer take the dispatcher's whole rule after it, branch
// pump included, instead of the pump's quiet check being counted in place;
// PSX_INTERP_BLOCKS=0 makes the quiet run check every block and transfer
// itself instead of running blocks back to back with the checks made once
// for the stretch (all read on first use).
bool dirty_ram_fast_enabled();
// Forgets every decoded page, the loop watch's memory of loops and the
// switches' decisions (tests; with psx::env_cache_reset_for_tests the
// switches are read again).
void dirty_ram_fast_reset_for_tests();
// A hash of what the loop watch remembers of the loops it left (tests: it
// follows from every decision the watch made).
uint64_t dirty_ram_fast_loop_memory_hash_for_tests();
