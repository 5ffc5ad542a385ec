#pragma once
// The boot-state snapshot: a machine snapshot taken once, when the game's own
// code starts, so later boots can begin there.

#include "core/psx_abi.h"

// Takes the armed boot-state snapshot (nothing when none is armed). The
// machine core reaches it through its state link.
void boot_state_trigger_capture(CPUState* cpu);
