#pragma once
// Timed guest loads: a load's issue cycle, its latency and overlap with the
// following instructions, I/O wait states and DMA bus holds, then the read
// through the memory bus. Compiled code and the interpreter call them for
// loads that leave the interpreter's inline RAM path.
//
// `dest` is the destination register (0-31), `src_mask` has bit r set for
// every general register the load reads (its base register).

#include <cstdint>

#include "core/psx_abi.h"

uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t src_mask);
uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t src_mask);
uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t src_mask);
void psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t address, uint32_t dest,
                                   uint32_t src_mask);
// A word read for a GTE data register (LWC2).
uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t address);
// 1 unless PSX_LOAD_DELAY begins with "0" (read once).
int psx_load_delay_enabled();
