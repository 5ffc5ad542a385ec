// Seam: machine snapshots are not built yet, so no boot-state snapshot is
// ever armed and nothing is taken.
#include "state/boot_state.h"

void boot_state_trigger_capture(CPUState*) {}
