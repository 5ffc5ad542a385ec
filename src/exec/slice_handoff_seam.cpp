// Seam: the interpreter's precise slices are not built yet. Their switches
// stay off, so the reference GPU timing model never hands an interrupt over
// at its CPU boundary, and no interrupt is reported as due before an
// instruction.
#include "exec/slice_handoff.h"

int g_psx_slice_irq_handoff = 0;
int g_psx_slice_slot_take = 0;

int psx_precise_irq_before_public(CPUState*, uint32_t) { return 0; }
