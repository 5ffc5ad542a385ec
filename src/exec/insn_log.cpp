// The instruction log's state, the instruction freeze and the interpreter's
// flow and block logs; the debug commands arm the freeze and read the logs.
#include "exec/insn_log.h"

DirtyRamInsnLogRecord g_dirty_ram_insn_log = {};
uint64_t g_dirty_ram_insn_log_seq = 0;
int g_insn_log_frozen = 0;
uint32_t g_insn_freeze_addr = 0;
uint32_t g_insn_freeze_count = 0;
uint32_t g_insn_freeze_nth = 0;
uint32_t g_insn_freeze_on_target = 0;
uint32_t g_freeze_snap_valid = 0;
uint32_t g_freeze_snap_pc = 0;
uint32_t g_freeze_snap_insn = 0;
uint32_t g_freeze_snap_tcb = 0;
uint32_t g_freeze_snap_gpr[32] = {};
uint32_t g_insn_gate_lo = 0;
uint32_t g_insn_gate_hi = 0;

DirtyRamFlowLogRecord g_dirty_ram_flow_log = {};
uint64_t g_dirty_ram_flow_log_seq = 0;
DirtyRamBlockLogRecord g_dirty_ram_block_log = {};
uint64_t g_dirty_ram_block_log_seq = 0;
