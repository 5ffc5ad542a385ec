#pragma once
// Idle skip: recognises guest loops that only wait and moves guest time on.

#include <cstdint>

#include "core/psx_abi.h"

// -1 until decided, then 0 or 1.
extern int g_idle_skip_enabled;
// What the detector has done: skips, guest cycles skipped, the PC and the
// cycle quantum of the last skip.
extern uint64_t g_idle_skip_count;
extern uint64_t g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_pc;
extern uint32_t g_idle_skip_last_quantum;

// Raised by compiled code's interrupt check around checks made inside a
// running unit (not at a loop edge): the idle detector takes no note while
// it is non-zero.
extern int g_idle_note_suppress;
// After a snapshot restore: forgets the loop being tracked and takes `clock`
// as the cycle of the last note.
void psx_idle_skip_resync(uint64_t clock);
// 0 under netplay or the self-check; otherwise the (decided) switch.
int psx_idle_skip_is_enabled();
// Called by the interrupt check when no interrupt is pending, with the PC at
// which the check was made; may move guest time forward.
void psx_idle_note_check(CPUState* cpu, uint32_t check_pc);
