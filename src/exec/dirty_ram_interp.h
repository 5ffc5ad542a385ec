#pragma once
// Guest code dispatch and the MIPS interpreter.
//
// `dirty_ram_dispatch` runs guest code at any address that the BIOS back end
// does not hold itself: a native entry of a compiled overlay, a mod's hook,
// or else the interpreter, which runs instruction after instruction until
// execution leaves RAM modified since load (dirty pages), reaches code that
// compiled code may take over again, reaches the caller's stop address, or
// hits the instruction guard. Between instructions it pumps interrupts at
// fixed points so that a long interpreted stretch does not starve the
// devices.
//
// Everything here runs on the main thread. Host frames of these functions
// hold only trivially destructible objects: scheduler and exception escapes
// long-jump across them.

#include <cstdint>
#include <cstddef>

#include "base/relaxed_global.h"
#include "core/psx_abi.h"

// ---- Guest code dispatch ----------------------------------------------------

// Runs guest code at pc. 0: nothing at pc can run here (not RAM, not code, or
// its first instruction is unsupported), the caller treats the address as a
// miss. 1: handled; cpu->pc holds where execution continues (0 when no
// continuation is known). stop_pc (0 none) is where the interpreter hands
// back to the caller, normally the return address of the call that led here.
int dirty_ram_dispatch(CPUState* cpu, uint32_t pc, uint32_t stop_pc);
// The boundary pump at `site`: 0 continue at resume_pc, 1 leave the
// interpreter (an interrupt or a bail redirected execution, or a deferred
// thread switch is due).
int dirty_ram_pump_boundary(CPUState* cpu, uint32_t resume_pc, int site);
int dirty_ram_interp_is_active();
int psx_exec_phase();
// The physical range [lo, hi) interpreted regardless of dirtiness.
void dirty_ram_span_set(uint32_t lo, uint32_t hi);
void dirty_ram_span_get(uint32_t* lo, uint32_t* hi);
void dirty_ram_span_last_failure(uint8_t out[32]);
// Asked by compiled code before each block (start pc, instruction count,
// force): 1 when the block was run precisely (cpu->pc holds where execution
// continues), 0 when the caller runs it natively.
int psx_slice_block_impl(CPUState* cpu, uint32_t pc, uint32_t count, int force);
// Game start: the miss report's game-start record (the counters then, and
// the per-address table summed by place and cleared for the game proper).
// Closed once per run; later calls change nothing.
void dirty_ram_pc_table_game_load();
// The record (all zero and open before the game started).
struct PsxInterpGameStart;
void dirty_ram_pc_table_game_start(PsxInterpGameStart* out);
// The record as 41 words: the five interpreter counters, the 26 miss
// counters, the frame, then addresses, hits and entries per place.
void dirty_ram_pc_table_preload(uint64_t out[41]);
void dirty_ram_pc_table_reset_for_tests();

// Pump sites (g_cosim_dirty_pump_site).
enum DirtyPumpSite : int {
  kPumpBranch = 1,
  kPumpStop = 2,
  kPumpClean = 3,
  kPumpGuard = 4,
  kPumpCallReturn = 5,
  kPumpEnd = 6,
};

// One dispatch target (physical address; pc 0 marks a free slot).
struct DirtyRamPcEntry {
  uint32_t pc;
  uint64_t dispatches;
  uint64_t insns;
  uint64_t cold_entries;
  uint32_t resident_crc;
  uint8_t resident_found;
  uint32_t entry_ra;
};
inline constexpr uint32_t kDirtyRamPcTableSlots = 262144;
extern DirtyRamPcEntry g_dirty_ram_pc_table[kDirtyRamPcTableSlots];
// One bit per slot whose pc was ever set, kept as slots are claimed, so that
// the reports visit the few used slots instead of the whole 12.5 MB table
// (most of whose pages are never touched).
extern uint64_t g_dirty_ram_pc_used[kDirtyRamPcTableSlots / 64];

inline constexpr uint32_t kDirtyRamInstructionGuard = 1000000;

