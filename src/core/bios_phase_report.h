#pragma once
// BIOS phase report: one line telling how far the boot got, at game entry or
// at exit.

#include <cstdint>

// Installs the game-entry hook and the exit handler.
void bios_phase_report_install();
// Lines printed so far.
uint32_t bios_phase_report_lines();
