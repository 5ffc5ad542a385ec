#pragma once
// The post-load probe (PSX_POST_LOAD_PROBE=1): after a savestate load, a line
// per vblank for 300 vblanks describing what the guest and the presenter did,
// with stretches without GPU commands reported as stalls and the program
// counters seen during them.

// Arms the probe (at a savestate load; reads the switch once per process).
void post_load_probe_arm();
// End of every host frame: whether turbo loads were active and whether the
// frame reached presentation. Returns at once unless armed.
void post_load_probe_on_vblank(int turbo, int presented);
// Forgets the switch and the state (tests).
void post_load_probe_reset_for_tests();
