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