// Counters.
extern uint64_t g_dirty_ram_blocks_run;
extern uint64_t g_dirty_ram_insns_run;
extern uint64_t g_dirty_ram_aborts;
extern uint64_t g_dirty_ram_guard_yields;
extern uint64_t g_dirty_ram_native_handoffs;
extern uint64_t g_dirty_window_dispatches;
extern uint64_t g_dirty_ram_unsupported_midblock;
extern uint64_t g_async_rfe_fire_count;
extern uint64_t g_dirty_pump_count;
extern uint64_t g_dirty_pump_max_gap_insns;
// Loops the fast path repeated without running their passes (see
// dirty_ram_fast_watch.cpp), and the passes repeated.
extern uint64_t g_dirty_ram_repeats;
// The dispatcher's polls of the debug server (every 4096 instructions of a
// dispatch, at a transfer that goes on interpreting).
extern uint64_t g_dirty_ram_debug_polls;
extern uint64_t g_dirty_ram_repeat_passes;
// Of those repeats, the ones of a loop that counts (its induction registers
// moved by the passes repeated).
extern uint64_t g_dirty_ram_counting_repeats;
// Of those repeats, the ones that went past the service deadline (a wait
// that cannot see the MDEC's DMA batches).
extern uint64_t g_dirty_ram_repeats_past_deadline;
extern uint64_t g_sentinel_reach_dirty;
extern uint64_t g_sentinel_reach_traps;
extern uint32_t g_sentinel_reach_async;
// The last abort (or instruction-guard yield) of a dispatch.
extern uint32_t g_dirty_ram_last_unsupported_entry;
extern uint32_t g_dirty_ram_last_unsupported_entry_ra;
extern uint32_t g_dirty_ram_last_unsupported_entry_sp;
extern uint32_t g_dirty_ram_last_unsupported_insns;
extern uint32_t g_dirty_ram_last_unsupported_pc;
extern uint32_t g_dirty_ram_last_unsupported_insn;
extern const char* g_dirty_ram_last_unsupported_reason;
// The first dispatch that ended with pc 0.
extern uint64_t g_pczero_count;
extern uint32_t g_pczero_latched, g_pczero_addr, g_pczero_ra, g_pczero_in_exc,
    g_pczero_async_rfe, g_pczero_dirty_safe;
// The guest address where the last dispatch handed execution on.
extern uint32_t g_dirty_interp_chain_target;

// ---- The interpreter --------------------------------------------------------

// Executes one instruction word fetched from pc. 0: continue at *next.
// 1: stop; cpu->pc holds the next guest address, or the instruction was
// refused (g_unsupported_seen).
int exec_one_fetched_context(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next,
                             int in_slot, uint32_t slot_target, int slot_taken);
// The same with the exact-timing switch (source_gpu_runtime_active, which is
// decided at session start and never changes) read once by the caller.
int exec_one_fetched_in_mode(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next,
                             int in_slot, uint32_t slot_target, int slot_taken, bool exact);
// exec_one_fetched_in_mode in exact mode outside a delay slot (the dispatch
// loop's step).
int exec_exact_step(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next);
// 1 while the last exact boundary's interrupt test answered 0 inline (an
// empty batch, interrupts off or nothing pending and enabled) and nothing that
// test reads can have moved since; the dispatch loop's next boundary then
// answers 0 without testing when it skips its step-boundary call. What can
// move the test's inputs: a COP0 instruction (which clears this), and
// everything that sets the step-boundary wake (a device service, an I/O
// access, an interrupt check, native code, a system call or break, a restore,
// a new dispatch), after which the boundary calls and tests again. Only
// nested interpreted code can consume a wake before the outer loop sees it,
// so every dispatch clears this when it starts and when it returns, and so
// does every step taken outside the dispatch loop (exec_one_fetched_in_mode).
extern int g_exec_irq_quiet_carry;
// Runs the delay slot of a branch; 1 when the slot was interrupted or
// redirected execution itself (the branch must not set its target).
int exec_delay_slot(CPUState* cpu, uint32_t slot_pc, uint32_t target, int taken);
int precise_irq_deliverable(CPUState* cpu);
// Whether a word in clean RAM is plausible code.
int dirty_ram_word_looks_decodable(uint32_t word);

