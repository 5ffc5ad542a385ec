#pragma once
// Idle skip: recognises guest loops that only wait and moves guest time on.

#include <cstdint>

// After a snapshot restore: forgets the loop being tracked and takes `clock`
// as the cycle of the last note.
void psx_idle_skip_resync(uint64_t clock);
