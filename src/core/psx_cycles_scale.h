#pragma once
// Guest cycle scale: every charged cycle count is divided by a configured
// factor (1 to 64), optionally only while a gate is open (a switch, or
// conditions on guest RAM evaluated at each vertical blank). The clock reads
// the resulting reciprocal and carried fraction (psx_cycles.h).

#include <cstdint>

using PsxGuestRamReader = uint32_t (*)(uint32_t address, uint32_t width);

void psx_guest_cycle_scale_set(uint32_t n);
void psx_guest_cycle_scale_set_gated(int gated);
void psx_guest_cycle_scale_gate_open(int open);
// A mod's switch for a gated scale (0 closes the gate); ignored while a
// plugin's host output scope is open.
void psx_mod_set_guest_cycle_scale_gate(int open);
void psx_guest_cycle_scale_set_ram_reader(PsxGuestRamReader reader);
void psx_guest_cycle_scale_ram_gate_clear();
// Refused (0) beyond 8 conditions, for a width other than 1, 2 or 4, a
// misaligned address or one outside guest RAM below 0x00800000.
int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t width, uint32_t mask,
                                       uint32_t value);
void psx_guest_cycle_scale_vblank();
uint32_t psx_guest_cycle_scale();
uint32_t psx_mod_guest_cycle_scale();
uint32_t psx_guest_cycle_scale_config();
// The 12-byte snapshot part: fraction, gate flag, RAM gate flag.
void psx_guest_cycle_scale_snapshot(uint32_t* frac, uint32_t* gate_open, uint32_t* ram_gate_open);
void psx_guest_cycle_scale_restore(uint32_t frac, uint32_t gate_open, uint32_t ram_gate_open);