extern int g_unsupported_seen;
extern uint32_t g_unsupported_pc;
extern uint32_t g_unsupported_insn;
extern const char* g_unsupported_reason;
extern uint64_t g_slice_irq_taken;
extern int g_interp_boundary_in_progress;
// The branch whose delay slot runs.
struct Cop0Slot {
  uint32_t slot;
  uint32_t target;
  int taken;
  int active;
};
extern Cop0Slot cop0_slot;

// ---- Calls from interpreted code ---------------------------------------------

// 0 when a native callee returned with the return address and stack pointer
// it was called with.
int psx_call_contract(CPUState* cpu, uint32_t ra, uint32_t saved_sp);
// A call to a function neither compiled code nor the interpreter holds here:
// 0 returned (continue at *next = ra), 1 leave the interpreter.
int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t ra, uint32_t* next);
int callret_armed();
// JAL (rd 31) and JALR after their delay slot: 0 continue at *next, 1 stop
// with cpu->pc.
int dirty_ram_call(CPUState* cpu, uint32_t pc, uint32_t target, int is_jalr, uint32_t rd,
                   uint32_t* next);
// Whether dirty_ram_call for a JAL at pc to target would, with the host's
// state as it is, run no host code and only go on at target (1 with
// cpu->pc = target): what a JAL's target needs so that the interpreter's
// blocks may make the call themselves.
int dirty_ram_call_goes_on_at(uint32_t pc, uint32_t target);
extern int g_nl_exit_code;
extern uint32_t g_callret_lo, g_callret_hi;
extern uint64_t g_callret_seq;
// One call of the call-return watch: before the call (cycle, frame, calling
// pc, target, sp, ra, s0, s3 and the counters' start values), and once it
// completes the path code (0 while it has not), the registers after it, the
// interpreter's flags and the counters' differences.
struct CallRetRecord {
  uint64_t cycle;
  uint32_t frame, call_pc, target, sp, ra, s0, s3;
  uint32_t exit_code, exit_pc, exit_ra, exit_sp, exit_s0, exit_s3, exit_result;
  uint32_t bail, rfe_escape, escape_reason, in_exception;
  uint32_t static_hits, blocks_run, exceptions, current_function;
};
extern CallRetRecord g_callret_ring[64];
// Non-zero while watched calls continued in place await their return; the
// interpreter then offers each taken transfer, after its delay slot.
extern int g_callret_pending;
void callret_note_return(uint32_t target, CPUState* cpu);

// ---- Checkpoint and static load-delay slot ------------------------------------

// The checkpoint of the exact step's boundary, entered and left around every
// instruction's boundary call.
struct DirtyRamCheckpoint {
  uint32_t active, resume_pc, in_slot, slot_target, slot_taken;
};
extern DirtyRamCheckpoint g_dirty_ram_checkpoint;
inline void dirty_ram_checkpoint_enter(uint32_t resume_pc, int in_slot, uint32_t slot_target,
                                       int slot_taken) {
  g_dirty_ram_checkpoint = {1, resume_pc, in_slot ? 1u : 0u, slot_target, slot_taken ? 1u : 0u};
}
inline void dirty_ram_checkpoint_leave() { g_dirty_ram_checkpoint = {}; }
uint32_t dirty_ram_checkpoint_pc(uint32_t pc);
// Commits the CPU's pending load and the static slot; the static slot's
// register (0 when it was not armed).
int dirty_ram_ld_delay_flush(CPUState* cpu);
void dirty_ram_ld_delay_discard();
int dirty_ram_static_load_armed();
void dirty_ram_irq_ambient_resync_after_restore();
// A new machine starts the interpreter's interrupt-check cadence (the entry
// poll every 64 entries, the instruction gap since the last pump) where a
// fresh process starts it: a match in the same process as an earlier one
// must make its checks, and their polls, at the same places.
void dirty_ram_irq_ambient_reset_for_boot();

