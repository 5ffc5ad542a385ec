// Seam: the idle-skip detector is not built yet. It is off: nothing is
// tracked, a note changes nothing and there is nothing to forget after a
// restore.
#include "core/psx_idle_skip.h"

int g_idle_skip_enabled = 0;
uint64_t g_idle_skip_count = 0;
uint64_t g_idle_skip_cycles = 0;
uint32_t g_idle_skip_last_pc = 0;
uint32_t g_idle_skip_last_quantum = 0;
int g_idle_note_suppress = 0;

void psx_idle_skip_resync(uint64_t) {}
int psx_idle_skip_is_enabled() { return 0; }
void psx_idle_note_check(CPUState*, uint32_t) {}
