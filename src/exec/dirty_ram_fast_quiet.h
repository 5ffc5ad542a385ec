// The interpreter's fast path, shared by its units: the quiet run's record,
// which the general loop, the quiet run and the blocks engine hand one
// another, the loop watch's gate and the blocks engine's entry. Private to the
// fast path's units.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"
#include "exec/dirty_ram_fast_page.h"

// The instruction count at the interpreter's last branch pump
// (dirty_ram_interp.cpp).
extern uint64_t s_last_dirty_irq_pump_insns;

namespace dirty_fast {

// What the watch learnt of loops it left: loops that make progress are
// looked at less and less often, also when the program goes from one to
// another and back.
struct LoopMemory {
  uint32_t head, from, wait, backoff;
};
extern LoopMemory s_loops[64];

// What a backward transfer asks of the loop watch before showing it an
// arrival: the loop it watches (its head and the transfer that closes a
// pass), whether a pass is being recorded, and the arrivals it still lets
// pass before arming again.
struct WatchGate {
  uint32_t head = 0, from = 0;
  bool armed = false;
  uint32_t wait = 0;
};

// An arrival the gate did not let pass that the watch answers without the
// machine's state (made as LoopWatch::arrive makes it, so the blocks engine
// and the quiet run need not leave for it): at a loop other than the
// watched one, one it moves to and lets pass (backing off the loop it was
// recording, if any); at the loop it records, a pass whose registers differ
// from those it took (it backs off). kInPlaceNone: nothing done, arrive
// decides. With `can_arm`, also an arrival at which it arms (after moving,
// or at the loop it waited on): kInPlaceArm, the watch moved as arrive
// moves it, and the caller arms it at once (watch_arm_in_place).
enum : int { kInPlaceNone = 0, kInPlaceDone = 1, kInPlaceArm = 2 };
int watch_decides_in_place(WatchGate* w, const CPUState* cpu, uint32_t t, uint32_t f, bool can_arm);
struct QuietRun;
// Arms the watch at an arrival in the blocks engine or the quiet run, after
// the branch pump there: `clock`, `check_room` and `count` as they are
// after the pump, and the instructions run since the quiet run was entered
// (its caller's uncounted ones and the general loop's load state are
// settled when the quiet run returns, see LoopWatch::settle).
void watch_arm_in_place(WatchGate* w, const CPUState* cpu, const QuietRun& q, uint64_t clock, uint64_t check_room,
                        uint32_t count, uint32_t insns);
// A call made in the blocks engine, as the general step and the fast path's
// end make it around the call: the step boundary woken, the pass logs off,
// the loop watch as a new run of the fast path finds it.
void watch_forget_at_call(WatchGate* w);

// The quiet run's place: its address, the dispatch's instruction count, the
// open batch (taken one cycle per issue while it stays below its limit) and
// the instructions it ran.
struct QuietRun {
  uint32_t a, n, batch, limit, insns;
  // The register whose load shadow the issue steps consume (stall_check_reg,
  // below 32): while its shadow lasts an issue step takes no cycle.
  uint32_t scr;
  // Going on past a transfer (see quiet_run): the page it may go on on (~0
  // none), the caller's stop address, the quiet checks it may still count
  // (-1: not asked yet), the checks counted, the run's instructions at the
  // last one, the check's last evaluated cycle, and the loop watch's gate
  // (a backward transfer it would only let pass).
  uint32_t chain_page, stop_pc;
  // Whether each transfer's target must be a remembered miss of the
  // overlay loader (counted as its dispatch would count it) to go on.
  bool loader;
  int64_t lease;
  uint32_t checks, pumped_insns;
  uint64_t last_check;
  bool repeat;
  bool blocks;  // blocks may run back to back (PSX_INTERP_BLOCKS)
  bool pgxp;    // every instruction is reported to the PGXP hooks (exec_pgxp_report)
  // A block that ran a RAM load sets `loaded` and leaves scr (above) and
  // the pending load's value as the load's steps leave them (the load
  // latency then 5).
  bool loaded;
  bool stored;  // a block ran a store (the loop watch's pass is then not a quiet one)
  uint32_t pval;
  // The multiply/divide unit's timing was used or set (for the loop watch).
  bool muldiv;
  LoadBlock* lbs;  // the page's
  Page* pg;        // the page (its generation moves at a store the blocks engine makes into it)
  uint32_t load_words;  // (the blocks engine's: the running load block's words)
  int64_t lease_hold;   // (the blocks engine's: the lease while held for a block, -1 none)
  const void* pair_op;  // (the blocks engine's: the first of the running block's loads back to back)
  uint32_t chain;       // (the blocks engine's: the running block's LoadBlock::chain)
  // (The blocks engine's: a load block begun in the shadow a block before
  // left, 0 none: the issue steps the shadow took no cycle for | the steps
  // it had left at the block's first load, 0 when it ended before, << 8 |
  // its register << 16 | 1 << 24; and the room when the block began, which
  // no later block of the call begins with.)
  uint32_t carry, carry_room;
  WatchGate* watch;  // the loop watch's gate (one pointer: read at every backward transfer)
};
enum : int { kQuietStopped = 0, kQuietSequential = 1, kQuietTransfer = 2 };

// What the block engine left: 0 before a block (nothing done for it, q.a is
// its address), 1 after a transfer whose rule is the caller's (q.a is the
// transfer's address, cpu->pc its target), as the quiet run's transfer
// leaves them.
enum : int { kBlocksBefore = 0, kBlocksTransfer = 1 };

// Runs blocks from q.a while the batch is empty (see dirty_ram_blocks.cpp),
// one copy per answer to whether the instruction cache is on, whether the
// caller's stop address lies on the page, whether PGXP is on and whether
// its lean rules run in CPU mode; run_blocks picks the copy.
//
// Each transfer jumps to its slot from its own place, which the host's
// branch prediction tells apart; GCC would merge the identical jumps into
// one. (The attribute only holds when the first declaration carries it.)
#if defined(__GNUC__) && !defined(__clang__)
#define BLOCKS_OWN_JUMPS __attribute__((optimize("no-crossjumping")))
#else
#define BLOCKS_OWN_JUMPS
#endif
template <bool icache, bool stop_here, bool pgxp, bool pg_lean_cpu = false>
[[gnu::noinline]] BLOCKS_OWN_JUMPS int run_blocks_as(CPUState* cpu, uint32_t pgen, QuietRun& q);

// Whether PSX_POLL_PROOF adds poll-proof cycles to loads, read on first use
// as the timed loads read it (-1 until then; see bytes_as_words in
// dirty_ram_blocks.cpp).
extern int s_poll_proof;

namespace {

inline LoopMemory& loop_memory(uint32_t head, uint32_t from) {
  return s_loops[((head ^ (from << 3)) * 0x9E3779B1u) >> 26];
}

// An arrival by a backward transfer from f at t that the loop watch (not
// armed, watching head/from) only lets pass, counted: one at the watched
// loop while it still waits, or at a loop it remembers still waiting (the
// watch stays where it is). false: the watch must look at it (arrive).
[[gnu::always_inline]] inline bool watch_lets_pass(bool armed, uint32_t head, uint32_t from, uint32_t& wait,
                                                   uint32_t t, uint32_t f) {
  if (armed) return false;
  if (head == t && from == f) {
    if (wait == 0) return false;
    --wait;
    return true;
  }
  LoopMemory& m = loop_memory(t, f);
  if (m.head != t || m.from != f || m.wait == 0) return false;
  --m.wait;
  return true;
}

}  // namespace

}  // namespace dirty_fast
