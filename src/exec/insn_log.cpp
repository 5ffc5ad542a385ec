// The instruction log's state. The debug commands that arm the freeze and
// read the log are not built yet; until then nothing is armed.
#include "exec/insn_log.h"

DirtyRamInsnLogRecord g_dirty_ram_insn_log = {};
uint64_t g_dirty_ram_insn_log_seq = 0;
int g_insn_log_frozen = 0;
uint32_t g_insn_freeze_addr = 0;
uint32_t g_insn_freeze_count = 0;
uint32_t g_insn_freeze_nth = 0;
