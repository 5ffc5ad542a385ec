#pragma once
// Hands the save-state and rewind polls to the core's interrupt check.

void state_core_link_install();
