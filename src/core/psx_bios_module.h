#pragma once
// BIOS modules: back ends compiled once from the player's own BIOS image and
// loaded at start-up.

// Whether BIOS modules can be built from `folder` (a shipped back end is
// registered and the toolchain is found there).
int psx_bios_module_supported(const char* folder);
