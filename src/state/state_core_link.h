#pragma once
// Hands the save-state and rewind polls to the core's interrupt check, and
// the boot-state capture to the game-start marker, the save states' disc
// scope to the CD-ROM drive, rewind, replays and input routes to host input,
// and the route's end and the state sets to the GPU timing model.

void state_core_link_install();
