#pragma once
// The interpreter's fast path (exec only).
//
// Instructions are decoded once per 4 KiB page of RAM into a small record
// (what to do, registers, immediate, the load-delay entries the issue step
// clears) and kept while the page's executed-code generation
// (g_dirty_ram_exec_gen, raised by every store into a page that has run
// code, the boot reset and a restore of RAM) is the one they were decoded
// under. The plain arithmetic, loads, stores, multiply/divide, conditional
// branches, J and JR run here with exactly the effects, in the same order,
// of the general step (exec_step); everything else, and every instruction
// while a per-instruction hook or mode is on, goes through the general step.
//
// The runner leaves every decision the dispatcher makes between
// instructions to the dispatcher: it returns at each control transfer, at a
// page crossing, at the caller's stop address and when the instruction
// guard is due.

#include <cstdint>

#include "core/psx_abi.h"

struct DirtyFastRun {
  uint32_t a;        // in: the first instruction; out (result 2): the instruction for the general step
  uint32_t next;     // out (result 0): where execution continues
  uint32_t n;        // in/out: instructions of the dispatch so far (delay slots not counted)
  uint32_t stop_pc;  // in: the caller's stop address (0 none)
};

enum DirtyFastResult : int {
  kFastSequential = 0,  // the last instruction continues at run.next (not yet checked)
  kFastTransfer = 1,    // the last instruction transferred control (cpu->pc as the general step leaves it)
  kFastGeneral = 2,     // nothing was done for the instruction at run.a: the general step runs it
  kFastRefused = 3,     // a branch's delay slot was refused (g_unsupported_seen); the branch is not counted
};

// Whether the fast path may run the next instruction: no instruction hook,
// substituted immediate, step-boundary callback, instruction histogram or
// load/store shadow replay is active. Only host code changes these.
bool dirty_ram_fast_ready();
// Runs instructions from run->a (physical RAM below the RAM size, word
// aligned, above the low 64 KiB, on a page the dispatcher has found dirty).
int dirty_ram_fast_run(CPUState* cpu, DirtyFastRun* run);
// PSX_INTERP_FAST=0 keeps every instruction on the general step (read once).
bool dirty_ram_fast_enabled();
// Forgets every decoded page (tests).
void dirty_ram_fast_reset_for_tests();
