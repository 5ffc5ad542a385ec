#pragma once
// Hands the save-state and rewind polls to the core's interrupt check, and
// the boot-state capture to the game-start marker.

void state_core_link_install();
