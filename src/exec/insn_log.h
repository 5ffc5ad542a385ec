#pragma once
// The interpreter's instruction log (its last record) and the instruction
// freeze: a dispatch counter that freezes the log at the nth dispatch of an
// armed address, so the log keeps what led there. While the log is frozen
// the function-trace ring takes no new entries either.

#include <cstdint>

struct DirtyRamInsnLogRecord {
  uint64_t seq;
  uint32_t pc, insn, next_pc, target, before_s0, after_s0, sp, ra, v0, v1, a0, a1, a2, a3, t0,
      t1, t2, at, k0, k1, current_tcb, task_ptr, task_mode, task_submode, frame;
  uint8_t transferred;
};
static_assert(sizeof(DirtyRamInsnLogRecord) == 112, "an instruction-log record is 112 bytes");

// The last record and the number of records written.
extern DirtyRamInsnLogRecord g_dirty_ram_insn_log;
extern uint64_t g_dirty_ram_insn_log_seq;
// 1 while the instruction log and the function-trace ring are frozen.
extern int g_insn_log_frozen;
// The freeze trigger: the physical address armed (0 none), the dispatches of
// it counted so far, and the dispatch that freezes (0 never).
extern uint32_t g_insn_freeze_addr;
extern uint32_t g_insn_freeze_count;
extern uint32_t g_insn_freeze_nth;
// One dispatch the freeze counts (the dispatcher's overlay-fingerprint path
// offers its physical address): a dispatch of the armed address is counted,
// and the nth freezes the log.
inline void insn_freeze_note_dispatch(uint32_t phys) {
  if (g_insn_freeze_addr != 0 && phys == g_insn_freeze_addr && ++g_insn_freeze_count == g_insn_freeze_nth)
    g_insn_log_frozen = 1;
}
// The dispatch count set aside as a target to freeze on, and the register
// snapshot of a freeze (valid 0 while none was taken); nothing takes one in
// this run-time, the debug commands only store and report them.
extern uint32_t g_insn_freeze_on_target;
extern uint32_t g_freeze_snap_valid;
extern uint32_t g_freeze_snap_pc;
extern uint32_t g_freeze_snap_insn;
extern uint32_t g_freeze_snap_tcb;
extern uint32_t g_freeze_snap_gpr[32];
// An instruction gate range, stored and reported only.
extern uint32_t g_insn_gate_lo;
extern uint32_t g_insn_gate_hi;

// The interpreter's flow log (a transfer: its pc, target and context) and
// block log (a block entered), each its last record and the number written.
// Nothing writes them in this run-time: the counts stay 0.
struct DirtyRamFlowLogRecord {
  uint64_t seq;
  uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
};
struct DirtyRamBlockLogRecord {
  uint64_t seq;
  uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};
extern DirtyRamFlowLogRecord g_dirty_ram_flow_log;
extern uint64_t g_dirty_ram_flow_log_seq;
extern DirtyRamBlockLogRecord g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq;
