#pragma once
// The multiply/divide unit and the GTE run beside the instruction stream:
// a MULT, DIV or GTE command only occupies its unit, and the CPU waits only
// when it reads the result or issues the next command too early. Each unit
// keeps the cycle at which it is free in the CPU state; waits become cycles
// charged to the guest clock.

#include <cstdint>

#include "core/psx_abi.h"

// MULT latency by operand: 7 below 0x800 in magnitude, 10 below 0x100000,
// else 14 (the signed form counts a negative operand by its ones' complement).
uint32_t psx_mult_latency_s(int32_t x);
uint32_t psx_mult_latency_u(uint32_t x);
// GTE command latency by the low 6 bits of the command word (0 for none).
uint32_t psx_gte_cmd_latency(uint32_t command);

// Result ready after `latency` (scaled by the guest cycle scale); DIV: 37.
void psx_muldiv_set(CPUState* cpu, uint32_t latency);
// Before a read of HI or LO.
void psx_muldiv_stall(CPUState* cpu);
// A GTE command of `latency` cycles starts (after the previous one ends).
void psx_gte_set(CPUState* cpu, uint32_t latency);
// Before a GTE register write, LWC2 or SWC2.
void psx_gte_stall(CPUState* cpu);
// Before MFC2/CFC2 into general register `target`.
void psx_gte_read(CPUState* cpu, uint8_t target);
