#pragma once
// The post-load probe (PSX_POST_LOAD_PROBE): after a savestate load, a line
// per vblank for 300 vblanks describing what the guest and the presenter did.

// End of every host frame: whether turbo loads were active and whether the
// frame reached presentation.
void post_load_probe_on_vblank(int turbo, int presented);