// Snapshot section 23: the checkpoint and the static slot, nine
// little-endian words (active, resume_pc, in_slot, slot_target, slot_taken,
// rt, val, age, armed). Under exact timing the slot's four words are written
// as 0 and must be 0.
inline constexpr uint32_t kDirtyRamCheckpointBytes = 36;
void dirty_ram_checkpoint_write(uint8_t out[kDirtyRamCheckpointBytes]);
// 1 when the section is well formed: 36 bytes, flags 0 or 1, word-aligned
// addresses, a register up to 31, an age only with the slot armed, an
// inactive checkpoint all zero.
int dirty_ram_checkpoint_validate(const uint8_t* data, uint32_t size);
// Validates, then loads the slot and the checkpoint; 0 (nothing changed)
// when the section is refused. A restored active checkpoint is pending until
// the precise runner resumes it.
int dirty_ram_checkpoint_read(const uint8_t* data, uint32_t size);
int dirty_ram_checkpoint_resume_pending();
void dirty_ram_checkpoint_resume(CPUState* cpu);
// The precise runner's resume from a restored checkpoint: 1 when it resumed
// (the pending resume is consumed).
int dirty_ram_slice_resume_checkpoint(CPUState* cpu, uint32_t resume_pc, int in_slot,
                                      uint32_t slot_target, int slot_taken);
// The static slot, saved and put back around a nested re-execution of guest
// code (the multi-view render passes).
struct DirtyRamLdDelaySlot {
  int32_t rt;
  int32_t val;
  int32_t age;
  int32_t armed;
};
void dirty_ram_ld_delay_save(DirtyRamLdDelaySlot* out);
void dirty_ram_ld_delay_restore(const DirtyRamLdDelaySlot* in);
void dirty_ram_checkpoint_reset_for_tests();

// ---- State the core reads through its link table --------------------------------

// Load/store shadow: 0 off, 1 record, 2 replay; 1 during any replay; the
// record-suppression depth.
extern int g_ls_mode;
extern int g_ls_replay_active;
extern int g_ls_suppress_record;

// The value the guest must see for a read of `size` bytes at `address`.
uint32_t ls_read_hook(uint32_t address, uint32_t size, uint32_t value);
void ls_write_hook(uint32_t address, uint32_t size, uint32_t value);
void ls_shadow_record_unreplayable();
// While recording, after an access the hooks above recorded: the cycles the
// access itself moved the clock and a read's bus wait, kept with its
// operation (see LsTraceEntry).
void ls_note_access(uint64_t cycles, uint32_t bus_wait);
// While replaying: the recorded bus wait of the next operation when it is a
// read, else `live`.
uint32_t ls_replay_bus_wait(uint32_t live);

// One bit per RAM word of the 8 MiB window (word w: bit w AND 31 of word
// w >> 5); the dispatch-segment map has one plane per KUSEG, KSEG0, KSEG1.
extern uint32_t g_dirty_ram_exec_pc_bitmap[65536];
extern uint32_t g_dirty_ram_exec_page_bitmap[64];
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[65536];
extern uint32_t g_dirty_ram_dispatch_seg_bitmap[3][65536];

// Guest code dispatch state: the dispatch nesting depth (kept by the BIOS
// back end's dispatcher), the interpreter's active flag, the execution phase
// (0 compiled, 1 interpreter, 2 native overlay, 3 nested guest call, 4
// render-pass re-execution), the PC at which interpreted execution may
// resume and the pump site that published it.
extern int g_psx_dispatch_depth;
extern int g_dirty_interp_active;
extern psx::RelaxedGlobal<int> g_exec_phase;
extern uint32_t g_dirty_safe_resume_pc;
extern uint32_t g_cosim_dirty_pump_site;
// 1 while a precise run is in progress.
extern int g_precise_mode;
// 1 while the interpreter observes the code of dirty pages itself (the
// block lockstep check then starts no recording: the stretch would not be
// compiled code). No mode of this interpreter does so yet: the neutral
// answer 0 stays, and only tests set it.
extern int g_dirty_ram_page_observation;

// The load/store recorder: an exception was entered.
void ls_note_exception_entry();
