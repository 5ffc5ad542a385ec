#pragma once
// What the interpreter's slice loop tells the reference GPU timing model's
// CPU boundary: whether an interrupt that became pending while compiled code
// ran is handed to the interrupt path there (PSX_SLICE_IRQ_HANDOFF), also in a
// branch delay slot (PSX_SLICE_SLOT_TAKE); whether an interrupt would be
// taken before an instruction; and the interpreter's own outcome of a BLTZ.

#include <cstdint>

#include "core/psx_abi.h"

extern int g_psx_slice_irq_handoff;
extern int g_psx_slice_slot_take;

// Folds pending cycles, then non-zero when an enabled interrupt is pending
// and would be taken before the instruction at `pc`.
int psx_precise_irq_before_public(CPUState* cpu, uint32_t pc);
// The interpreter's decision of the BLTZ at `pc` (its word and rs value).
int dirty_ram_bltz_taken(uint32_t pc, uint32_t insn, uint32_t rs_value);
