#pragma once
// The lockstep checkers of compiled against interpreted code, on the
// load/store trace (dirty_ram_ls_shadow.h).
//
// The block checker, stepped at every block leader inside its frame window:
// the previous block's memory operations, recorded while compiled code ran
// it, are replayed in the interpreter from a copy of the CPU state taken at
// its leader, every read served from the recording and every write compared.
// The function checker: one call inside its window, armed on entry, recorded
// from its first leader to its return, replayed in full, then the registers
// compared. Each keeps its first divergence, reported as JSON for the debug
// server; a found divergence stops further checks of its kind.

#include <cstdint>

#include "core/psx_abi.h"

// Record-only switch of the block checker and of the function checker.
void ls_set_record_only(int on);
void ls_func_set_record_only(int on);
// Frame window (first and last frame, inclusive; last 0 switches off).
void ls_set_window(int first_frame, int last_frame);
void ls_func_set_window(int first_frame, int last_frame);

// A block leader about to run with the CPU state `cpu`. `length`: when the
// block's code runs straight from here (no call, exit or other guest code)
// it reaches another leader within that many instructions; 0 unknown.
void ls_at_leader(uint32_t block, CPUState* cpu, uint32_t length = 0);
// Bumped wherever guest code may run outside the compiled body that stepped
// the last leader (a call out, a native function's entry or return, a
// precise run): a stretch between two leaders with the same mark ran
// straight through compiled code.
extern uint32_t g_ls_leave_mark;
inline void ls_note_leave() { ++g_ls_leave_mark; }
// 1 while ls_at_leader has work (a block window set and no divergence yet,
// or a function check armed): callers at every block leader test it first.
extern int g_ls_leader_wanted;
// A call of the function at `func` begins (enabled 0: not to be checked).
void ls_func_enter(uint32_t func, int enabled);
// The call returned (completed 0: it did not finish normally); cpu is the
// state after it, whose pc is where it returned to.
void ls_func_exit(uint32_t func, CPUState* cpu, int completed);

// The first divergence, fields in order.
struct LsDivergence {
  uint32_t found, kind, frame, block, pc, addr, interp_expected, compiled_actual, reg;
  uint64_t blocks_checked;
};
struct LsfDivergence {
  uint32_t found, kind, frame, entry, pc, addr, interp_expected, compiled_actual, reg;
  uint64_t segments_checked, skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict, skipped_disabled;
  uint32_t trace_ops, replay_ops, steps;
};
inline constexpr uint32_t kLsDivTrace = 48;
inline constexpr uint32_t kLsfStepLimit = 250000;

// The checker's first divergence as one JSON object in buf (never more than
// size bytes, NUL included); returns the length written.
int ls_get_diverge_json(char* buf, int size);
int ls_get_func_json(char* buf, int size);

// Tests: every setting, record and the trace back to the start.
void ls_checkers_reset_for_tests();
